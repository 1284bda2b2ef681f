#pragma once
// A stand-in spreadsheet application for tests: the object model the
// component uses (Application, Workbooks, Workbook, Sheets, Worksheet, Range),
// in memory, recording every late-bound call so that tests can check what was
// asked and count the round trips a real server would make.

#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "spreadsheet/component/application_object.h"
#include "spreadsheet/automation/late_bound.h"
#include "spreadsheet/automation/variant.h"

namespace fake {

struct CellFormat {
  int alignment = 0;
  int shrink = 0;
};

struct SheetData {
  std::string name;
  bool chart = false;
  std::map<std::pair<int, int>, Variant> cells;  // (row, column)
  std::map<std::pair<int, int>, CellFormat> formats;
  std::set<std::pair<int, int>> formulas;  // cells whose value a formula gives
  // Cells whose value write the application refuses, with what it says
  // (inside a pivot table report, an array formula...).
  std::map<std::pair<int, int>, std::string> refused;
  // Why reading the used range fails, when it does (cells that cannot be read).
  std::string used_range_fails;

  void Set(int row, int column, Variant v) { cells[{row, column}] = std::move(v); }
  void SetText(int row, int column, const std::string& t) { Set(row, column, Variant::MakeText(t)); }
  std::string Text(int row, int column) const {
    auto it = cells.find({row, column});
    if (it == cells.end()) return std::string();
    return it->second.kind == VariantKind::Text ? it->second.text : std::string("<non-text>");
  }
  // Bounding box of the cells with a value or a format; A1 alone when none.
  void UsedBox(int* r1, int* c1, int* r2, int* c2) const {
    bool any = false;
    auto take = [&](const std::pair<int, int>& at) {
      if (!any) { *r1 = *r2 = at.first; *c1 = *c2 = at.second; any = true; return; }
      *r1 = std::min(*r1, at.first); *r2 = std::max(*r2, at.first);
      *c1 = std::min(*c1, at.second); *c2 = std::max(*c2, at.second);
    };
    for (const auto& c : cells) if (!c.second.IsEmpty()) take(c.first);
    for (const auto& f : formats) take(f.first);
    if (!any) *r1 = *c1 = *r2 = *c2 = 1;
  }
};

struct FileData {
  std::vector<SheetData> sheets;
  bool open_fails = false;
  std::string open_reason = "file is damaged";
  bool save_fails = false;
  bool value_put_fails = false;
  bool format_put_fails = false;  // alignment and shrink-to-fit writes fail
  int saves = 0;
  int opens = 0;
};

struct World {
  std::vector<std::string> log;           // "Kind.Member" of every call, in order
  std::vector<std::string> puts;          // "Kind.Member=value" of every property write
  std::map<std::string, FileData> files;  // by path
  int apps_created = 0;
  int apps_quit = 0;
  bool count_fails = false;  // "Count" of rows/columns fails
  std::string refused_setting;  // an application property whose write fails
  bool special_cells_fail = false;  // SpecialCells refused for every kind, as on a sheet it will not search
  bool value_read_fails = false;    // reading Value of a range of more than one cell fails
  int value_read_fails_sheet = 0;   // ... on this sheet alone (1-based), when set
  long long largest_read = 0;       // the most cells whose values one call read
  bool count_a_fails = false;       // WorksheetFunction.CountA refused
  bool range_fails = false;  // a sheet's "Range" gives no range
  std::vector<std::string> sendkeys;

  size_t Calls() const { return log.size(); }
  size_t CallsOf(const std::string& entry) const {
    return static_cast<size_t>(std::count(log.begin(), log.end(), entry));
  }
};

// One open workbook: a working copy of the file's sheets; Save writes it back.
struct Book {
  std::string path;  // empty for the blank workbook
  std::vector<SheetData> sheets;
  bool alive = true;
};

inline std::string ArgText(const Variant& v) {
  if (v.kind == VariantKind::Text) return v.text;
  if (v.kind == VariantKind::Integer) return std::to_string(v.integer);
  if (v.kind == VariantKind::Logical) return v.logical ? "true" : "false";
  return "?";
}

inline bool ParseA1(const std::string& s, int* row, int* column) {
  size_t i = 0;
  int c = 0, r = 0;
  while (i < s.size() && s[i] >= 'A' && s[i] <= 'Z') c = c * 26 + (s[i++] - 'A' + 1);
  if (c == 0 || i == s.size()) return false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') r = r * 10 + (s[i++] - '0');
  if (i != s.size() || r == 0) return false;
  *row = r;
  *column = c;
  return true;
}

class Object : public LateBound {
 public:
  Object(World* world, std::string kind) : world_(world), kind_(std::move(kind)) {}
  bool Get(const std::string& name, const std::vector<Variant>& args, Variant* result, std::string* why) override {
    world_->log.push_back(kind_ + "." + name);
    if (!Alive()) return Fail(why, "object is gone");
    return DoGet(name, args, result, why);
  }
  bool Put(const std::string& name, const std::vector<Variant>& args, const Variant& value,
           std::string* why) override {
    world_->log.push_back(kind_ + "." + name);
    world_->puts.push_back(kind_ + "." + name + "=" + ArgText(value));
    if (!Alive()) return Fail(why, "object is gone");
    return DoPut(name, args, value, why);
  }
  bool Call(const std::string& name, const std::vector<Variant>& args, Variant* result, std::string* why) override {
    world_->log.push_back(kind_ + "." + name);
    if (!Alive()) return Fail(why, "object is gone");
    Variant ignored;
    return DoCall(name, args, result != nullptr ? result : &ignored, why);
  }

 protected:
  static bool Fail(std::string* why, const std::string& text) {
    if (why != nullptr) *why = text;
    return false;
  }
  static bool Unknown(std::string* why, const std::string& name) { return Fail(why, "no member " + name); }
  virtual bool Alive() const { return true; }
  virtual bool DoGet(const std::string& name, const std::vector<Variant>&, Variant*, std::string* why) {
    return Unknown(why, name);
  }
  virtual bool DoPut(const std::string& name, const std::vector<Variant>&, const Variant&, std::string* why) {
    return Unknown(why, name);
  }
  virtual bool DoCall(const std::string& name, const std::vector<Variant>&, Variant*, std::string* why) {
    return Unknown(why, name);
  }
  World* world_;
  std::string kind_;
};

class BookObject : public Object {
 public:
  BookObject(World* w, std::string kind, std::shared_ptr<Book> book) : Object(w, std::move(kind)), book_(std::move(book)) {}

 protected:
  bool Alive() const override { return book_->alive; }
  std::shared_ptr<Book> book_;
};

class Count : public Object {
 public:
  Count(World* w, int n) : Object(w, "Lines"), n_(n) {}

 protected:
  bool DoGet(const std::string& name, const std::vector<Variant>&, Variant* r, std::string* why) override {
    if (name != "Count") return Unknown(why, name);
    if (world_->count_fails) return Fail(why, "count refused");
    *r = Variant::MakeInteger(n_);
    return true;
  }
  int n_;
};

// One rectangle of cells.
struct Box {
  int r1, c1, r2, c2;
};

class Range;
inline ObjectRef NewAreaList(World* w, std::shared_ptr<Book> b, int sheet, std::vector<Box> areas);
inline ObjectRef NewFunctions(World* w);

class Range : public BookObject {
 public:
  Range(World* w, std::shared_ptr<Book> b, int sheet, int r1, int c1, int r2, int c2)
      : BookObject(w, "Range", std::move(b)), sheet_(sheet), r1_(r1), c1_(c1), r2_(r2), c2_(c2) {}
  // A range of several areas; its own corners are the first area's, as the
  // application reads Row, Column and Value of such a range from that one.
  Range(World* w, std::shared_ptr<Book> b, int sheet, std::vector<Box> areas)
      : Range(w, std::move(b), sheet, areas[0].r1, areas[0].c1, areas[0].r2, areas[0].c2) {
    areas_ = std::move(areas);
  }

 protected:
  SheetData& Sheet() { return book_->sheets[static_cast<size_t>(sheet_)]; }
  bool DoGet(const std::string& name, const std::vector<Variant>&, Variant* r, std::string* why) override {
    if (name == "Address") {
      std::string a;
      for (const Box& box : Areas()) a += (a.empty() ? "" : ",") + AddressOf(box);
      *r = Variant::MakeText(a);
      return true;
    }
    if (name == "Areas") {
      *r = Variant::MakeObject(NewAreaList(world_, book_, sheet_, Areas()));
      return true;
    }
    if (name == "Application") {  // only as far as WorksheetFunction.CountA
      *r = Variant::MakeObject(NewFunctions(world_));
      return true;
    }
    if (name == "Row") { *r = Variant::MakeInteger(r1_); return true; }
    if (name == "Column") { *r = Variant::MakeInteger(c1_); return true; }
    if (name == "Rows") { *r = Variant::MakeObject(std::make_shared<Count>(world_, r2_ - r1_ + 1)); return true; }
    if (name == "Columns") { *r = Variant::MakeObject(std::make_shared<Count>(world_, c2_ - c1_ + 1)); return true; }
    if (name == "Value") {
      if (r1_ == r2_ && c1_ == c2_) {
        auto it = Sheet().cells.find({r1_, c1_});
        *r = it == Sheet().cells.end() ? Variant() : it->second;
        return true;
      }
      int failing = world_->value_read_fails_sheet;
      if (world_->value_read_fails && (failing == 0 || failing == sheet_ + 1)) return Fail(why, "not enough memory");
      world_->largest_read = std::max(world_->largest_read, static_cast<long long>(r2_ - r1_ + 1) * (c2_ - c1_ + 1));
      Variant a = Variant::MakeArray(r2_ - r1_ + 1, c2_ - c1_ + 1);
      for (const auto& c : Sheet().cells) {
        int r = c.first.first, col = c.first.second;
        if (r >= r1_ && r <= r2_ && col >= c1_ && col <= c2_) a.At(r - r1_ + 1, col - c1_ + 1) = c.second;
      }
      *r = a;
      return true;
    }
    return Unknown(why, name);
  }
  bool DoPut(const std::string& name, const std::vector<Variant>&, const Variant& v, std::string* why) override {
    for (int r = r1_; r <= r2_; ++r)
      for (int c = c1_; c <= c2_; ++c) {
        if (name == "Value") {
          if (world_->files[book_->path].value_put_fails) return Fail(why, "cell is locked");
          auto refused = Sheet().refused.find({r, c});
          if (refused != Sheet().refused.end()) return Fail(why, refused->second);
          if (v.kind == VariantKind::Text && v.text.empty()) Sheet().cells.erase({r, c});
          else Sheet().cells[{r, c}] = v;
        } else if ((name == "HorizontalAlignment" || name == "ShrinkToFit") &&
                   world_->files[book_->path].format_put_fails) {
          return Fail(why, "the format is locked");
        } else if (name == "HorizontalAlignment") {
          Sheet().formats[{r, c}].alignment = static_cast<int>(v.integer);
        } else if (name == "ShrinkToFit") {
          Sheet().formats[{r, c}].shrink = static_cast<int>(v.integer);
        } else {
          return Unknown(why, name);
        }
      }
    return true;
  }
  // SpecialCells(type): the cells holding constants (2) or formulas (-4123)
  // as areas, or the used range's last cell (11); an error when there are
  // none, and over the whole used range when asked of one cell, as the
  // application does.
  bool DoCall(const std::string& name, const std::vector<Variant>& args, Variant* r, std::string* why) override {
    if (name != "SpecialCells" || args.empty() || args[0].kind != VariantKind::Integer) return Unknown(why, name);
    if (world_->special_cells_fail) return Fail(why, "SpecialCells method of Range class failed");
    Box in{r1_, c1_, r2_, c2_};
    if (r1_ == r2_ && c1_ == c2_) Sheet().UsedBox(&in.r1, &in.c1, &in.r2, &in.c2);
    int64_t type = args[0].integer;
    if (type == 11) {
      int u1, v1, u2, v2;
      Sheet().UsedBox(&u1, &v1, &u2, &v2);
      *r = Variant::MakeObject(std::make_shared<Range>(world_, book_, sheet_, u2, v2, u2, v2));
      return true;
    }
    if (type != 2 && type != -4123) return Fail(why, "unknown cell type");
    std::vector<Box> found;
    std::vector<size_t> open, next;  // areas reaching the row before, and this row
    int row = 0;
    Box run{0, 0, 0, -1};
    auto close_run = [&] {
      if (run.c2 < run.c1) return;
      bool merged = false;
      for (size_t i : open) {
        Box& o = found[i];
        if (o.r2 == run.r1 - 1 && o.c1 == run.c1 && o.c2 == run.c2) {
          o.r2 = run.r1;
          next.push_back(i);
          merged = true;
          break;
        }
      }
      if (!merged) {
        found.push_back(run);
        next.push_back(found.size() - 1);
      }
      run = Box{0, 0, 0, -1};
    };
    for (const auto& c : Sheet().cells) {
      int cr = c.first.first, cc = c.first.second;
      if (c.second.IsEmpty() || cr < in.r1 || cr > in.r2 || cc < in.c1 || cc > in.c2) continue;
      if ((Sheet().formulas.count(c.first) != 0) != (type == -4123)) continue;
      if (cr != row) {
        close_run();
        open.swap(next);
        next.clear();
        if (cr != row + 1) open.clear();
        row = cr;
      }
      if (run.c2 >= run.c1 && cc == run.c2 + 1) {
        run.c2 = cc;
      } else {
        close_run();
        run = Box{cr, cc, cr, cc};
      }
    }
    close_run();
    if (found.empty()) return Fail(why, "No cells were found.");
    *r = Variant::MakeObject(std::make_shared<Range>(world_, book_, sheet_, found));
    return true;
  }
  std::vector<Box> Areas() const { return areas_.empty() ? std::vector<Box>{Box{r1_, c1_, r2_, c2_}} : areas_; }

 public:
  // The range's cells holding a value, as CountA counts them.
  long long NonEmpty() {
    long long n = 0;
    for (const Box& b : Areas())
      for (const auto& c : Sheet().cells)
        n += !c.second.IsEmpty() && c.first.first >= b.r1 && c.first.first <= b.r2 && c.first.second >= b.c1 &&
             c.first.second <= b.c2;
    return n;
  }

 protected:
  static std::string AddressOf(const Box& b) {
    auto column = [](int c) {
      std::string letters;
      for (; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
      return letters;
    };
    // Areas across the sheet's width or height are written as whole rows or columns.
    if (b.c1 == 1 && b.c2 == 16384) return "$" + std::to_string(b.r1) + ":$" + std::to_string(b.r2);
    if (b.r1 == 1 && b.r2 == 1048576) return "$" + column(b.c1) + ":$" + column(b.c2);
    std::string a = "$" + column(b.c1) + "$" + std::to_string(b.r1);
    if (b.r1 != b.r2 || b.c1 != b.c2) a += ":$" + column(b.c2) + "$" + std::to_string(b.r2);
    return a;
  }
  int sheet_, r1_, c1_, r2_, c2_;
  std::vector<Box> areas_;
};

class AreaList : public BookObject {
 public:
  AreaList(World* w, std::shared_ptr<Book> b, int sheet, std::vector<Box> areas)
      : BookObject(w, "Areas", std::move(b)), sheet_(sheet), areas_(std::move(areas)) {}

 protected:
  bool DoGet(const std::string& name, const std::vector<Variant>& args, Variant* r, std::string* why) override {
    if (name == "Count") { *r = Variant::MakeInteger(static_cast<int64_t>(areas_.size())); return true; }
    if (name == "Item" && args.size() == 1 && args[0].kind == VariantKind::Integer && args[0].integer >= 1 &&
        args[0].integer <= static_cast<int64_t>(areas_.size())) {
      const Box& a = areas_[static_cast<size_t>(args[0].integer - 1)];
      *r = Variant::MakeObject(std::make_shared<Range>(world_, book_, sheet_, a.r1, a.c1, a.r2, a.c2));
      return true;
    }
    return Unknown(why, name);
  }
  int sheet_;
  std::vector<Box> areas_;
};

inline ObjectRef NewAreaList(World* w, std::shared_ptr<Book> b, int sheet, std::vector<Box> areas) {
  return std::make_shared<AreaList>(w, std::move(b), sheet, std::move(areas));
}

// Application and its WorksheetFunction at once, with CountA over ranges.
class Functions : public Object {
 public:
  explicit Functions(World* w) : Object(w, "Functions") {}

 protected:
  bool DoGet(const std::string& name, const std::vector<Variant>&, Variant* r, std::string* why) override {
    if (name != "WorksheetFunction") return Unknown(why, name);
    *r = Variant::MakeObject(std::make_shared<Functions>(world_));
    return true;
  }
  bool DoCall(const std::string& name, const std::vector<Variant>& args, Variant* r, std::string* why) override {
    if (name != "CountA") return Unknown(why, name);
    if (world_->count_a_fails) return Fail(why, "CountA refused");
    long long n = 0;
    for (const Variant& a : args) {
      auto* range = dynamic_cast<Range*>(a.object.get());
      if (range == nullptr) return Fail(why, "CountA: not a range");
      n += range->NonEmpty();
    }
    *r = Variant::MakeReal(static_cast<double>(n));
    return true;
  }
};

inline ObjectRef NewFunctions(World* w) { return std::make_shared<Functions>(w); }


class Worksheet : public BookObject {
 public:
  Worksheet(World* w, std::shared_ptr<Book> b, int index) : BookObject(w, "Worksheet", std::move(b)), index_(index) {}

 protected:
  SheetData& Sheet() { return book_->sheets[static_cast<size_t>(index_)]; }
  bool DoGet(const std::string& name, const std::vector<Variant>& args, Variant* r, std::string* why) override {
    if (name == "Index") { *r = Variant::MakeInteger(index_ + 1); return true; }
    if (name == "Name") { *r = Variant::MakeText(Sheet().name); return true; }
    if (Sheet().chart) return Unknown(why, name);
    if (name == "UsedRange") {
      if (!Sheet().used_range_fails.empty()) return Fail(why, Sheet().used_range_fails);
      int r1, c1, r2, c2;
      Sheet().UsedBox(&r1, &c1, &r2, &c2);
      *r = Variant::MakeObject(std::make_shared<Range>(world_, book_, index_, r1, c1, r2, c2));
      return true;
    }
    if (name == "Range" && !args.empty()) {
      if (world_->range_fails) return Fail(why, "the server is busy");
      int r1, c1, r2, c2;
      if (!ParseA1(ArgText(args[0]), &r1, &c1)) return Fail(why, "bad range");
      r2 = r1;
      c2 = c1;
      if (args.size() > 1 && !ParseA1(ArgText(args[1]), &r2, &c2)) return Fail(why, "bad range");
      *r = Variant::MakeObject(std::make_shared<Range>(world_, book_, index_, std::min(r1, r2), std::min(c1, c2),
                                                       std::max(r1, r2), std::max(c1, c2)));
      return true;
    }
    return Unknown(why, name);
  }
  int index_;
};

class Sheets : public BookObject {
 public:
  Sheets(World* w, std::shared_ptr<Book> b) : BookObject(w, "Sheets", std::move(b)) {}

 protected:
  bool DoGet(const std::string& name, const std::vector<Variant>& args, Variant* r, std::string* why) override {
    if (name == "Count") { *r = Variant::MakeInteger(static_cast<int64_t>(book_->sheets.size())); return true; }
    if (name == "Item" && args.size() == 1 && args[0].kind == VariantKind::Integer) {
      int64_t n = args[0].integer;
      if (n < 1 || n > static_cast<int64_t>(book_->sheets.size())) return Fail(why, "no such sheet");
      *r = Variant::MakeObject(std::make_shared<Worksheet>(world_, book_, static_cast<int>(n - 1)));
      return true;
    }
    return Unknown(why, name);
  }
};

class Workbook : public BookObject {
 public:
  Workbook(World* w, std::shared_ptr<Book> b) : BookObject(w, "Workbook", std::move(b)) {}

 protected:
  bool DoGet(const std::string& name, const std::vector<Variant>&, Variant* r, std::string* why) override {
    if (name == "Sheets") { *r = Variant::MakeObject(std::make_shared<Sheets>(world_, book_)); return true; }
    return Unknown(why, name);
  }
  bool DoCall(const std::string& name, const std::vector<Variant>&, Variant*, std::string* why) override {
    if (name == "Save") {
      FileData& f = world_->files[book_->path];
      if (f.save_fails) return Fail(why, "disk is full");
      f.sheets = book_->sheets;
      ++f.saves;
      return true;
    }
    if (name == "Close") { book_->alive = false; return true; }
    return Unknown(why, name);
  }
};

class App;

class Workbooks : public Object {
 public:
  Workbooks(World* w, std::vector<std::shared_ptr<Book>>* open) : Object(w, "Workbooks"), open_(open) {}

 protected:
  bool DoGet(const std::string& name, const std::vector<Variant>& args, Variant* r, std::string* why) override {
    // The open workbooks are those not closed yet.
    std::vector<std::shared_ptr<Book>> alive;
    for (const auto& b : *open_)
      if (b->alive) alive.push_back(b);
    if (name == "Count") { *r = Variant::MakeInteger(static_cast<int64_t>(alive.size())); return true; }
    if (name == "Item" && args.size() == 1 && args[0].kind == VariantKind::Integer && args[0].integer >= 1 &&
        args[0].integer <= static_cast<int64_t>(alive.size())) {
      *r = Variant::MakeObject(std::make_shared<Workbook>(world_, alive[static_cast<size_t>(args[0].integer - 1)]));
      return true;
    }
    return Unknown(why, name);
  }
  bool DoCall(const std::string& name, const std::vector<Variant>& args, Variant* r, std::string* why) override {
    if (name == "Add") {
      auto book = std::make_shared<Book>();
      book->sheets.resize(1);
      book->sheets[0].name = "Sheet1";
      open_->push_back(book);
      *r = Variant::MakeObject(std::make_shared<Workbook>(world_, book));
      return true;
    }
    if (name == "Open" && !args.empty()) {
      auto it = world_->files.find(ArgText(args[0]));
      if (it == world_->files.end()) return Fail(why, "file not found");
      if (it->second.open_fails) return Fail(why, it->second.open_reason);
      ++it->second.opens;
      auto book = std::make_shared<Book>();
      book->path = it->first;
      book->sheets = it->second.sheets;
      open_->push_back(book);
      *r = Variant::MakeObject(std::make_shared<Workbook>(world_, book));
      return true;
    }
    if (name == "Close") {
      for (auto& b : *open_) b->alive = false;
      open_->clear();
      return true;
    }
    return Unknown(why, name);
  }
  std::vector<std::shared_ptr<Book>>* open_;
};

class Window : public Object {
 public:
  explicit Window(World* w) : Object(w, "Window") {}

 protected:
  bool DoCall(const std::string& name, const std::vector<Variant>&, Variant*, std::string* why) override {
    return name == "Activate" ? true : Unknown(why, name);
  }
};

class App : public Object {
 public:
  explicit App(World* w) : Object(w, "Application") { ++w->apps_created; }

 protected:
  bool DoGet(const std::string& name, const std::vector<Variant>&, Variant* r, std::string* why) override {
    if (name == "Workbooks") { *r = Variant::MakeObject(std::make_shared<Workbooks>(world_, &open_)); return true; }
    if (name == "Sheets") {
      if (open_.empty()) return Fail(why, "no active workbook");
      *r = Variant::MakeObject(std::make_shared<Sheets>(world_, open_.back()));
      return true;
    }
    if (name == "ActiveWindow") {
      if (open_.empty()) return Fail(why, "no window");
      *r = Variant::MakeObject(std::make_shared<Window>(world_));
      return true;
    }
    return Unknown(why, name);
  }
  bool DoPut(const std::string& name, const std::vector<Variant>&, const Variant&, std::string* why) override {
    if (name == world_->refused_setting) return Fail(why, "refused");
    return name == "Visible" || name == "DisplayAlerts" || name == "AutomationSecurity" ? true : Unknown(why, name);
  }
  bool DoCall(const std::string& name, const std::vector<Variant>& args, Variant*, std::string* why) override {
    if (name == "Quit") { ++world_->apps_quit; return true; }
    if (name == "SendKeys") { world_->sendkeys.push_back(args.empty() ? "" : ArgText(args[0])); return true; }
    return Unknown(why, name);
  }
  std::vector<std::shared_ptr<Book>> open_;
};

inline ObjectRef NewApp(World* w) { return std::make_shared<App>(w); }

// Has the component create fake applications over w; none, with the reason
// given, while *unavailable is true.
inline void UseFakeApplications(World* w, const bool* unavailable, std::string reason) {
  SetApplicationFactory([w, unavailable, reason](std::string* why) {
    if (*unavailable) {
      *why = reason;
      return ObjectRef();
    }
    return NewApp(w);
  });
}

}  // namespace fake
