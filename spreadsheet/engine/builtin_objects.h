#pragma once
// The objects of the built-in engine's application, shared by the files that
// define them: the argument helpers, the application's state, the base
// objects and the range. Internal to the engine.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "spreadsheet/core/alignment.h"
#include "spreadsheet/core/book.h"
#include "spreadsheet/automation/late_bound.h"
#include "files/allocator.h"
#include "spreadsheet/core/cell_ref.h"
#include "text/ascii.h"
#include "text/column_letters.h"
#include "text/encoding.h"

namespace builtin {

// Workbooks of every format the engine reads, through one interface.
using engine::CellValue;
using engine::ValueKind;
using xlsx::CellRect;
using SheetDoc = engine::Sheet;
using WorkbookDoc = engine::Book;

// Member names are matched without regard to case, as automation does.
inline bool Is(const std::string& a, const char* b) { return EqualsIgnoreAsciiCase(a, b); }

inline bool Fail(std::string* why, const std::string& reason) {
  if (why) *why = reason;
  return false;
}

inline bool NoMember(const char* object, const std::string& name, std::string* why) {
  return Fail(why, std::string("member not found: the ") + object + " object has no member \"" + name + "\"");
}

inline bool ArgInt(const Variant& v, long long* out) {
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

inline bool ArgBool(const Variant& v, bool* out) {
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
inline bool Omitted(const Variant& v) {
  return v.kind == VariantKind::Empty ||
         (v.kind == VariantKind::Error && v.integer == static_cast<int32_t>(0x80020004u));
}

// Workbooks.Open(FileName, UpdateLinks, ReadOnly, Format, Password,
// WriteResPassword, IgnoreReadOnlyRecommended, Origin, Delimiter, Editable,
// Notify, Converter, AddToMru): the engine asks nothing and runs nothing, so
// it only checks that what it is given has the right kind.
inline bool CheckOpenArguments(const std::vector<Variant>& args, std::string* why) {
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

inline Variant ToVariant(CellValue&& v) {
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

inline std::string Trouble(const std::exception& e) {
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
            std::string* why) override;

  static std::string Address(const CellRect& r);

  // SpecialCells(type[, value]): the cells holding constants (2) or formulas
  // (-4123) as areas, found among the stored cells, never by walking the
  // range's area; the used range's last cell (11). As in the application: an
  // error when no cell is found, and the whole used range searched when the
  // range is one cell.
  bool SpecialCells(const std::vector<Variant>& args, Variant* result, std::string* why);

  bool ReadValue(Variant* result, std::string* why);

  bool Write(const std::string& name, const std::vector<Variant>& args, const Variant& value,
             std::string* why) override;

 private:
  std::shared_ptr<SheetDoc> sheet_;
  CellRect rect_;
  Mode mode_;
  std::shared_ptr<const std::vector<CellRect>> areas_;  // set for a range of several areas
};

}  // namespace builtin
