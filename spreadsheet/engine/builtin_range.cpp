// The range objects of the built-in engine: values, addresses, the three
// writes the batch makes, and SpecialCells and Areas found among the stored
// cells.
#include <memory>
#include <string>
#include <vector>

#include "spreadsheet/engine/builtin_objects.h"

namespace builtin {
namespace {

// SpecialCells: the cell types (xlCellTypeConstants, xlCellTypeFormulas,
// xlCellTypeLastCell) and the kinds of value (xlNumbers 1, xlTextValues 2,
// xlLogical 4, xlErrors 16; all of them when none is given).
constexpr long long kConstants = 2;
constexpr long long kFormulas = -4123;
constexpr long long kLastCell = 11;
constexpr long long kAllValues = 1 | 2 | 4 | 16;

// Maps a stored kind to its bit in the SpecialCells value mask: dates count as numbers, and a
// blank gets 0, so it passes no mask except the unfiltered kAllValues case that skips this test.
long long ValueClass(ValueKind kind) {
  switch (kind) {
    case ValueKind::Number:
    case ValueKind::Date: return 1;
    case ValueKind::Text: return 2;
    case ValueKind::Logical: return 4;
    case ValueKind::Error: return 16;
    case ValueKind::Blank: break;
  }
  return 0;
}

// Gathers cells given row by row, left to right, into areas: a run of
// neighbours in a row, stacked onto the run of the same columns in the row
// above. Memory follows the areas, not the cells.
class AreaBuilder {
 public:
  // The builder keeps indices into out rather than references, so out may grow while areas are
  // built; it appends areas and widens the ones it has already added.
  explicit AreaBuilder(std::vector<CellRect>* out) : out_(out) {}
  // Cells must arrive in row-major order. A cell right after the open run on the same row widens
  // it; for example, cells (3,2), (3,3), (3,4) make one run over columns 2 to 4.
  void Add(int row, int col) {
    if (has_run_ && row == run_.row1 && col == run_.col2 + 1) {
      ++run_.col2;
      return;
    }
    Close();
    // On a new row, the areas that reached the previous row become the ones to stack onto; after a
    // skipped row none can be, so that list is emptied.
    if (row != row_) {
      above_.swap(current_);
      current_.clear();
      if (row != row_ + 1) above_.clear();
      // The scan over the row above restarts from its leftmost area for each new row.
      next_above_ = 0;
      row_ = row;
    }
    run_.row1 = run_.row2 = row;
    run_.col1 = run_.col2 = col;
    has_run_ = true;
  }
  void Finish() { Close(); }

 private:
  // Stacks the finished run onto an area above only on an exact column match. An area over columns
  // 2 to 4 ending on row 3 takes a run over columns 2 to 4 on row 4 by growing row2 to 4, while a
  // run over columns 2 to 5 starts a new area.
  void Close() {
    if (!has_run_) return;
    has_run_ = false;
    // The runs of the row above come in column order, as this row's do.
    while (next_above_ < above_.size() && (*out_)[above_[next_above_]].col1 < run_.col1) ++next_above_;
    if (next_above_ < above_.size()) {
      CellRect& a = (*out_)[above_[next_above_]];
      if (a.col1 == run_.col1 && a.col2 == run_.col2 && a.row2 == run_.row1 - 1) {
        a.row2 = run_.row1;
        // Listing the stacked area for this row lets the row below keep extending it.
        current_.push_back(above_[next_above_]);
        return;
      }
    }
    out_->push_back(run_);
    current_.push_back(out_->size() - 1);
  }

  std::vector<CellRect>* out_;
  CellRect run_;
  bool has_run_ = false;
  int row_ = -1;
  std::vector<size_t> above_, current_;  // areas reaching the row above, and this row
  size_t next_above_ = 0;
};

}  // namespace

bool RangeObject::Read(const std::string& name, const std::vector<Variant>& args, Variant* result,
                       std::string* why) {
  if (Is(name, "Value") || Is(name, "Value2")) return ReadValue(result, why);
  if (Is(name, "Count")) {
    // A range of 3 rows by 4 columns counts 3 in Rows mode, 4 in Columns mode and 12 otherwise.
    long long n = mode_ == Mode::Rows ? rect_.Rows() : mode_ == Mode::Columns ? rect_.Cols() : rect_.Rows() * rect_.Cols();
    // With several areas, Cells mode sums each area's cells: a 2x2 and a 1x3 area count 7.
    if (areas_ && mode_ == Mode::Cells) {
      n = 0;
      for (const CellRect& a : *areas_) n += a.Rows() * a.Cols();
    }
    *result = Variant::MakeInteger(n);
    return true;
  }
  if (Is(name, "SpecialCells")) return SpecialCells(args, result, why);
  if (Is(name, "Application")) {
    *result = Variant::MakeObject(MakeApplication(state_));
    return true;
  }
  if (Is(name, "Areas")) {
    *result = Variant::MakeObject(
        MakeAreas(state_, book_, sheet_, areas_ ? areas_ : std::make_shared<const std::vector<CellRect>>(1, rect_)));
    return true;
  }
  if (Is(name, "Row")) {
    *result = Variant::MakeInteger(rect_.row1);
    return true;
  }
  if (Is(name, "Column")) {
    *result = Variant::MakeInteger(rect_.col1);
    return true;
  }
  if (Is(name, "Rows") || Is(name, "Columns")) {
    *result = Variant::MakeObject(std::make_shared<RangeObject>(state_, book_, sheet_, rect_,
                                                                Is(name, "Rows") ? Mode::Rows : Mode::Columns));
    return true;
  }
  if (Is(name, "Address")) {
    if (!areas_) {
      *result = Variant::MakeText(Address(rect_));
      return true;
    }
    std::string a;
    // Area addresses are joined with commas and no spaces.
    for (const CellRect& r : *areas_) a += (a.empty() ? "" : ",") + Address(r);
    *result = Variant::MakeText(a);
    return true;
  }
  (void)args;
  return NoMember("Range", name, why);
}

// Absolute address of a rect; a single cell gives only the first half, with no colon.
std::string RangeObject::Address(const CellRect& r) {
  std::string a = "$" + ColumnLetters(r.col1) + "$" + std::to_string(r.row1);
  if (r.Rows() > 1 || r.Cols() > 1) a += ":$" + ColumnLetters(r.col2) + "$" + std::to_string(r.row2);
  return a;
}

bool RangeObject::SpecialCells(const std::vector<Variant>& args, Variant* result, std::string* why) {
  // An Empty second argument counts as absent, keeping the mask at all kinds of value.
  long long type = 0, which = kAllValues;
  if (args.empty() || !ArgInt(args[0], &type)) return Fail(why, "SpecialCells: a cell type expected");
  if (args.size() > 1 && args[1].kind != VariantKind::Empty && !ArgInt(args[1], &which))
    return Fail(why, "SpecialCells: the kinds of value must be a number");
  const CellRect used = sheet_->UsedRange();
  if (sheet_->ReadFailed(why)) return false;
  // The last cell is the used range's bottom-right corner, whatever this range covers.
  if (type == kLastCell) {
    CellRect last;
    last.row1 = last.row2 = used.row2;
    last.col1 = last.col2 = used.col2;
    *result = Variant::MakeObject(std::make_shared<RangeObject>(state_, book_, sheet_, last, Mode::Cells));
    return true;
  }
  if (type != kConstants && type != kFormulas) return Fail(why, "SpecialCells: this cell type is not supported");
  const bool formulas = type == kFormulas;
  std::vector<CellRect> in = areas_ ? *areas_ : std::vector<CellRect>{rect_};
  // A lone one-cell range is searched as the whole used range instead.
  if (!areas_ && rect_.Rows() == 1 && rect_.Cols() == 1) in = {used};
  auto found = std::make_shared<std::vector<CellRect>>();
  for (const CellRect& r : in) {
    // A fresh builder per input area keeps areas from different inputs apart, though all of them
    // land in found.
    AreaBuilder areas(found.get());
    sheet_->ForEachFilledCell(r, [&](int row, int col, bool formula, ValueKind kind) {
      if (formula != formulas) return;
      // A mask of 1 keeps Number and Date cells; a mask of 2 keeps only Text cells.
      if (which != kAllValues && (ValueClass(kind) & which) == 0) return;
      areas.Add(row, col);
    });
    areas.Finish();
  }
  if (sheet_->ReadFailed(why)) return false;
  // Finding nothing is a failure, not an empty range.
  if (found->empty()) return Fail(why, "SpecialCells: No cells were found.");
  *result = Variant::MakeObject(std::make_shared<RangeObject>(state_, book_, sheet_, std::move(found)));
  return true;
}

bool RangeObject::ReadValue(Variant* result, std::string* why) {
  // One cell gives its value itself; larger ranges give a 1-based two-dimensional array.
  if (rect_.Rows() == 1 && rect_.Cols() == 1) {
    *result = ToVariant(sheet_->Value(rect_.row1, rect_.col1));
    return !sheet_->ReadFailed(why);
  }
  // The cap keeps the row and column counts within the int casts on the next line.
  if (rect_.Rows() * rect_.Cols() > 8 * 1024 * 1024) return Fail(why, "the range is too large to read at once");
  Variant arr = Variant::MakeArray(static_cast<int>(rect_.Rows()), static_cast<int>(rect_.Cols()));
  const CellRect r = rect_;
  sheet_->ForEachCell(r, [&](int row, int col, CellValue v) {
    // Sheet cells map to array slots relative to the corner: with rect_ starting at row 3, column
    // 2, cell (4,5) lands at (2,4).
    arr.At(row - r.row1 + 1, col - r.col1 + 1) = ToVariant(std::move(v));
  });
  if (sheet_->ReadFailed(why)) return false;
  *result = std::move(arr);
  return true;
}

bool RangeObject::Write(const std::string& name, const std::vector<Variant>& args, const Variant& value,
                        std::string* why) {
  (void)args;
  // A write over several areas could stop part way; the engine takes one area at a time.
  if (areas_ && areas_->size() > 1) return Fail(why, name + ": a range of several areas cannot be written at once");
  if (Is(name, "Value") || Is(name, "Value2")) {
    CellValue v;
    switch (value.kind) {
      case VariantKind::Text:
        v.text = ToUtf8(value.text);
        // Writing empty text clears the cell rather than storing an empty string.
        v.kind = v.text.empty() ? ValueKind::Blank : ValueKind::Text;
        break;
      // Empty leaves v at its default blank, which clears the cells.
      case VariantKind::Empty: break;
      case VariantKind::Integer:
        v.kind = ValueKind::Number;
        v.number = static_cast<double>(value.integer);
        break;
      case VariantKind::Real:
        v.kind = ValueKind::Number;
        v.number = value.real;
        break;
      case VariantKind::Date:
        v.kind = ValueKind::Date;
        v.number = value.real;
        break;
      case VariantKind::Logical:
        v.kind = ValueKind::Logical;
        v.number = value.logical ? 1 : 0;
        break;
      case VariantKind::Error:
        v.kind = ValueKind::Error;
        v.number = static_cast<double>(value.integer);
        break;
      // Any other kind fails before the sheet is touched.
      default: return Fail(why, "Value: this kind of value cannot be written to a range");
    }
    // The one value goes to every cell of rect_.
    return sheet_->SetValue(rect_, v, why);
  }
  if (Is(name, "HorizontalAlignment")) {
    long long code;
    if (!ArgInt(value, &code)) return Fail(why, "HorizontalAlignment: not a number");
    // Unknown codes are rejected before the write, so the sheet never holds them.
    if (!alignment::IsHorizontalAlignment(code))
      return Fail(why, "HorizontalAlignment: unknown alignment " + std::to_string(code));
    return sheet_->SetHorizontal(rect_, static_cast<int>(code), why);
  }
  if (Is(name, "ShrinkToFit")) {
    bool on;
    if (!ArgBool(value, &on)) return Fail(why, "ShrinkToFit: not a logical value");
    return sheet_->SetShrink(rect_, on, why);
  }
  return NoMember("Range", name, why);
}

// Read-only view of a range's rectangles: Count gives how many there are, and Item turns one of
// them into a single-area range of cells.
class AreasObject : public BookObject {
 public:
  AreasObject(State s, std::shared_ptr<WorkbookDoc> b, std::shared_ptr<SheetDoc> sheet,
              std::shared_ptr<const std::vector<CellRect>> areas)
      : BookObject(std::move(s), std::move(b)), sheet_(std::move(sheet)), areas_(std::move(areas)) {}

 protected:
  bool Read(const std::string& name, const std::vector<Variant>& args, Variant* result,
            std::string* why) override {
    if (Is(name, "Count")) {
      *result = Variant::MakeInteger(static_cast<int64_t>(areas_->size()));
      return true;
    }
    if (Is(name, "Item")) {
      long long n;
      // Item takes exactly one integer from 1 to Count; with three areas, Item(0) and Item(4) both
      // fail.
      if (args.size() != 1 || !ArgInt(args[0], &n) || n < 1 || n > static_cast<long long>(areas_->size()))
        return Fail(why, "Item: subscript out of range");
      *result = Variant::MakeObject(std::make_shared<RangeObject>(
          state_, book_, sheet_, (*areas_)[static_cast<size_t>(n - 1)], RangeObject::Mode::Cells));
      return true;
    }
    return NoMember("Areas", name, why);
  }
  // Every property write is refused.
  bool Write(const std::string& name, const std::vector<Variant>&, const Variant&, std::string* why) override {
    return NoMember("Areas", name, why);
  }

 private:
  std::shared_ptr<SheetDoc> sheet_;
  // The list is shared with the range that made it and is never changed here.
  std::shared_ptr<const std::vector<CellRect>> areas_;
};

ObjectRef MakeAreas(const State& s, const std::shared_ptr<WorkbookDoc>& b, const std::shared_ptr<SheetDoc>& sheet,
                    std::shared_ptr<const std::vector<CellRect>> areas) {
  return std::make_shared<AreasObject>(s, b, sheet, std::move(areas));
}

}  // namespace builtin
