// Raw-deflate codecs side by side on the same inputs: zlib, libdeflate and
// ISA-L, deflating at the levels that may meet the size bound and inflating
// zlib's level-6 output. Prints throughput (MB of XML per second, best of
// several rounds) and each output's size against zlib level 6.
//
// Usage: codec_bench FILE... (each file is one part's raw XML)

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

Bytes ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes ZlibDeflate(const Bytes& in, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, in.size()));
  z.next_in = const_cast<unsigned char*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

bool ZlibInflate(const Bytes& in, Bytes* out) {
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<unsigned char*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  int rc = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

Bytes LibdeflateDeflate(const Bytes& in, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(c, in.size()));
  out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

bool LibdeflateInflate(const Bytes& in, Bytes* out) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  size_t n = 0;
  bool ok = libdeflate_deflate_decompress(d, in.data(), in.size(), out->data(), out->size(), &n) ==
                LIBDEFLATE_SUCCESS && n == out->size();
  libdeflate_free_decompressor(d);
  return ok;
}

Bytes IsalDeflate(const Bytes& in, int level) {
  static const uint32_t kLevelBuf[] = {ISAL_DEF_LVL0_DEFAULT, ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT,
                                       ISAL_DEF_LVL3_DEFAULT};
  isal_zstream s;
  isal_deflate_stateless_init(&s);
  Bytes level_buf(kLevelBuf[level]);
  s.level = static_cast<uint32_t>(level);
  s.level_buf = level_buf.data();
  s.level_buf_size = static_cast<uint32_t>(level_buf.size());
  s.gzip_flag = IGZIP_DEFLATE;
  s.end_of_stream = 1;
  s.flush = NO_FLUSH;
  Bytes out(in.size() + in.size() / 8 + 1024);
  s.next_in = const_cast<unsigned char*>(in.data());
  s.avail_in = static_cast<uint32_t>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uint32_t>(out.size());
  if (isal_deflate_stateless(&s) != COMP_OK) return Bytes();
  out.resize(s.total_out);
  return out;
}

bool IsalInflate(const Bytes& in, Bytes* out) {
  inflate_state s;
  isal_inflate_init(&s);
  s.crc_flag = ISAL_DEFLATE;
  s.next_in = const_cast<unsigned char*>(in.data());
  s.avail_in = static_cast<uint32_t>(in.size());
  s.next_out = out->data();
  s.avail_out = static_cast<uint32_t>(out->size());
  return isal_inflate_stateless(&s) == ISAL_DECOMP_OK && s.total_out == out->size();
}

// Best of several rounds, in seconds.
double Best(int rounds, const std::function<void()>& job) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    job();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Bytes> inputs;
  size_t total = 0;
  for (int i = 1; i < argc; ++i) {
    inputs.push_back(ReadFile(argv[i]));
    total += inputs.back().size();
  }
  if (inputs.empty() || total == 0) {
    std::fprintf(stderr, "usage: codec_bench FILE...\n");
    return 2;
  }
  const int rounds = 5;
  const double mb = total / 1e6;
  size_t reference = 0;
  std::vector<Bytes> zlib6;
  for (const Bytes& in : inputs) {
    zlib6.push_back(ZlibDeflate(in, 6));
    reference += zlib6.back().size();
  }
  std::printf("input: %zu parts, %.1f MB of XML; zlib level 6 makes %.2f MB\n\n", inputs.size(), mb,
              reference / 1e6);
  std::printf("%-22s %10s %12s\n", "deflate", "MB/s", "size vs z6");
  struct Deflater {
    const char* name;
    std::function<Bytes(const Bytes&, int)> fn;
    std::vector<int> levels;
  };
  std::vector<Deflater> deflaters = {
      {"zlib", ZlibDeflate, {1, 3, 4, 6}},
      {"libdeflate", LibdeflateDeflate, {1, 2, 3, 6}},
      {"isa-l", IsalDeflate, {1, 2, 3}},
  };
  for (const Deflater& d : deflaters) {
    for (int level : d.levels) {
      size_t size = 0;
      double s = Best(rounds, [&] {
        size = 0;
        for (const Bytes& in : inputs) size += d.fn(in, level).size();
      });
      char label[64];
      std::snprintf(label, sizeof label, "%s level %d", d.name, level);
      std::printf("%-22s %10.0f %11.3fx\n", label, mb / s, static_cast<double>(size) / reference);
    }
  }
  std::printf("\n%-22s %10s\n", "inflate (z6 output)", "MB/s");
  struct Inflater {
    const char* name;
    std::function<bool(const Bytes&, Bytes*)> fn;
  };
  for (const Inflater& f : {Inflater{"zlib", ZlibInflate}, Inflater{"libdeflate", LibdeflateInflate},
                            Inflater{"isa-l", IsalInflate}}) {
    bool ok = true;
    double s = Best(rounds, [&] {
      for (size_t i = 0; i < inputs.size(); ++i) {
        Bytes out(inputs[i].size());
        ok = f.fn(zlib6[i], &out) && out == inputs[i] && ok;
      }
    });
    std::printf("%-22s %10.0f%s\n", f.name, mb / s, ok ? "" : "  (WRONG OUTPUT)");
  }
  return 0;
}
