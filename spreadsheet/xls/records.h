#pragma once
// BIFF8 records of a workbook stream, and a reader of one logical record
// (a record with the CONTINUE records that follow it) for the texts that
// may cross record boundaries.

#include <cstdint>
#include <string>
#include <vector>

namespace xls {

namespace rt {
constexpr uint16_t kFormula = 0x0006, kEof = 0x000A, kFilePass = 0x002F, kContinue = 0x003C;
constexpr uint16_t kDateMode = 0x0022, kFont = 0x0031, kBoundSheet = 0x0085, kMulRk = 0x00BD;
constexpr uint16_t kMulBlank = 0x00BE, kSxView = 0x00B0, kRString = 0x00D6, kDbCell = 0x00D7;
constexpr uint16_t kXf = 0x00E0, kSst = 0x00FC, kLabelSst = 0x00FD, kExtSst = 0x00FF;
constexpr uint16_t kDimensions = 0x0200, kBlank = 0x0201, kNumber = 0x0203, kLabel = 0x0204;
constexpr uint16_t kBoolErr = 0x0205, kString = 0x0207, kRow = 0x0208, kIndex = 0x020B;
constexpr uint16_t kArray = 0x0221, kTable = 0x0236, kRk = 0x027E, kFormat = 0x041E;
constexpr uint16_t kShrFmla = 0x04BC, kBof = 0x0809, kXfCrc = 0x087C, kXfExt = 0x087D;
}  // namespace rt

constexpr size_t kMaxRecordData = 8224;

struct Record {
  uint16_t type = 0;
  uint16_t size = 0;
  uint32_t pos = 0;  // of the record header in the stream
  uint32_t data() const { return pos + 4; }
  uint32_t end() const { return pos + 4 + size; }
};

// Splits a stream into records. Bytes after the last whole record are left
// for *tail_begin. False when a record runs past the end in a way that is
// not trailing padding.
bool SplitRecords(const std::string& stream, std::vector<Record>* out, size_t* tail_begin, std::string* why);

// A record's data followed by the data of its CONTINUE records, read as one.
class LogicalReader {
 public:
  // first: index of the record; CONTINUE records after it join in.
  LogicalReader(const std::string& stream, const std::vector<Record>& recs, size_t first);
  size_t next_record() const { return next_; }  // the first record after the CONTINUEs
  bool Read(void* out, size_t n);
  bool Skip(size_t n);
  // n characters of a text whose first part is compressed or not; each
  // continuation starts with its own compression flag. UTF-16LE out.
  bool ReadChars(size_t n, bool high_byte, std::string* utf16, bool* all_compressed);
  // Byte offset into the whole logical record so far, and which segment.
  size_t segment() const { return seg_; }
  size_t offset_in_segment() const { return off_; }
  bool at_end() const;

 private:
  bool Advance();
  const std::string& s_;
  std::vector<std::pair<uint32_t, uint32_t>> segs_;  // data offset, size
  size_t seg_ = 0, off_ = 0, next_ = 0;
};

// Adds one record (type, data) to a stream being written; data must not
// exceed kMaxRecordData.
void AppendRecord(std::string* stream, uint16_t type, const std::string& data);

}  // namespace xls
