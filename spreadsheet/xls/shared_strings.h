#pragma once
// The shared-string table (SST) of a BIFF8 workbook: read across its
// CONTINUE records, extended with new texts, and written again with the
// EXTSST index that goes with it.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "spreadsheet/xls/records.h"

namespace xls {

class SharedStrings {
 public:
  // Reads the SST record at index sst (with its CONTINUE records).
  bool Parse(const std::string& stream, const std::vector<Record>& recs, size_t sst, std::string* why);
  size_t size() const { return strings_.size(); }
  const std::string& Text(uint32_t i) const;  // UTF-8; empty past the end
  // Index of a plain string with this text, added when there is none.
  uint32_t Add(const std::string& utf8);

  struct Written {
    std::string records;  // SST and CONTINUE records, headers included
    uint16_t per_bucket = 8;
    // For each EXTSST bucket: the first string's position from the start of
    // the SST record, and its offset within the record holding it.
    std::vector<std::pair<uint32_t, uint16_t>> buckets;
  };
  // The table with total references to its strings.
  Written Write(uint32_t total) const;
  // The EXTSST record once the table's place in the stream is known.
  static std::string ExtSst(const Written& w, uint32_t sst_pos);

 private:
  struct Entry {
    std::string chars;  // UTF-16LE, or one byte a character when compressed
    bool compressed = true;
    uint16_t runs = 0;
    std::string rich;  // 4 bytes a run
    std::string ext;   // phonetic block
    std::string utf8;
  };
  // One string at the reader's place; false when it is cut short.
  static bool ReadEntry(LogicalReader* r, size_t limit, Entry* e);
  std::vector<Entry> strings_;
  std::unordered_map<std::string, uint32_t> plain_;  // UTF-8 -> index, plain strings only
};

}  // namespace xls
