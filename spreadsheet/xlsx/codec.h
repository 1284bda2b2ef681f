#pragma once
// Raw deflate (as zip entries hold it) and CRC-32, behind one small interface
// so that the library doing the work is chosen per build: libdeflate on Linux
// (measured faster at both ends, bench/codec/run.sh), zlib on Windows (the only
// one Debian packages for MinGW-w64).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace xlsx {
namespace codec {

// The library in this build, e.g. "libdeflate 1.14" (for benchmarks and reports).
std::string Name();

// The level rewritten parts are deflated at: the fastest whose output stays
// within a tenth of zlib level 6's size.
int DefaultLevel();

// CRC-32 (the zip and gzip one) of size bytes, continuing from crc.
uint32_t Crc32(const char* data, size_t size, uint32_t crc = 0);

// Inflates the raw deflate stream src into exactly out_size bytes at out.
// False when the stream is damaged, ends early, or would make more or fewer
// bytes than out_size.
bool Inflate(const char* src, size_t src_size, char* out, size_t out_size);

// Deflates size bytes at the given level and appends the raw stream to *out.
// False (with *out as it was) when the library cannot.
bool DeflateAppend(const char* data, size_t size, int level, std::string* out);

// A part too large to hold whole goes through these two in pieces. They use
// zlib in both builds: libdeflate works on whole buffers only.

// Inflates a raw deflate stream held in memory, a piece at a time.
class InflateStream {
 public:
  InflateStream(const char* src, size_t src_size);
  ~InflateStream();
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
  // Appends up to max bytes of output to *out. False when the stream is
  // damaged or ends before its end marker; done() once the marker is read.
  bool Read(size_t max, std::string* out);
  bool done() const { return done_; }
  uint64_t total_out() const { return total_out_; }

 private:
  void* z_;
  const char* src_;
  size_t left_;
  bool done_ = false;
  bool failed_ = false;
  uint64_t total_out_ = 0;
};

// Deflates pieces of one part into one raw deflate stream, keeping its CRC-32
// and size; at StreamLevel(), the fastest zlib level whose output stays within
// a tenth of level 6's size.
int StreamLevel();
class DeflateStream {
 public:
  explicit DeflateStream(int level);
  ~DeflateStream();
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;
  bool Append(const char* data, size_t size);
  bool Append(const std::string& s) { return Append(s.data(), s.size()); }
  // Ends the stream; the compressed bytes are then in out(), or with drain.
  bool Finish();
  // Hands the compressed bytes on a megabyte at a time (and the rest at
  // Finish) instead of keeping them; drain false stops the stream.
  void SetDrain(std::function<bool(const std::string&)> drain) { drain_ = std::move(drain); }
  uint64_t compressed_size() const { return packed_ + out_.size(); }
  const std::string& out() const { return out_; }
  std::string& out() { return out_; }
  uint32_t crc() const { return crc_; }
  uint64_t size() const { return size_; }

 private:
  bool Run(const char* data, size_t size, bool finish);
  bool Drain(size_t at_least);
  std::function<bool(const std::string&)> drain_;
  uint64_t packed_ = 0;  // bytes drained
  void* z_;
  bool failed_ = false;
  std::string out_;
  uint32_t crc_ = 0;
  uint64_t size_ = 0;
};

}  // namespace codec
}  // namespace xlsx
