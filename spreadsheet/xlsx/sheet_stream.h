#pragma once
// A sheet part read in pieces: the XML before its cells, then whole rows a
// bounded batch at a time, then what follows the cells. The batch reads a
// sheet in row order, so a sheet too large to hold is read (and written) this
// way, holding a few megabytes whatever its size.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/xlsx/codec.h"
#include "spreadsheet/xlsx/zip.h"

namespace xlsx {

class XmlScanner;

class SheetStream {
 public:
  // entry's bytes start at raw and must outlive the stream.
  SheetStream(const ZipEntry& entry, const char* raw);
  // The XML up to and including the start tag of its cells (sheetData);
  // *no_rows when that tag closes itself.
  bool Head(std::string* head, bool* no_rows, std::string* why);
  // Appends whole elements of the cells (rows) until at least budget bytes or
  // the end of the cells; *end then. *first_row and *last_row: the row
  // numbers the batch holds, counted on from *last_row as it came in (rows
  // without a number follow the one before); *first_row 0 for an empty batch.
  // starts (when given): appends where each row starts in the batch, when
  // every element of the batch is a row with its number written; else
  // nothing.
  bool Rows(size_t budget, std::string* rows, int* first_row, int* last_row, bool* end, std::string* why,
            std::vector<uint32_t>* starts = nullptr);
  // Appends the next bytes of the cells as they stand: rows cut before, by
  // Rows on another pass over the same part, are taken again without cutting.
  bool Take(size_t bytes, std::string* rows, std::string* why);
  // After the end of the cells: the rest of the part, piece by piece (*end
  // with the last piece).
  bool Tail(size_t budget, std::string* out, bool* end, std::string* why);

 private:
  // Inflates another piece onto buf_; false at the end of the part or on damage.
  bool More(std::string* why);
  void Compact();
  // Where the row whose start tag ends at from ends (just after its end
  // tag), when that is plain to see; false leaves it to the tag by tag walk
  // (or on damage, with failed_ set).
  bool RowEnd(std::string_view qname, size_t from, size_t* end, std::string* why);
  bool RowEndByTags(std::string_view qname, size_t from, size_t* end, std::string* why);
  // The steps of Rows. More, where the XML may not end (inside the cells).
  bool MoreInCells(std::string* why);
  // Where what is first found from from on, reading on as needed.
  bool FindOn(const char* what, size_t from, size_t* at, std::string* why);
  // Past the comment, CDATA section or processing instruction at *p (*skipped
  // then); a tag stays where it is.
  bool SkipMarkup(size_t* p, bool* skipped, std::string* why);
  // Where the tag starting at p ends: its '>'.
  bool TagEnd(size_t p, size_t* gt, std::string* why);
  // The number of the row whose start tag x holds, counted on from *last_row.
  bool RowNumber(const XmlScanner& x, int* first_row, int* last_row, std::string* why);
  bool Broken(const std::string& what, std::string* why);
  bool Damaged(const std::string& what, std::string* why);
  ZipEntry entry_;
  const char* raw_;
  std::unique_ptr<codec::InflateStream> inflate_;
  uint64_t stored_at_ = 0;  // method 0: bytes handed out so far
  std::string buf_;
  size_t pos_ = 0;
  uint32_t crc_ = 0;
  uint64_t size_ = 0;
  bool input_done_ = false;
  bool failed_ = false;
};

}  // namespace xlsx
