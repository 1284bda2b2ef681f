#pragma once
// The zip container of a workbook package: read from bytes in memory, written
// back with unchanged entries copied still compressed. Only what packages use:
// stored and deflated entries, no encryption, one volume. Zip64 records are
// read wherever they appear and written only where a size, offset or count
// does not fit the plain ones, so an ordinary package is written as before.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "files/byte_sink.h"
#include "spreadsheet/xlsx/codec.h"

namespace xlsx {

struct ZipEntry {
  std::string name;
  uint16_t method = 0;  // 0 stored, 8 deflated
  uint32_t crc = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  uint64_t data_offset = 0;  // where the compressed bytes start in the archive
  uint16_t mod_time = 0;
  uint16_t mod_date = 0;
  bool utf8_name = false;  // the name is flagged as UTF-8; written back as read
};

// How many times its compressed size a part, and the whole package, may
// inflate to. Real workbooks stay far below: among 289 packages written by
// real applications (bench/compat/inflation) no part of 1 MiB or more
// inflates past 10.8 times, no package past 12.4 times its file size, no part
// at all past 43.2 times. A package past it is a decompression bomb, refused
// before anything is inflated.
constexpr uint64_t kMostInflation = 100;
// Below this many inflated bytes a part (or package) costs too little to matter.
constexpr uint64_t kInflationFloor = 1024 * 1024;

class ZipReader {
 public:
  // Reads the central directory of the archive in data (which must outlive
  // the reader). False with the reason when it is not a zip the engine reads,
  // or when two entries share a name (letter case and \ for / aside):
  // which one is the part would be a guess.
  bool Open(const std::string* data, std::string* why);
  const std::vector<ZipEntry>& entries() const { return entries_; }
  // Index of the entry with this name (exact, then ASCII case-insensitive
  // with \ taken for /; names are unique either way), or -1.
  int Find(const std::string& name) const;
  // Inflates one entry, checking its size and CRC. A size this system cannot
  // allocate is refused with the reason.
  bool Extract(int index, std::string* out, std::string* why) const;
  // The entry's compressed bytes as stored.
  const char* Raw(int index) const { return data_->data() + entries_[index].data_offset; }

 private:
  const std::string* data_ = nullptr;
  std::vector<ZipEntry> entries_;
};

// Builds an archive entry by entry, in memory or into a sink (the temporary
// file of a save) as it goes.
class ZipWriter {
 public:
  explicit ZipWriter(int level, size_t expected_size = 0) : level_(level) { out_.reserve(expected_size); }
  ZipWriter(int level, ByteSink* sink) : level_(level), sink_(sink) {}
  // Copies an entry of another archive without inflating it; or writes
  // compressed bytes made elsewhere, with the entry's crc and sizes filled.
  // Any size: zip64 records where they are needed.
  void AddRaw(const ZipEntry& entry, const char* compressed);
  // Deflates new content for an entry.
  bool AddDeflated(const std::string& name, const std::string& content, uint16_t mod_time,
                   uint16_t mod_date, std::string* why);
  // The same under the name, times and name flag of an entry read.
  bool AddDeflated(const ZipEntry& like, const std::string& content, std::string* why);
  // An entry deflated as produce makes its content (into the stream it is
  // given), without holding it; like gives the name, times and name flag,
  // like.size a guess of its size for the header's form.
  bool AddStreamed(const ZipEntry& like, const std::function<bool(codec::DeflateStream*)>& produce,
                   std::string* why);
  // Writes the central directory; the archive is then in *out (or in the sink).
  bool Finish(std::string* out, std::string* why);
  // Sizes and offsets from `bytes` on and entry counts from `entries` on take
  // the zip64 records (the format's limits, 0xFFFFFFFF and 0xFFFF, are the
  // default; only lower values are taken). For tests, which write those
  // records so without gigabytes of data; call it before adding entries.
  void LowerZip64Limits(uint64_t bytes, uint64_t entries);

 private:
  void AddHeader(const ZipEntry& entry, bool zip64);
  // Where the archive is so far, counting what went to the sink.
  uint64_t Position() const { return flushed_ + out_.size(); }
  // Hands out_ to the sink, once it holds at least at_least bytes.
  bool Flush(size_t at_least);
  int level_;
  ByteSink* sink_ = nullptr;
  uint64_t flushed_ = 0;
  bool sink_failed_ = false;
  std::string out_;
  std::vector<ZipEntry> written_;
  std::vector<uint64_t> offsets_;
  std::vector<bool> local_zip64_;  // the local header has the zip64 field
  uint64_t zip64_bytes_ = 0xffffffffu;
  uint64_t zip64_entries_ = 0xffff;
};

}  // namespace xlsx
