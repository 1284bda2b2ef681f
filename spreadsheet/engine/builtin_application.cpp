#include "spreadsheet/engine/builtin_application.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "spreadsheet/engine/builtin_objects.h"

namespace builtin {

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
      const CellRect used = sheet_->UsedRange();
      if (sheet_->ReadFailed(why)) return false;
      *result = Variant::MakeObject(std::make_shared<RangeObject>(state_, book_, sheet_, used, RangeObject::Mode::Cells));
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

}  // namespace builtin

ObjectRef CreateBuiltinApplication() {
  static const bool tuned = (xlsx::KeepFreedMemory(), true);
  (void)tuned;
  return builtin::MakeApplication(std::make_shared<builtin::AppState>());
}
