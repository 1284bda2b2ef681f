#pragma once
// A BIFF8 workbook (.xls) held in memory: the compound file, its workbook
// stream split into records, the sheets indexed, and the edits made since
// it was opened. Saving rewrites only the edited cell records, the
// shared-string table, the added cell formats and the offsets that move;
// every other record and every other stream stays as it was.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "spreadsheet/core/cell_value.h"
#include "spreadsheet/xls/compound_file.h"
#include "spreadsheet/xls/formats.h"
#include "spreadsheet/xls/records.h"
#include "spreadsheet/xls/shared_strings.h"
#include "spreadsheet/xls/sheet.h"
#include "spreadsheet/core/cell_ref.h"

namespace xls {

// Whether bytes start with the compound-file signature.
bool IsCompoundFile(const std::string& head);

class StreamBuilder;

class Book {
 public:
  // Opens the file at path (tool encoding). False with the reason.
  bool Open(const std::string& path, std::string* why);
  // Opens a file held in memory (no file behind it: Save refuses).
  bool OpenBytes(std::string bytes, const std::string& name, std::string* why);

  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }
  size_t sheet_count() const { return sheets_.size(); }
  // An empty sheet past the end (after a failed read-back).
  const SheetData& sheet(size_t i) const;

  xlsx::CellRect UsedRange(size_t sheet) const;
  engine::CellValue Value(size_t sheet, int row, int col) const;
  // Stored cells inside rect, row by row, edits on top.
  template <typename Fn>
  void ForEachCell(size_t sheet, const xlsx::CellRect& rect, Fn fn) const;
  // The cells inside rect that hold something (a value, or a formula), row by
  // row: fn(row, col, formula, kind), edits counted as they stand.
  template <typename Fn>
  void ForEachFilledCell(size_t sheet, const xlsx::CellRect& rect, Fn fn) const;

  // Edits; false with the reason when they cannot be written faithfully.
  bool SetValue(size_t sheet, const xlsx::CellRect& rect, const engine::CellValue& v, std::string* why);
  // code: the application's alignment constant (-4108 centre...).
  bool SetHorizontal(size_t sheet, const xlsx::CellRect& rect, int code, std::string* why);
  bool SetShrink(size_t sheet, const xlsx::CellRect& rect, bool on, std::string* why);
  bool dirty() const { return !edits_.empty(); }

  // The whole file with the edits applied; *changed false when there are none.
  bool Build(std::string* out, bool* changed, std::string* why);
  // Writes the edits back through a temporary file and one rename, then
  // reads the saved file again. A workbook without edits is not touched.
  bool Save(std::string* why);
  // False with the reason when the saved file could not be read back.
  bool Refresh(std::string* why) const;

 private:
  friend class StreamBuilder;
  struct Edit {
    bool value_set = false;
    engine::CellValue value;
    int horizontal = -1;  // alc value, -1 unchanged
    int shrink = -1;
  };
  using Key = std::tuple<size_t, int, int>;  // sheet, row, col
  bool Load(std::string* why);
  // The steps of Load (workbook.cpp).
  struct SheetBound;
  bool ReadStream(std::string* why);
  bool ReadGlobals(std::vector<SheetBound>* bounds, std::string* why);
  bool IndexSheets(const std::vector<SheetBound>& bounds, std::string* why);
  // The first cell of the sheet at or below row: cells are kept in (row, col) order.
  static std::vector<XlsCell>::const_iterator FirstInRow(const SheetData& s, int row) {
    return std::lower_bound(s.cells().begin(), s.cells().end(), row,
                            [](const XlsCell& c, int r) { return c.row < r; });
  }
  bool Each(size_t sheet, const xlsx::CellRect& rect, std::string* why,
            bool (*check)(const SheetData&, const XlsCell*, int, int, std::string*));
  bool BuildStream(std::string* out, std::string* why);
  // Where a record lies, for reasons: "cell A1 of sheet "S"".
  std::string RecordCell(uint32_t rec) const;
  // The formulas written out for the cells of shared formulas whose owner
  // cell is replaced: FORMULA record index -> formula.
  bool PlanShared(std::map<uint32_t, std::string>* formulas, std::string* why) const;

  std::string path_, name_;
  std::string file_;
  CompoundFile cf_;
  int stream_entry_ = -1;
  std::string stream_;
  std::vector<Record> recs_;
  size_t tail_ = 0;
  size_t globals_eof_ = 0;
  size_t sst_rec_ = SIZE_MAX, extsst_rec_ = SIZE_MAX;
  size_t last_xf_rec_ = SIZE_MAX, last_xfext_rec_ = SIZE_MAX, xfcrc_rec_ = SIZE_MAX;
  SharedStrings sst_;
  uint32_t labelsst_count_ = 0;  // LABELSST records: the references to the table
  bool date1904_ = false;
  Formats formats_;
  std::vector<std::unique_ptr<SheetData>> sheets_;
  std::map<Key, Edit> edits_;
  std::string reload_error_;
};

template <typename Fn>
void Book::ForEachCell(size_t sheet, const xlsx::CellRect& rect, Fn fn) const {
  if (sheet >= sheets_.size()) return;
  const SheetData& s = *sheets_[sheet];
  for (auto it = FirstInRow(s, rect.row1); it != s.cells().end() && it->row <= rect.row2; ++it) {
    const XlsCell& c = *it;
    if (c.col < rect.col1 || c.col > rect.col2) continue;
    auto e = edits_.find(Key(sheet, c.row, c.col));
    if (e != edits_.end() && e->second.value_set) fn(c.row, c.col, e->second.value);
    else fn(c.row, c.col, s.Value(c, sst_, formats_, date1904_));
  }
}

template <typename Fn>
void Book::ForEachFilledCell(size_t sheet, const xlsx::CellRect& rect, Fn fn) const {
  if (sheet >= sheets_.size()) return;
  const SheetData& s = *sheets_[sheet];
  for (auto it = FirstInRow(s, rect.row1); it != s.cells().end() && it->row <= rect.row2; ++it) {
    const XlsCell& c = *it;
    if (c.col < rect.col1 || c.col > rect.col2) continue;
    bool formula = c.formula != Formula::None;
    engine::ValueKind kind = c.kind;
    auto e = edits_.find(Key(sheet, c.row, c.col));
    if (e != edits_.end() && e->second.value_set) {
      formula = false;  // a written value replaces the formula
      kind = e->second.value.kind;
    }
    if (formula || kind != engine::ValueKind::Blank) fn(c.row, c.col, formula, kind);
  }
}

}  // namespace xls
