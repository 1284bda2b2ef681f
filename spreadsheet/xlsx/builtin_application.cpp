#include "spreadsheet/xlsx/builtin_application.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "spreadsheet/alignment.h"
#include "spreadsheet/engine/book.h"
#include "spreadsheet/late_bound.h"
#include "spreadsheet/xlsx/allocator.h"
#include "spreadsheet/xlsx/cell_ref.h"
#include "text/ascii.h"
#include "text/column_letters.h"
#include "text/encoding.h"

// Workbooks of every format the engine reads, through one interface.
using engine::CellValue;
using engine::ValueKind;
using xlsx::CellRect;
using SheetDoc = engine::Sheet;
using WorkbookDoc = engine::Book;

namespace {

// Member names are matched without regard to case, as automation does.
bool Is(const std::string& a, const char* b) { return EqualsIgnoreAsciiCase(a, b); }

bool Fail(std::string* why, const std::string& reason) {
  if (why) *why = reason;
  return false;
}

bool NoMember(const char* object, const std::string& name, std::string* why) {
  return Fail(why, std::string("member not found: the ") + object + " object has no member \"" + name + "\"");
}

bool ArgInt(const Variant& v, long long* out) {
  switch (v.kind) {
    case VariantKind::Integer: *out = v.integer; return true;
    case VariantKind::Real:
    case VariantKind::Date:
      if (!std::isfinite(v.real) || std::fabs(v.real) > 9e15) return false;
      *out = static_cast<long long>(std::nearbyint(v.real));  // round half to even, as automation coerces
      return true;
    case VariantKind::Logical: *out = v.logical ? -1 : 0; return true;
    case VariantKind::Text: {
      char* end = nullptr;
      double d = std::strtod(v.text.c_str(), &end);
      if (v.text.empty() || *end != '\0' || !std::isfinite(d)) return false;
      *out = static_cast<long long>(std::nearbyint(d));
      return true;
    }
    default: return false;
  }
}

bool ArgBool(const Variant& v, bool* out) {
  switch (v.kind) {
    case VariantKind::Logical: *out = v.logical; return true;
    case VariantKind::Integer: *out = v.integer != 0; return true;
    case VariantKind::Real: *out = v.real != 0; return true;
    case VariantKind::Text:
      if (Is(v.text, "true")) *out = true;
      else if (Is(v.text, "false")) *out = false;
      else {
        long long n;
        if (!ArgInt(v, &n)) return false;
        *out = n != 0;
      }
      return true;
    default: return false;
  }
}

// An argument the caller left out: empty, or the mark automation gives an
// omitted one (DISP_E_PARAMNOTFOUND in a VT_ERROR).
bool Omitted(const Variant& v) {
  return v.kind == VariantKind::Empty ||
         (v.kind == VariantKind::Error && v.integer == static_cast<int32_t>(0x80020004u));
}

// Workbooks.Open(FileName, UpdateLinks, ReadOnly, Format, Password,
// WriteResPassword, IgnoreReadOnlyRecommended, Origin, Delimiter, Editable,
// Notify, Converter, AddToMru): the engine asks nothing and runs nothing, so
// it only checks that what it is given has the right kind.
bool CheckOpenArguments(const std::vector<Variant>& args, std::string* why) {
  if (args.size() > 13) return Fail(why, "Open: too many arguments");
  auto at = [&](size_t i) { return i < args.size() ? args[i] : Variant(); };
  long long n;
  bool b;
  if (!Omitted(at(1)) && (!ArgInt(at(1), &n) || n < 0 || n > 3))
    return Fail(why, "Open: UpdateLinks must be 0 to 3");
  for (size_t i : {2u, 6u, 9u, 10u, 12u})
    if (!Omitted(at(i)) && !ArgBool(at(i), &b))
      return Fail(why, "Open: argument " + std::to_string(i + 1) + " must be a logical value");
  for (size_t i : {4u, 5u})
    if (!Omitted(at(i)) && at(i).kind != VariantKind::Text) return Fail(why, "Open: a password must be a text");
  return true;
}

Variant ToVariant(CellValue&& v) {
  switch (v.kind) {
    case ValueKind::Number: return Variant::MakeReal(v.number);
    case ValueKind::Date: return Variant::MakeDate(v.number);
    case ValueKind::Text: return Variant::MakeText(FromUtf8(v.text));
    case ValueKind::Logical: return Variant::MakeLogical(v.number != 0);
    case ValueKind::Error: return Variant::MakeError(static_cast<int64_t>(v.number));
    case ValueKind::Blank: break;
  }
  return Variant();
}

std::string Trouble(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "not enough memory";
  return e.what();
}

struct AppState {
  std::vector<std::shared_ptr<WorkbookDoc>> books;  // open workbooks; the last is active
  bool visible = false;
  bool quit = false;
  bool display_alerts = true;
  bool screen_updating = true;
  int automation_security = 1;  // msoAutomationSecurityLow, the application's own default
  int blank_count = 0;
};
using State = std::shared_ptr<AppState>;

class Object : public LateBound {
 public:
  explicit Object(State s) : state_(std::move(s)) {}
  // A workbook too big for memory fails the call that met it, like any other
  // failure, instead of ending the tool.
  bool Get(const std::string& name, const std::vector<Variant>& args, Variant* result, std::string* why) override {
    return Call(name, args, result, why);
  }
  bool Call(const std::string& name, const std::vector<Variant>& args, Variant* result, std::string* why) override {
    Variant ignored;
    try {
      if (!Alive(why)) return false;
      return Read(name, args, result ? result : &ignored, why);
    } catch (const std::exception& e) {
      return Fail(why, name + ": " + Trouble(e));
    }
  }
  bool Put(const std::string& name, const std::vector<Variant>& args, const Variant& value,
           std::string* why) override {
    try {
      if (!Alive(why)) return false;
      return Write(name, args, value, why);
    } catch (const std::exception& e) {
      return Fail(why, name + ": " + Trouble(e));
    }
  }

 protected:
  // Property reads and method calls share one table: automation clients may
  // reach a property with either flag.
  virtual bool Read(const std::string& name, const std::vector<Variant>& args, Variant* result,
                    std::string* why) = 0;
  virtual bool Write(const std::string& name, const std::vector<Variant>& args, const Variant& value,
                     std::string* why) = 0;
  virtual bool Alive(std::string* why) const {
    if (state_->quit) return Fail(why, "the application has quit");
    return true;
  }
  State state_;
};

// Objects that belong to one workbook stop working once it is closed.
class BookObject : public Object {
 public:
  BookObject(State s, std::shared_ptr<WorkbookDoc> b) : Object(std::move(s)), book_(std::move(b)) {}

 protected:
  bool Alive(std::string* why) const override {
    if (!Object::Alive(why)) return false;
    if (book_->closed()) return Fail(why, "the workbook " + book_->name() + " has been closed");
    return true;
  }
  std::shared_ptr<WorkbookDoc> book_;
};

ObjectRef MakeSheet(const State& s, const std::shared_ptr<WorkbookDoc>& b, size_t index);

// SpecialCells: the cell types (xlCellTypeConstants, xlCellTypeFormulas,
// xlCellTypeLastCell) and the kinds of value (xlNumbers 1, xlTextValues 2,
// xlLogical 4, xlErrors 16; all of them when none is given).
constexpr long long kConstants = 2;
constexpr long long kFormulas = -4123;
constexpr long long kLastCell = 11;
constexpr long long kAllValues = 1 | 2 | 4 | 16;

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
  explicit AreaBuilder(std::vector<CellRect>* out) : out_(out) {}
  void Add(int row, int col) {
    if (has_run_ && row == run_.row1 && col == run_.col2 + 1) {
      ++run_.col2;
      return;
    }
    Close();
    if (row != row_) {
      above_.swap(current_);
      current_.clear();
      if (row != row_ + 1) above_.clear();
      next_above_ = 0;
      row_ = row;
    }
    run_.row1 = run_.row2 = row;
    run_.col1 = run_.col2 = col;
    has_run_ = true;
  }
  void Finish() { Close(); }

 private:
  void Close() {
    if (!has_run_) return;
    has_run_ = false;
    // The runs of the row above come in column order, as this row's do.
    while (next_above_ < above_.size() && (*out_)[above_[next_above_]].col1 < run_.col1) ++next_above_;
    if (next_above_ < above_.size()) {
      CellRect& a = (*out_)[above_[next_above_]];
      if (a.col1 == run_.col1 && a.col2 == run_.col2 && a.row2 == run_.row1 - 1) {
        a.row2 = run_.row1;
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

ObjectRef MakeAreas(const State& s, const std::shared_ptr<WorkbookDoc>& b, const std::shared_ptr<SheetDoc>& sheet,
                    std::shared_ptr<const std::vector<CellRect>> areas);
ObjectRef MakeApplication(const State& s);

class RangeObject : public BookObject {
 public:
  enum class Mode { Cells, Rows, Columns };
  RangeObject(State s, std::shared_ptr<WorkbookDoc> b, std::shared_ptr<SheetDoc> sheet, CellRect r, Mode m)
      : BookObject(std::move(s), std::move(b)), sheet_(std::move(sheet)), rect_(r), mode_(m) {}
  // A range of several areas (what SpecialCells finds): Row, Column, Rows,
  // Columns and Value are its first area's, as the application gives them.
  RangeObject(State s, std::shared_ptr<WorkbookDoc> b, std::shared_ptr<SheetDoc> sheet,
              std::shared_ptr<const std::vector<CellRect>> areas)
      : BookObject(std::move(s), std::move(b)), sheet_(std::move(sheet)), rect_(areas->front()), mode_(Mode::Cells),
        areas_(std::move(areas)) {}

  // The cells of the range that are not empty, as CountA counts them.
  long long NonEmpty() const {
    long long n = 0;
    for (const CellRect& r : areas_ ? *areas_ : std::vector<CellRect>{rect_})
      sheet_->ForEachFilledCell(r, [&n](int, int, bool, ValueKind) { ++n; });
    return n;
  }

  // Whether a call on the range would find its workbook still there.
  bool Usable(std::string* why) const { return Alive(why); }

 protected:
  bool Alive(std::string* why) const override { return BookObject::Alive(why) && book_->Refresh(why); }
  bool Read(const std::string& name, const std::vector<Variant>& args, Variant* result,
            std::string* why) override {
    if (Is(name, "Value") || Is(name, "Value2")) return ReadValue(result, why);
    if (Is(name, "Count")) {
      long long n = mode_ == Mode::Rows ? rect_.Rows() : mode_ == Mode::Columns ? rect_.Cols() : rect_.Rows() * rect_.Cols();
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
      for (const CellRect& r : *areas_) a += (a.empty() ? "" : ",") + Address(r);
      *result = Variant::MakeText(a);
      return true;
    }
    (void)args;
    return NoMember("Range", name, why);
  }

  static std::string Address(const CellRect& r) {
    std::string a = "$" + ColumnLetters(r.col1) + "$" + std::to_string(r.row1);
    if (r.Rows() > 1 || r.Cols() > 1) a += ":$" + ColumnLetters(r.col2) + "$" + std::to_string(r.row2);
    return a;
  }

  // SpecialCells(type[, value]): the cells holding constants (2) or formulas
  // (-4123) as areas, found among the stored cells, never by walking the
  // range's area; the used range's last cell (11). As in the application: an
  // error when no cell is found, and the whole used range searched when the
  // range is one cell.
  bool SpecialCells(const std::vector<Variant>& args, Variant* result, std::string* why) {
    long long type = 0, which = kAllValues;
    if (args.empty() || !ArgInt(args[0], &type)) return Fail(why, "SpecialCells: a cell type expected");
    if (args.size() > 1 && args[1].kind != VariantKind::Empty && !ArgInt(args[1], &which))
      return Fail(why, "SpecialCells: the kinds of value must be a number");
    const CellRect used = sheet_->UsedRange();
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
    if (!areas_ && rect_.Rows() == 1 && rect_.Cols() == 1) in = {used};
    auto found = std::make_shared<std::vector<CellRect>>();
    for (const CellRect& r : in) {
      AreaBuilder areas(found.get());
      sheet_->ForEachFilledCell(r, [&](int row, int col, bool formula, ValueKind kind) {
        if (formula != formulas) return;
        if (which != kAllValues && (ValueClass(kind) & which) == 0) return;
        areas.Add(row, col);
      });
      areas.Finish();
    }
    if (found->empty()) return Fail(why, "SpecialCells: No cells were found.");
    *result = Variant::MakeObject(std::make_shared<RangeObject>(state_, book_, sheet_, std::move(found)));
    return true;
  }

  bool ReadValue(Variant* result, std::string* why) {
    if (rect_.Rows() == 1 && rect_.Cols() == 1) {
      *result = ToVariant(sheet_->Value(rect_.row1, rect_.col1));
      return true;
    }
    if (rect_.Rows() * rect_.Cols() > 8 * 1024 * 1024) return Fail(why, "the range is too large to read at once");
    Variant arr = Variant::MakeArray(static_cast<int>(rect_.Rows()), static_cast<int>(rect_.Cols()));
    const CellRect r = rect_;
    sheet_->ForEachCell(r, [&](int row, int col, CellValue v) {
      arr.At(row - r.row1 + 1, col - r.col1 + 1) = ToVariant(std::move(v));
    });
    *result = std::move(arr);
    return true;
  }

  bool Write(const std::string& name, const std::vector<Variant>& args, const Variant& value,
             std::string* why) override {
    (void)args;
    // A write over several areas could stop part way; the engine takes one area at a time.
    if (areas_ && areas_->size() > 1) return Fail(why, name + ": a range of several areas cannot be written at once");
    if (Is(name, "Value") || Is(name, "Value2")) {
      CellValue v;
      switch (value.kind) {
        case VariantKind::Text:
          v.text = ToUtf8(value.text);
          v.kind = v.text.empty() ? ValueKind::Blank : ValueKind::Text;
          break;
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
        default: return Fail(why, "Value: this kind of value cannot be written to a range");
      }
      return sheet_->SetValue(rect_, v, why);
    }
    if (Is(name, "HorizontalAlignment")) {
      long long code;
      if (!ArgInt(value, &code)) return Fail(why, "HorizontalAlignment: not a number");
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

 private:
  std::shared_ptr<SheetDoc> sheet_;
  CellRect rect_;
  Mode mode_;
  std::shared_ptr<const std::vector<CellRect>> areas_;  // set for a range of several areas
};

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
      if (args.size() != 1 || !ArgInt(args[0], &n) || n < 1 || n > static_cast<long long>(areas_->size()))
        return Fail(why, "Item: subscript out of range");
      *result = Variant::MakeObject(std::make_shared<RangeObject>(
          state_, book_, sheet_, (*areas_)[static_cast<size_t>(n - 1)], RangeObject::Mode::Cells));
      return true;
    }
    return NoMember("Areas", name, why);
  }
  bool Write(const std::string& name, const std::vector<Variant>&, const Variant&, std::string* why) override {
    return NoMember("Areas", name, why);
  }

 private:
  std::shared_ptr<SheetDoc> sheet_;
  std::shared_ptr<const std::vector<CellRect>> areas_;
};

ObjectRef MakeAreas(const State& s, const std::shared_ptr<WorkbookDoc>& b, const std::shared_ptr<SheetDoc>& sheet,
                    std::shared_ptr<const std::vector<CellRect>> areas) {
  return std::make_shared<AreasObject>(s, b, sheet, std::move(areas));
}

// Worksheets, chart sheets and the other kinds of sheet.
class SheetObject : public BookObject {
 public:
  SheetObject(State s, std::shared_ptr<WorkbookDoc> b, std::shared_ptr<SheetDoc> sheet)
      : BookObject(std::move(s), std::move(b)), sheet_(std::move(sheet)) {}

 protected:
  bool Alive(std::string* why) const override { return BookObject::Alive(why) && book_->Refresh(why); }
  bool Read(const std::string& name, const std::vector<Variant>& args, Variant* result,
            std::string* why) override {
    if (Is(name, "Name")) {
      *result = Variant::MakeText(FromUtf8(sheet_->name()));
      return true;
    }
    if (Is(name, "Index")) {
      const auto& all = book_->sheets();
      for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == sheet_) *result = Variant::MakeInteger(static_cast<int64_t>(i + 1));
      return true;
    }
    const char* kind = sheet_->kind() == SheetDoc::Kind::Chart ? "Chart" : "Sheet";
    if (sheet_->kind() != SheetDoc::Kind::Worksheet) return NoMember(kind, name, why);
    if (Is(name, "UsedRange")) {
      *result = Variant::MakeObject(
          std::make_shared<RangeObject>(state_, book_, sheet_, sheet_->UsedRange(), RangeObject::Mode::Cells));
      return true;
    }
    if (Is(name, "Range")) {
      if (args.empty() || args.size() > 2) return Fail(why, "Range: one or two cell names expected");
      CellRect r;
      for (size_t i = 0; i < args.size(); ++i) {
        CellRect one;
        if (!Corner(args[i], &one, why)) return false;
        if (i == 0) {
          r = one;
        } else {
          r.row1 = std::min(r.row1, one.row1);
          r.col1 = std::min(r.col1, one.col1);
          r.row2 = std::max(r.row2, one.row2);
          r.col2 = std::max(r.col2, one.col2);
        }
      }
      *result = Variant::MakeObject(std::make_shared<RangeObject>(state_, book_, sheet_, r, RangeObject::Mode::Cells));
      return true;
    }
    if (Is(name, "Cells") && args.size() == 2) {
      long long row, col;
      if (!ArgInt(args[0], &row) || !ArgInt(args[1], &col) || row < 1 || row > xlsx::kMaxRow || col < 1 ||
          col > xlsx::kMaxCol)
        return Fail(why, "Cells: row and column out of range");
      CellRect r;
      r.row1 = r.row2 = static_cast<int>(row);
      r.col1 = r.col2 = static_cast<int>(col);
      *result = Variant::MakeObject(std::make_shared<RangeObject>(state_, book_, sheet_, r, RangeObject::Mode::Cells));
      return true;
    }
    return NoMember("Worksheet", name, why);
  }

  bool Corner(const Variant& v, CellRect* r, std::string* why) {
    if (v.kind != VariantKind::Text) return Fail(why, "Range: a cell name such as \"A1\" expected");
    std::string t = v.text;
    if (!xlsx::ParseArea(t, r)) return Fail(why, "Range: \"" + t + "\" is not a cell name");
    return true;
  }

  bool Write(const std::string& name, const std::vector<Variant>&, const Variant&, std::string* why) override {
    return NoMember(sheet_->kind() == SheetDoc::Kind::Chart ? "Chart" : "Worksheet", name, why);
  }

 private:
  std::shared_ptr<SheetDoc> sheet_;
};

ObjectRef MakeSheet(const State& s, const std::shared_ptr<WorkbookDoc>& b, size_t index) {
  return std::make_shared<SheetObject>(s, b, b->sheets()[index]);
}

class SheetsObject : public BookObject {
 public:
  using BookObject::BookObject;

 protected:
  bool Read(const std::string& name, const std::vector<Variant>& args, Variant* result,
            std::string* why) override {
    const auto& all = book_->sheets();
    if (Is(name, "Count")) {
      *result = Variant::MakeInteger(static_cast<int64_t>(all.size()));
      return true;
    }
    if (Is(name, "Item")) {
      if (args.size() != 1) return Fail(why, "Item: one index expected");
      if (args[0].kind == VariantKind::Text) {
        std::string wanted = ToUtf8(args[0].text);
        for (size_t i = 0; i < all.size(); ++i)
          if (Is(all[i]->name(), wanted.c_str())) {
            *result = Variant::MakeObject(MakeSheet(state_, book_, i));
            return true;
          }
        return Fail(why, "Item: subscript out of range (no sheet named \"" + args[0].text + "\")");
      }
      long long n;
      if (!ArgInt(args[0], &n)) return Fail(why, "Item: index must be a number or a sheet name");
      if (n < 1 || n > static_cast<long long>(all.size()))
        return Fail(why, "Item: subscript out of range (" + std::to_string(n) + ")");
      *result = Variant::MakeObject(MakeSheet(state_, book_, static_cast<size_t>(n - 1)));
      return true;
    }
    return NoMember("Sheets", name, why);
  }
  bool Write(const std::string& name, const std::vector<Variant>&, const Variant&, std::string* why) override {
    return NoMember("Sheets", name, why);
  }
};

void Forget(AppState* s, const std::shared_ptr<WorkbookDoc>& b) {
  for (size_t i = 0; i < s->books.size(); ++i)
    if (s->books[i] == b) {
      s->books.erase(s->books.begin() + static_cast<long>(i));
      return;
    }
}

class WorkbookObject : public BookObject {
 public:
  using BookObject::BookObject;

 protected:
  bool Read(const std::string& name, const std::vector<Variant>& args, Variant* result,
            std::string* why) override {
    if (Is(name, "Sheets") || Is(name, "Worksheets")) {
      *result = Variant::MakeObject(std::make_shared<SheetsObject>(state_, book_));
      return true;
    }
    if (Is(name, "Save")) return book_->Save(why);
    if (Is(name, "Close")) {
      bool save = false;
      if (!args.empty() && args[0].kind != VariantKind::Empty && !ArgBool(args[0], &save))
        return Fail(why, "Close: SaveChanges must be a logical value");
      if (save && !book_->Save(why)) return false;
      book_->Close();
      Forget(state_.get(), book_);
      return true;
    }
    if (Is(name, "Saved")) {
      *result = Variant::MakeLogical(!book_->dirty());
      return true;
    }
    if (Is(name, "Name")) {
      *result = Variant::MakeText(book_->name());
      return true;
    }
    if (Is(name, "FullName")) {
      *result = Variant::MakeText(book_->path().empty() ? book_->name() : book_->path());
      return true;
    }
    if (Is(name, "Activate")) {
      Forget(state_.get(), book_);
      state_->books.push_back(book_);
      return true;
    }
    return NoMember("Workbook", name, why);
  }
  bool Write(const std::string& name, const std::vector<Variant>&, const Variant&, std::string* why) override {
    return NoMember("Workbook", name, why);
  }
};

class WorkbooksObject : public Object {
 public:
  using Object::Object;

 protected:
  bool Read(const std::string& name, const std::vector<Variant>& args, Variant* result,
            std::string* why) override {
    if (Is(name, "Count")) {
      *result = Variant::MakeInteger(static_cast<int64_t>(state_->books.size()));
      return true;
    }
    if (Is(name, "Add")) {
      auto book = engine::NewBlankBook("Book" + std::to_string(++state_->blank_count));
      state_->books.push_back(book);
      *result = Variant::MakeObject(std::make_shared<WorkbookObject>(state_, book));
      return true;
    }
    if (Is(name, "Open")) {
      if (args.empty() || args[0].kind != VariantKind::Text || args[0].text.empty())
        return Fail(why, "Open: a file name expected");
      if (!CheckOpenArguments(args, why)) return false;
      auto book = engine::OpenBook(args[0].text, why);
      if (!book) return false;
      state_->books.push_back(book);
      *result = Variant::MakeObject(std::make_shared<WorkbookObject>(state_, book));
      return true;
    }
    if (Is(name, "Close")) {
      for (auto& b : state_->books) b->Close();
      state_->books.clear();
      return true;
    }
    if (Is(name, "Item")) {
      long long n;
      if (args.size() != 1 || !ArgInt(args[0], &n) || n < 1 || n > static_cast<long long>(state_->books.size()))
        return Fail(why, "Item: subscript out of range");
      *result = Variant::MakeObject(std::make_shared<WorkbookObject>(state_, state_->books[static_cast<size_t>(n - 1)]));
      return true;
    }
    return NoMember("Workbooks", name, why);
  }
  bool Write(const std::string& name, const std::vector<Variant>&, const Variant&, std::string* why) override {
    return NoMember("Workbooks", name, why);
  }
};

// Application.WorksheetFunction: CountA alone, over ranges of this
// application and plain values.
class WorksheetFunctionObject : public Object {
 public:
  using Object::Object;

 protected:
  bool Read(const std::string& name, const std::vector<Variant>& args, Variant* result,
            std::string* why) override {
    if (!Is(name, "CountA")) return NoMember("WorksheetFunction", name, why);
    long long n = 0;
    for (const Variant& a : args) {
      if (a.kind == VariantKind::Object) {
        auto* range = dynamic_cast<RangeObject*>(a.object.get());
        if (range == nullptr) return Fail(why, "CountA: only ranges and values can be counted");
        std::string dead;
        if (!range->Usable(&dead)) return Fail(why, "CountA: " + dead);
        n += range->NonEmpty();
      } else if (a.kind != VariantKind::Empty) {
        ++n;
      }
    }
    *result = Variant::MakeReal(static_cast<double>(n));
    return true;
  }
  bool Write(const std::string& name, const std::vector<Variant>&, const Variant&, std::string* why) override {
    return NoMember("WorksheetFunction", name, why);
  }
};

class WindowObject : public Object {
 public:
  using Object::Object;

 protected:
  bool Read(const std::string& name, const std::vector<Variant>&, Variant*, std::string* why) override {
    if (Is(name, "Activate")) return true;
    return NoMember("Window", name, why);
  }
  bool Write(const std::string& name, const std::vector<Variant>&, const Variant&, std::string* why) override {
    return NoMember("Window", name, why);
  }
};

class ApplicationObject : public Object {
 public:
  using Object::Object;

 protected:
  bool Read(const std::string& name, const std::vector<Variant>& args, Variant* result,
            std::string* why) override {
    if (Is(name, "Workbooks")) {
      *result = Variant::MakeObject(std::make_shared<WorkbooksObject>(state_));
      return true;
    }
    if (Is(name, "Sheets") || Is(name, "Worksheets")) {
      if (state_->books.empty()) return Fail(why, "Sheets: no workbook is open");
      *result = Variant::MakeObject(std::make_shared<SheetsObject>(state_, state_->books.back()));
      return true;
    }
    if (Is(name, "ActiveWorkbook")) {
      *result = state_->books.empty()
                    ? Variant::MakeObject(nullptr)
                    : Variant::MakeObject(std::make_shared<WorkbookObject>(state_, state_->books.back()));
      return true;
    }
    if (Is(name, "WorksheetFunction")) {
      *result = Variant::MakeObject(std::make_shared<WorksheetFunctionObject>(state_));
      return true;
    }
    if (Is(name, "ActiveWindow")) {
      // Nothing when no workbook is open, as the application gives.
      *result = state_->books.empty() ? Variant::MakeObject(nullptr)
                                      : Variant::MakeObject(std::make_shared<WindowObject>(state_));
      return true;
    }
    if (Is(name, "Visible")) {
      *result = Variant::MakeLogical(state_->visible);
      return true;
    }
    if (Is(name, "DisplayAlerts")) {
      *result = Variant::MakeLogical(state_->display_alerts);
      return true;
    }
    if (Is(name, "ScreenUpdating")) {
      *result = Variant::MakeLogical(state_->screen_updating);
      return true;
    }
    if (Is(name, "AutomationSecurity")) {
      *result = Variant::MakeInteger(state_->automation_security);
      return true;
    }
    if (Is(name, "SendKeys")) {
      if (args.empty() || args[0].kind != VariantKind::Text) return Fail(why, "SendKeys: keys expected");
      const std::string& keys = args[0].text;
      // Ctrl+S saves the active workbook; other keys have nothing to act on.
      if ((keys.find("^s") != std::string::npos || keys.find("^S") != std::string::npos) && !state_->books.empty())
        return state_->books.back()->Save(why);
      return true;
    }
    if (Is(name, "Quit")) {
      for (auto& b : state_->books) b->Close();
      state_->books.clear();
      state_->quit = true;
      return true;
    }
    return NoMember("Application", name, why);
  }

  bool Write(const std::string& name, const std::vector<Variant>&, const Variant& value, std::string* why) override {
    bool on;
    if (Is(name, "Visible") || Is(name, "DisplayAlerts") || Is(name, "ScreenUpdating")) {
      if (!ArgBool(value, &on)) return Fail(why, name + ": not a logical value");
      (Is(name, "Visible") ? state_->visible : Is(name, "DisplayAlerts") ? state_->display_alerts
                                                                          : state_->screen_updating) = on;
      return true;
    }
    if (Is(name, "AutomationSecurity")) {
      long long n;
      if (!ArgInt(value, &n) || n < 1 || n > 3) return Fail(why, name + ": must be 1, 2 or 3");
      state_->automation_security = static_cast<int>(n);
      return true;
    }
    return NoMember("Application", name, why);
  }
};

ObjectRef MakeApplication(const State& s) { return std::make_shared<ApplicationObject>(s); }

}  // namespace

ObjectRef CreateBuiltinApplication() {
  static const bool tuned = (xlsx::KeepFreedMemory(), true);
  (void)tuned;
  return std::make_shared<ApplicationObject>(std::make_shared<AppState>());
}
