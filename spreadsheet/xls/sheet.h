#pragma once
// One sheet substream of a BIFF8 workbook: its cell records indexed by
// position, the used range, and the areas a value write may not touch.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "spreadsheet/core/cell_value.h"
#include "spreadsheet/xls/records.h"
#include "spreadsheet/core/cell_ref.h"

namespace xls {

class Formats;
class SharedStrings;

enum class Formula : uint8_t { None, Plain, Shared, Array, Table };

struct XlsCell {
  int32_t row = 0, col = 0;  // 1-based
  uint32_t rec = 0;          // the record holding it
  uint16_t sub = 0;          // its place in a MULRK / MULBLANK
  uint16_t xf = 0;
  engine::ValueKind kind = engine::ValueKind::Blank;
  Formula formula = Formula::None;
  bool sst = false;    // a text kept in the shared-string table
  uint32_t text = 0;   // shared-string index, or index into the sheet's texts
  double number = 0;
  int32_t anchor_row = 0, anchor_col = 0;  // the formula a shared / array cell points to (1-based)
};

// A shared formula: its range and the record of the cell that owns it.
struct SharedGroup {
  xlsx::CellRect rect;
  int32_t anchor_row = 0, anchor_col = 0;
  uint32_t shrfmla = 0;  // the SHRFMLA record
};

class SheetData {
 public:
  enum class Kind { Worksheet, Chart, Other };
  std::string name;
  Kind kind = Kind::Worksheet;
  uint32_t boundsheet = 0;  // record index of its BOUNDSHEET
  uint32_t bof = 0, eof = 0;

  // Indexes the substream starting at record bof.
  bool Parse(const std::string& stream, const std::vector<Record>& recs, const Formats& formats,
             std::string* why);

  const XlsCell* Find(int row, int col) const;
  engine::CellValue Value(const XlsCell& c, const SharedStrings& sst, const Formats& formats, bool date1904) const;
  xlsx::CellRect used() const { return used_; }
  const std::vector<XlsCell>& cells() const { return cells_; }
  // A reason when a value write to the cell would not be faithful.
  bool Guarded(int row, int col, std::string* why) const;
  const std::vector<SharedGroup>& shared() const { return shared_; }

 private:
  bool AddCell(XlsCell c);
  // The steps of Parse, one per kind of record (sheet.cpp).
  static bool ReadDimensions(const unsigned char* d, size_t n, xlsx::CellRect* dims);
  void IndexRecord(const std::string& stream, const std::vector<Record>& recs, size_t i);
  void IndexRun(const XlsCell& c, const unsigned char* d, size_t n, bool rk);
  void IndexFormula(XlsCell c, const std::string& stream, const std::vector<Record>& recs, size_t i);
  void FormulaResult(XlsCell* c, const std::string& stream, const std::vector<Record>& recs, size_t i);
  void Settle(bool have_dims, const xlsx::CellRect& dims);
  std::vector<XlsCell> cells_;  // (row, col) order
  std::vector<std::string> texts_;
  std::vector<std::pair<xlsx::CellRect, std::string>> guarded_;
  std::vector<SharedGroup> shared_;
  xlsx::CellRect used_;
};

}  // namespace xls
