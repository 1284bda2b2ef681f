#include "spreadsheet/xlsx/codec.h"

#include <limits>
#include <memory>

#include <zlib.h>

#include <cstring>

#if defined(CELLSWEEP_LIBDEFLATE)
#include <libdeflate.h>
#endif

namespace xlsx {
namespace codec {

#if defined(CELLSWEEP_LIBDEFLATE)

namespace {

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Each thread keeps its own (the library's objects are not shared between
// threads); making them afresh for every part would cost more than a small part.
libdeflate_decompressor* Decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, FreeDecompressor> d(libdeflate_alloc_decompressor());
  return d.get();
}

libdeflate_compressor* Compressor(int level) {
  thread_local std::unique_ptr<libdeflate_compressor, FreeCompressor> c;
  thread_local int made_for = -1;
  if (made_for != level) {
    c.reset(libdeflate_alloc_compressor(level));
    made_for = c ? level : -1;
  }
  return c.get();
}

}  // namespace

std::string Name() { return "libdeflate " LIBDEFLATE_VERSION_STRING; }

// Level 1 is 9% larger than zlib level 6 on sheet XML and six times as fast.
int DefaultLevel() { return 1; }

uint32_t Crc32(const char* data, size_t size, uint32_t crc) {
  return libdeflate_crc32(crc, data, size);
}

bool Inflate(const char* src, size_t src_size, char* out, size_t out_size) {
  libdeflate_decompressor* d = Decompressor();
  if (d == nullptr) return false;
  size_t produced = 0;
  // Output room of exactly out_size: a stream that would make more fails with
  // "insufficient space", one that makes fewer shows it in produced.
  libdeflate_result rc = libdeflate_deflate_decompress(d, src, src_size, out, out_size, &produced);
  return rc == LIBDEFLATE_SUCCESS && produced == out_size;
}

bool DeflateAppend(const char* data, size_t size, int level, std::string* out) {
  libdeflate_compressor* c = Compressor(level);
  if (c == nullptr) return false;
  // The worst case is a little more than the input; left uninitialised, the
  // room the stream does not fill never becomes memory the process holds.
  size_t bound = libdeflate_deflate_compress_bound(c, size);
  std::unique_ptr<char[]> room(new char[bound]);
  size_t made = libdeflate_deflate_compress(c, data, size, room.get(), bound);
  if (made == 0) return false;
  out->append(room.get(), made);
  return true;
}

#else  // zlib

std::string Name() { return std::string("zlib ") + zlibVersion(); }

// zlib level 3 makes parts 14% larger than level 6; level 6 it is.
int DefaultLevel() { return 6; }

uint32_t Crc32(const char* data, size_t size, uint32_t crc) {
  uLong c = crc;
  // zlib counts in uInt: feed larger buffers in pieces.
  while (size > 0) {
    uInt n = size > std::numeric_limits<uInt>::max() ? std::numeric_limits<uInt>::max() : static_cast<uInt>(size);
    c = crc32(c, reinterpret_cast<const Bytef*>(data), n);
    data += n;
    size -= n;
  }
  return static_cast<uint32_t>(c);
}

bool Inflate(const char* src, size_t src_size, char* out, size_t out_size) {
  if (src_size > std::numeric_limits<uInt>::max() || out_size >= std::numeric_limits<uInt>::max()) return false;
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  // One spare byte shows whether the stream holds more than out_size.
  char spare = 0;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(src));
  z.avail_in = static_cast<uInt>(src_size);
  z.next_out = reinterpret_cast<Bytef*>(out);
  z.avail_out = static_cast<uInt>(out_size);
  int rc = inflate(&z, Z_FINISH);
  if (rc != Z_STREAM_END && z.avail_out == 0) {
    z.next_out = reinterpret_cast<Bytef*>(&spare);
    z.avail_out = 1;
    rc = inflate(&z, Z_FINISH);
  }
  uLong produced = z.total_out;
  inflateEnd(&z);
  return rc == Z_STREAM_END && produced == out_size;
}

bool DeflateAppend(const char* data, size_t size, int level, std::string* out) {
  if (size > std::numeric_limits<uInt>::max()) return false;
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  size_t start = out->size();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z.avail_in = static_cast<uInt>(size);
  int rc = Z_OK;
  unsigned char chunk[64 * 1024];
  while (rc == Z_OK) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = deflate(&z, Z_FINISH);
    out->append(reinterpret_cast<const char*>(chunk), sizeof chunk - z.avail_out);
  }
  deflateEnd(&z);
  if (rc != Z_STREAM_END) {
    out->resize(start);
    return false;
  }
  return true;
}

#endif

namespace {
// zlib counts in uInt.
uInt Piece(size_t n) {
  return n > (1u << 30) ? static_cast<uInt>(1u << 30) : static_cast<uInt>(n);
}
}  // namespace

InflateStream::InflateStream(const char* src, size_t src_size) : src_(src), left_(src_size) {
  auto* z = new z_stream;
  std::memset(z, 0, sizeof *z);
  if (inflateInit2(z, -MAX_WBITS) != Z_OK) failed_ = true;
  z_ = z;
}

InflateStream::~InflateStream() {
  auto* z = static_cast<z_stream*>(z_);
  if (z->state) inflateEnd(z);
  delete z;
}

bool InflateStream::Read(size_t max, std::string* out) {
  if (failed_) return false;
  if (done_ || max == 0) return true;
  auto* z = static_cast<z_stream*>(z_);
  size_t start = out->size();
  out->resize(start + max);
  size_t made = 0;
  while (made < max) {
    if (z->avail_in == 0 && left_ > 0) {
      z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(src_));
      z->avail_in = Piece(left_);
      src_ += z->avail_in;
      left_ -= z->avail_in;
    }
    z->next_out = reinterpret_cast<Bytef*>(&(*out)[start + made]);
    z->avail_out = Piece(max - made);
    uInt room = z->avail_out;
    int rc = inflate(z, Z_NO_FLUSH);
    made += room - z->avail_out;
    if (rc == Z_STREAM_END) {
      done_ = true;
      break;
    }
    if (rc == Z_BUF_ERROR && z->avail_in == 0 && left_ == 0) {
      failed_ = true;  // the input ends before the stream does
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      failed_ = true;
      break;
    }
  }
  out->resize(start + made);
  total_out_ += made;
  return !failed_;
}

// Level 4 is 6% larger than level 6 on sheet XML and 2.5 times as fast.
int StreamLevel() { return 4; }

DeflateStream::DeflateStream(int level) {
  auto* z = new z_stream;
  std::memset(z, 0, sizeof *z);
  if (deflateInit2(z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) failed_ = true;
  z_ = z;
}

DeflateStream::~DeflateStream() {
  auto* z = static_cast<z_stream*>(z_);
  if (z->state) deflateEnd(z);
  delete z;
}

bool DeflateStream::Run(const char* data, size_t size, bool finish) {
  if (failed_) return false;
  auto* z = static_cast<z_stream*>(z_);
  unsigned char chunk[64 * 1024];
  do {
    uInt piece = Piece(size);
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z->avail_in = piece;
    bool last = finish && piece == size;
    int rc;
    do {
      z->next_out = chunk;
      z->avail_out = sizeof chunk;
      rc = deflate(z, last ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) {
        failed_ = true;
        return false;
      }
      out_.append(reinterpret_cast<const char*>(chunk), sizeof chunk - z->avail_out);
      if (!Drain(1 << 20)) return false;
    } while (z->avail_out == 0 || (last && rc != Z_STREAM_END));
    data += piece;
    size -= piece;
  } while (size > 0);
  return finish ? Drain(0) : true;
}

bool DeflateStream::Drain(size_t at_least) {
  if (!drain_ || out_.size() < at_least || out_.empty()) return true;
  if (!drain_(out_)) {
    failed_ = true;
    return false;
  }
  packed_ += out_.size();
  out_.clear();
  return true;
}

bool DeflateStream::Append(const char* data, size_t size) {
  if (size == 0) return !failed_;
  crc_ = Crc32(data, size, crc_);
  size_ += size;
  return Run(data, size, false);
}

bool DeflateStream::Finish() { return Run("", 0, true); }

}  // namespace codec
}  // namespace xlsx
