#include "spreadsheet/excel_component.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <queue>

#include "spreadsheet/application_source.h"
#include "spreadsheet/value_text.h"
#include "spreadsheet/xlsx/cell_ref.h"
#include "text/text.h"

ExcelApp Excel程序1;
ExcelWorkbooks Excel工作簿1;

namespace {

ApplicationFactory& Factory() {
  static ApplicationFactory factory;
  return factory;
}

// A late-bound read that must give an object.
bool GetObject(const ObjectRef& from, const std::string& name, const std::vector<Variant>& args, ObjectRef* out,
               std::string* why) {
  Variant v;
  if (!from->Get(name, args, &v, why)) return false;
  if (v.kind != VariantKind::Object || !v.object) {
    if (why != nullptr) *why = name + " gave no object";
    return false;
  }
  *out = v.object;
  return true;
}

int ToInteger(const Variant& v) {
  double d = 0;
  return VariantToReal(v, &d) ? RealToInteger(d) : 0;
}

// Reading many cells one at a time would cost a round trip each; a write to
// more cells than this forgets the sheet's values instead of marking them.
constexpr long long kMostCellsMarked = 4096;

// SpecialCells kinds: xlCellTypeConstants, xlCellTypeFormulas, xlCellTypeLastCell.
constexpr int kCellTypeConstants = 2;
constexpr int kCellTypeFormulas = -4123;
constexpr int kCellTypeLastCell = 11;
// Pieces of a band are read together while the block holds at most this
// many cells for each cell of theirs, plus the allowance: reading an empty
// cell costs far less than a call, but cells read must follow cells held.
constexpr long long kMostEmptyPerCell = 8;
constexpr long long kEmptyAllowance = 1024;
// An address list this long may have been cut short by the spreadsheet.
constexpr size_t kLongestWholeAddress = 255;

// Digits of a row number in an address; false when there are none or too many.
bool AddressRow(const std::string& t, size_t* i, int* row) {
  if (*i < t.size() && t[*i] == '$') ++*i;
  long long r = 0;
  size_t digits = 0;
  while (*i < t.size() && t[*i] >= '0' && t[*i] <= '9' && digits <= 7) {
    r = r * 10 + (t[*i] - '0');
    ++*i;
    ++digits;
  }
  if (digits == 0 || digits > 7 || r < 1 || r > xlsx::kMaxRow) return false;
  *row = static_cast<int>(r);
  return true;
}

// Letters of a column in an address; false when there are none or too many.
bool AddressColumn(const std::string& t, size_t* i, int* column) {
  if (*i < t.size() && t[*i] == '$') ++*i;
  long long c = 0;
  size_t letters = 0;
  while (*i < t.size() && ((t[*i] >= 'A' && t[*i] <= 'Z') || (t[*i] >= 'a' && t[*i] <= 'z')) && letters <= 3) {
    char ch = t[*i] >= 'a' ? static_cast<char>(t[*i] - 'a' + 'A') : t[*i];
    c = c * 26 + (ch - 'A' + 1);
    ++*i;
    ++letters;
  }
  if (letters == 0 || letters > 3 || c < 1 || c > xlsx::kMaxCol) return false;
  *column = static_cast<int>(c);
  return true;
}

// One area of an address as the spreadsheet writes it: "$B$2", "$B$2:$D$5",
// and the whole rows "$1:$3" or whole columns "$A:$C" it writes for an area
// that spans the sheet's width or height.
bool ParseAddress(const std::string& t, int* r1, int* c1, int* r2, int* c2) {
  if (t.empty()) return false;
  size_t colon = t.find(':');
  std::string first = t.substr(0, colon);
  std::string second = colon == std::string::npos ? first : t.substr(colon + 1);
  size_t i = 0, j = 0;
  bool rows_only = !first.empty() && (first[first[0] == '$' ? 1 : 0] >= '0' && first[first[0] == '$' ? 1 : 0] <= '9');
  if (rows_only) {
    if (colon == std::string::npos || !AddressRow(first, &i, r1) || !AddressRow(second, &j, r2)) return false;
    *c1 = 1;
    *c2 = xlsx::kMaxCol;
  } else {
    if (!AddressColumn(first, &i, c1) || !AddressColumn(second, &j, c2)) return false;
    if (i == first.size() && j == second.size()) {
      if (colon == std::string::npos) return false;
      *r1 = 1;
      *r2 = xlsx::kMaxRow;
    } else if (!AddressRow(first, &i, r1) || !AddressRow(second, &j, r2)) {
      return false;
    }
  }
  if (i != first.size() || j != second.size()) return false;
  if (*r1 > *r2) std::swap(*r1, *r2);
  if (*c1 > *c2) std::swap(*c1, *c2);
  return true;
}

}  // namespace

bool VariantToReal(const Variant& v, double* out) {
  switch (v.kind) {
    case VariantKind::Integer: *out = static_cast<double>(v.integer); return true;
    case VariantKind::Real:
    case VariantKind::Date: *out = v.real; return true;
    case VariantKind::Logical: *out = v.logical ? -1 : 0; return true;
    case VariantKind::Text: {
      const char* s = v.text.c_str();
      char* end = nullptr;
      double d = std::strtod(s, &end);
      if (end == s) return false;
      while (*end == ' ') ++end;
      if (*end != '\0') return false;
      *out = d;
      return true;
    }
    default: return false;
  }
}

void SetApplicationFactory(ApplicationFactory factory) { Factory() = std::move(factory); }

// ---- ExcelApp ----

bool ExcelApp::CreateApplication() {
  app_.reset();
  std::string why;
  ObjectRef app = Factory() ? Factory()(&why) : CreateSpreadsheetApplication(&why, nullptr);
  if (!app) {
    last_failure_ = why.empty() ? "no spreadsheet application could be created" : why;
    return false;
  }
  app_ = app;
  return true;
}

void ExcelApp::SetVisible(bool visible) {
  if (!app_) return;
  app_->Put("Visible", {}, Variant::MakeLogical(visible), nullptr);
}

void ExcelApp::ActivateWindow() {
  if (!app_) return;
  ObjectRef window;
  if (GetObject(app_, "ActiveWindow", {}, &window, nullptr)) window->Call("Activate", {}, nullptr, nullptr);
}

void ExcelApp::SendKeys(const std::string& keys, int wait) {
  if (!app_) return;
  app_->Call("SendKeys", {Variant::MakeText(keys), Variant::MakeInteger(static_cast<int16_t>(wait))}, nullptr,
             nullptr);
}

void ExcelApp::Quit() {
  if (!app_) return;
  std::string why;
  if (!app_->Call("Quit", {}, nullptr, &why)) last_failure_ = why;
  app_.reset();
}

void ExcelApp::Release() { app_.reset(); }

// ---- ExcelWorkbooks ----

void ExcelWorkbooks::ForgetSheets() {
  values_ = SheetValues();
  walk_ = FilledWalk();
  sheet_index_ = 0;
}

void ExcelWorkbooks::Release() {
  workbooks_.reset();
  workbook_.reset();
  sheets_.reset();
  sheet_.reset();
  range_.reset();
  range_sheet_.reset();
  pending_sheet_.reset();
  pending_ = false;
  range_held_ = false;
  range_start_.clear();
  range_end_.clear();
  start_parsed_ = false;
  built_start_.clear();
  built_end_.clear();
  rewritten_ = 0;
  ForgetSheets();
}

void ExcelWorkbooks::AttachWorkbook(const ExcelApp& app) {
  Release();
  const ObjectRef& application = app.Application();
  if (!application) return;
  std::string why;
  if (GetObject(application, "Workbooks", {}, &workbooks_, &why)) {
    if (!workbooks_->Call("Add", {}, nullptr, &why)) Fail(why);
  } else {
    Fail(why);
  }
  if (GetObject(application, "Sheets", {}, &sheets_, &why)) {
    if (GetObject(sheets_, "Item", {Variant::MakeInteger(1)}, &sheet_, &why)) sheet_index_ = 1;
  }
}

void ExcelWorkbooks::CloseWorkbooks() {
  if (!workbooks_) return;
  std::string why;
  if (!workbooks_->Call("Close", {}, nullptr, &why)) Fail(why);
  // Whatever was read of the closed workbooks no longer stands.
  ForgetSheets();
}

bool ExcelWorkbooks::OpenWorkbook(const std::string& path) {
  if (!workbooks_) {
    Fail("no spreadsheet application to open it with");
    return false;
  }
  Variant result;
  std::string why;
  if (!workbooks_->Call("Open", {Variant::MakeText(path)}, &result, &why)) {
    Fail(why.empty() ? "could not be opened" : why);
    return false;
  }
  if (result.kind != VariantKind::Object || !result.object) {
    Fail("could not be opened");
    return false;
  }
  ObjectRef sheets;
  if (!GetObject(result.object, "Sheets", {}, &sheets, &why)) {
    Fail(why);
    return false;
  }
  workbook_ = result.object;
  sheets_ = sheets;
  rewritten_ = 0;
  // The sheet held belongs to the collection before; its position there says
  // nothing about this one.
  ForgetSheets();
  return true;
}

bool ExcelWorkbooks::SaveWorkbook() {
  if (!workbook_) {
    Fail("no workbook is open");
    return false;
  }
  std::string why;
  if (!workbook_->Call("Save", {}, nullptr, &why)) {
    Fail(why.empty() ? "could not be saved" : why);
    return false;
  }
  return true;
}

void ExcelWorkbooks::DiscardWorkbook() {
  if (!workbook_) return;
  workbook_->Call("Close", {Variant::MakeLogical(false)}, nullptr, nullptr);
  ForgetSheets();
}

int ExcelWorkbooks::SheetCount() {
  if (!sheets_) return 0;
  Variant v;
  if (!sheets_->Get("Count", {}, &v, nullptr)) return 0;
  return ToInteger(v);
}

void ExcelWorkbooks::SetCurrentSheet(int n) {
  if (!sheets_) return;
  if (sheet_ && sheet_index_ != 0 && sheet_index_ == n) return;
  ObjectRef sheet;
  if (GetObject(sheets_, "Item", {Variant::MakeInteger(n)}, &sheet, nullptr)) {
    sheet_ = sheet;
    sheet_index_ = n;
    // Another sheet: the values kept for the one before are let go.
    if (values_.sheet != sheet_) {
      values_ = SheetValues();
      walk_ = FilledWalk();
    }
  }
}

int ExcelWorkbooks::CurrentSheet() {
  if (!sheet_) return 0;
  if (sheet_index_ != 0) return sheet_index_;
  Variant v;
  if (!sheet_->Get("Index", {}, &v, nullptr)) return 0;
  return ToInteger(v);
}

ObjectRef ExcelWorkbooks::GetCurrentSheet() { return sheet_; }

std::string ExcelWorkbooks::CurrentSheetName() {
  if (!sheet_) return std::string();
  Variant v;
  if (!sheet_->Get("Name", {}, &v, nullptr)) return std::string();
  return ValueToText(v);
}

void ExcelWorkbooks::SetRangeStart(const std::string& name) {
  if (start_parsed_ && name == range_start_) return;
  range_start_ = name;
  start_parsed_ = xlsx::ParseCell(range_start_, &start_row_, &start_column_);
}

void ExcelWorkbooks::SetRangeEnd(const std::string& name) {
  if (!sheet_) return;
  range_end_ = name;
  int r = 0, c = 0;
  if (start_parsed_ && (range_end_ == range_start_ || xlsx::ParseCell(range_end_, &r, &c))) {
    // Plain cell names always make a range: build it when a write needs it.
    pending_ = true;
    if (pending_sheet_ != sheet_) pending_sheet_ = sheet_;
    pending_start_ = range_start_;
    pending_end_ = range_end_;
    range_held_ = true;
    return;
  }
  // Anything else only the spreadsheet can judge: ask it now.
  pending_ = false;
  ObjectRef range;
  std::string why;
  if (GetObject(sheet_, "Range", {Variant::MakeText(range_start_), Variant::MakeText(range_end_)}, &range, &why)) {
    range_ = range;
    range_sheet_ = sheet_;
    built_start_ = range_start_;
    built_end_ = range_end_;
    range_held_ = true;
  }
}

std::string ExcelWorkbooks::RangeStart() const { return range_held_ ? range_start_ : std::string(); }
std::string ExcelWorkbooks::RangeEnd() const { return range_held_ ? range_end_ : std::string(); }

void ExcelWorkbooks::BuildPendingRange() {
  if (!pending_) return;
  pending_ = false;
  ObjectRef range;
  std::string why;
  if (GetObject(pending_sheet_, "Range", {Variant::MakeText(pending_start_), Variant::MakeText(pending_end_)},
                &range, &why)) {
    range_ = range;
    range_sheet_ = pending_sheet_;
    built_start_ = pending_start_;
    built_end_ = pending_end_;
  } else {
    Fail(why);
  }
}

ExcelWorkbooks::SheetValues* ExcelWorkbooks::Measure(const ObjectRef& sheet) {
  SheetValues& sv = values_;
  if (sv.sheet != sheet) {
    sv = SheetValues();
    sv.sheet = sheet;
    walk_ = FilledWalk();
  }
  if (sv.measured) return &sv;
  sv.measured = true;
  ObjectRef used;
  if (!GetObject(sheet, "UsedRange", {}, &used, nullptr)) return &sv;
  sv.used = used;
  // One call says where the used range starts and how far it reaches.
  Variant address;
  int r1 = 0, c1 = 0, r2 = 0, c2 = 0;
  if (used->Get("Address", {}, &address, nullptr) && address.kind == VariantKind::Text &&
      ParseAddress(address.text, &r1, &c1, &r2, &c2)) {
    sv.used_area = Area{r1, c1, r2, c2};
    sv.ok = true;
    return &sv;
  }
  Variant row, column, rows, columns;
  ObjectRef row_lines, column_lines;
  if (!used->Get("Row", {}, &row, nullptr) || !used->Get("Column", {}, &column, nullptr) ||
      !GetObject(used, "Rows", {}, &row_lines, nullptr) || !row_lines->Get("Count", {}, &rows, nullptr) ||
      !GetObject(used, "Columns", {}, &column_lines, nullptr) || !column_lines->Get("Count", {}, &columns, nullptr))
    return &sv;
  r1 = ToInteger(row);
  c1 = ToInteger(column);
  int n = ToInteger(rows), m = ToInteger(columns);
  if (r1 < 1 || c1 < 1 || n < 1 || m < 1 || n > xlsx::kMaxRow || m > xlsx::kMaxCol) return &sv;
  sv.used_area = Area{r1, c1, r1 + n - 1, c1 + m - 1};
  sv.ok = true;
  return &sv;
}

ExcelWorkbooks::SheetValues* ExcelWorkbooks::ValuesOf(const ObjectRef& sheet) {
  SheetValues* sv = Measure(sheet);
  // While a walk runs, the blocks at hand are its band.
  if (sv->loaded || walk_.active) return sv;
  sv->loaded = true;
  // A large used range is not read whole: its cells are read one at a time.
  if (!sv->ok || sv->used_area.Cells() > kBlockCells) return sv;
  Block block;
  block.area = sv->used_area;
  std::string why;
  if (!ReadBlock(sv, block.area, &block.values, &why)) return sv;
  sv->blocks.push_back(std::move(block));
  IndexFilled(sv);
  return sv;
}

bool ExcelWorkbooks::ReadBlock(SheetValues* sv, const Area& area, Variant* values, std::string* why) {
  Variant v;
  if (sv->used && area == sv->used_area) {
    if (!sv->used->Get("Value", {}, &v, why)) return false;
  } else {
    ObjectRef range;
    if (!GetObject(sv->sheet, "Range",
                   {Variant::MakeText(xlsx::CellName(area.row1, area.column1)),
                    Variant::MakeText(xlsx::CellName(area.row2, area.column2))},
                   &range, why) ||
        !range->Get("Value", {}, &v, why))
      return false;
  }
  if (v.kind == VariantKind::Array) {
    if (!v.array || v.rows != area.Rows() || v.cols != area.Columns() ||
        v.array->size() != static_cast<size_t>(area.Cells())) {
      if (why != nullptr) *why = "the values came back in another shape than the range";
      return false;
    }
    *values = std::move(v);
    return true;
  }
  // A one-cell range gives its value itself.
  if (area.Cells() != 1) {
    if (why != nullptr) *why = "the values came back in another shape than the range";
    return false;
  }
  *values = Variant::MakeArray(1, 1);
  values->At(1, 1) = std::move(v);
  return true;
}

void ExcelWorkbooks::IndexFilled(SheetValues* sv) {
  sv->filled.clear();
  for (size_t b = 0; b < sv->blocks.size(); ++b) {
    const Block& block = sv->blocks[b];
    const std::vector<Variant>& cells = *block.values.array;
    size_t columns = static_cast<size_t>(block.values.cols);
    for (size_t i = 0; i < cells.size(); ++i) {
      if (cells[i].IsEmpty()) continue;
      sv->filled.push_back(Filled{block.area.row1 + static_cast<int>(i / columns),
                                  block.area.column1 + static_cast<int>(i % columns), static_cast<uint32_t>(b),
                                  static_cast<uint32_t>(i)});
    }
  }
  if (sv->blocks.size() < 2) return;
  auto before = [](const Filled& a, const Filled& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  };
  std::sort(sv->filled.begin(), sv->filled.end(), before);
  // Blocks do not overlap when the spreadsheet's areas do not; a cell is given once whatever it reports.
  sv->filled.erase(std::unique(sv->filled.begin(), sv->filled.end(),
                               [](const Filled& a, const Filled& b) { return a.row == b.row && a.column == b.column; }),
                   sv->filled.end());
}

const Variant* ExcelWorkbooks::KnownValue(const SheetValues& sv, const Cell& cell, bool* known) const {
  static const Variant kNothing;
  *known = false;
  if (sv.blocks.empty()) return nullptr;
  auto value = [&sv](const Filled& f) { return &(*sv.blocks[f.block].values.array)[f.at]; };
  // The walk asks for the cell it has just given.
  if (walk_.active && walk_.cursor >= 1 && walk_.cursor <= sv.filled.size()) {
    const Filled& f = sv.filled[walk_.cursor - 1];
    if (f.row == cell.row && f.column == cell.column) {
      *known = true;
      return value(f);
    }
  }
  auto it = std::lower_bound(sv.filled.begin(), sv.filled.end(), cell, [](const Filled& f, const Cell& c) {
    return f.row != c.row ? f.row < c.row : f.column < c.column;
  });
  if (it != sv.filled.end() && it->row == cell.row && it->column == cell.column) {
    *known = true;
    return value(*it);
  }
  for (const Block& b : sv.blocks) {
    if (b.area.Contains(cell.row, cell.column)) {
      *known = true;
      return &kNothing;
    }
  }
  return nullptr;
}

bool ExcelWorkbooks::ReadCellValue(const ObjectRef& sheet, const std::string& name, Variant* value) {
  ObjectRef cell;
  return GetObject(sheet, "Range", {Variant::MakeText(name)}, &cell, nullptr) && cell->Get("Value", {}, value, nullptr);
}

std::string ExcelWorkbooks::ReadCellDirect(const ObjectRef& sheet, const std::string& name) {
  Variant v;
  return ReadCellValue(sheet, name, &v) ? ValueToText(v) : std::string();
}

std::string ExcelWorkbooks::Content() {
  if (!sheet_ || range_start_.empty()) return std::string();
  if (!start_parsed_) return ReadCellDirect(sheet_, range_start_);
  SheetValues* sv = ValuesOf(sheet_);
  Cell cell{start_row_, start_column_};
  if (!sv->stale.empty() && sv->stale.count(cell) != 0) {
    // Written by us: read what the spreadsheet made of it, once.
    Variant v;
    if (ReadCellValue(sheet_, range_start_, &v)) {
      sv->stale.erase(cell);
      sv->overrides[cell] = v;
      return ValueToText(v);
    }
    return std::string();
  }
  if (!sv->overrides.empty()) {
    auto it = sv->overrides.find(cell);
    if (it != sv->overrides.end()) return ValueToText(it->second);
  }
  if (sv->trusted) {
    bool known = false;
    const Variant* v = KnownValue(*sv, cell, &known);
    if (known) return ValueToText(*v);
    // Nothing lies outside the used range but what we wrote there ourselves.
    if (sv->ok && !sv->used_area.Contains(cell.row, cell.column)) return std::string();
  }
  return ReadCellDirect(sheet_, range_start_);
}

void ExcelWorkbooks::NoteWritten() {
  // Values are kept for one sheet only; a write elsewhere has nothing to mark.
  if (!values_.measured || values_.sheet != range_sheet_) return;
  int r1 = 0, c1 = 0, r2 = 0, c2 = 0;
  if (!xlsx::ParseCell(built_start_, &r1, &c1) || !xlsx::ParseCell(built_end_, &r2, &c2)) {
    values_.trusted = false;
    return;
  }
  if (r1 > r2) std::swap(r1, r2);
  if (c1 > c2) std::swap(c1, c2);
  if (static_cast<long long>(r2 - r1 + 1) * (c2 - c1 + 1) > kMostCellsMarked) {
    values_.trusted = false;
    return;
  }
  for (int r = r1; r <= r2; ++r)
    for (int c = c1; c <= c2; ++c) {
      values_.overrides.erase(Cell{r, c});
      values_.stale.insert(Cell{r, c});
    }
}

void ExcelWorkbooks::SetContent(const std::string& text) {
  BuildPendingRange();
  if (!range_) return;
  std::string why;
  if (!range_->Put("Value", {}, Variant::MakeText(text), &why)) {
    Fail(why);
    return;
  }
  ++rewritten_;
  NoteWritten();
}

void ExcelWorkbooks::SetHorizontalAlignment(int alignment) {
  BuildPendingRange();
  if (!range_) return;
  range_->Put("HorizontalAlignment", {}, Variant::MakeInteger(alignment), nullptr);
}

void ExcelWorkbooks::SetShrinkToFit(bool shrink) {
  BuildPendingRange();
  if (!range_) return;
  range_->Put("ShrinkToFit", {}, Variant::MakeInteger(shrink ? 1 : 0), nullptr);
}

bool ExcelWorkbooks::UsedRangeOrigin(int* first_row, int* first_column) {
  if (!sheet_) return false;
  SheetValues* sv = Measure(sheet_);
  if (!sv->ok) return false;
  *first_row = sv->used_area.row1;
  *first_column = sv->used_area.column1;
  return true;
}

// ---- the walk over the cells that hold something ----

void ExcelWorkbooks::BeginFilledCells(int last_row, int last_column) {
  walk_ = FilledWalk();
  if (!sheet_) return;
  SheetValues* sv = Measure(sheet_);
  Area window{1, 1, last_row, last_column};
  if (sv->ok) {
    // Only the used range holds anything.
    window.row1 = std::max(1, sv->used_area.row1);
    window.column1 = std::max(1, sv->used_area.column1);
    window.row2 = std::min(last_row, sv->used_area.row2);
    window.column2 = std::min(last_column, sv->used_area.column2);
  }
  walk_.active = true;
  walk_.window = window;
  walk_.next_row = window.row1;
  sv->loaded = true;
  sv->blocks.clear();
  sv->filled.clear();
  walk_.cursor = 0;
  if (window.Cells() == 0) return;
  // A small window is read whole, in one call; a large one only where the
  // spreadsheet says something lies.
  if (window.Cells() <= kBlockCells || !FindFilledAreas(sv, window, &walk_.areas)) walk_.areas = {window};
  std::sort(walk_.areas.begin(), walk_.areas.end(), [](const Area& a, const Area& b) {
    return a.row1 != b.row1 ? a.row1 < b.row1 : a.column1 < b.column1;
  });
}

bool ExcelWorkbooks::NextFilledCell(int* row, int* column) {
  if (!walk_.active) return false;
  while (walk_.cursor >= values_.filled.size()) {
    if (!walk_.failure.empty() || !LoadNextBand()) return false;
  }
  const Filled& f = values_.filled[walk_.cursor++];
  *row = f.row;
  *column = f.column;
  return true;
}

bool ExcelWorkbooks::FindFilledAreas(SheetValues* sv, const Area& window, std::vector<Area>* areas) {
  ObjectRef range;
  if (sv->used && window == sv->used_area) {
    range = sv->used;
  } else if (!GetObject(sv->sheet, "Range",
                        {Variant::MakeText(xlsx::CellName(window.row1, window.column1)),
                         Variant::MakeText(xlsx::CellName(window.row2, window.column2))},
                        &range, nullptr)) {
    return false;
  }
  std::vector<Area> found;
  bool answered = false;
  // Areas listed one by one cost two calls each; past as many as the window
  // has blocks, reading the window block by block costs fewer.
  const size_t most = static_cast<size_t>(window.Cells() / kBlockCells + 1);
  for (int type : {kCellTypeConstants, kCellTypeFormulas}) {
    Variant special;
    // The spreadsheet raises an error when the range holds no such cells.
    if (!range->Call("SpecialCells", {Variant::MakeInteger(type)}, &special, nullptr)) continue;
    if (special.kind != VariantKind::Object || !special.object || !AreasOf(special.object, most, &found))
      return false;
    answered = true;
  }
  if (!answered) {
    // Neither kind found: either the window holds nothing, or the spreadsheet
    // cannot answer here (a member it lacks, a sheet it will not search). The
    // last cell is there to be found whenever it can answer at all.
    Variant last;
    if (!range->Call("SpecialCells", {Variant::MakeInteger(kCellTypeLastCell)}, &last, nullptr) ||
        last.kind != VariantKind::Object || !last.object)
      return false;
  }
  areas->clear();
  for (const Area& a : found) {
    Area clipped{std::max(a.row1, window.row1), std::max(a.column1, window.column1), std::min(a.row2, window.row2),
                 std::min(a.column2, window.column2)};
    if (clipped.Cells() > 0) areas->push_back(clipped);
  }
  return true;
}

bool ExcelWorkbooks::AreasOf(const ObjectRef& range, size_t most, std::vector<Area>* out) {
  // The address lists every area in one call; a long list may come back cut
  // short, so then the areas are asked one by one.
  Variant address;
  if (range->Get("Address", {}, &address, nullptr) && address.kind == VariantKind::Text &&
      address.text.size() < kLongestWholeAddress) {
    std::vector<Area> listed;
    size_t from = 0;
    bool whole = true;
    while (whole) {
      size_t comma = address.text.find(',', from);
      std::string one = address.text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
      Area a;
      whole = ParseAddress(one, &a.row1, &a.column1, &a.row2, &a.column2);
      if (whole) listed.push_back(a);
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    if (whole) {
      out->insert(out->end(), listed.begin(), listed.end());
      return true;
    }
  }
  ObjectRef areas;
  Variant count;
  if (!GetObject(range, "Areas", {}, &areas, nullptr) || !areas->Get("Count", {}, &count, nullptr)) return false;
  int n = ToInteger(count);
  if (n < 1 || out->size() + static_cast<size_t>(n) > most) return false;
  for (int i = 1; i <= n; ++i) {
    ObjectRef area;
    Variant one;
    Area a;
    if (!GetObject(areas, "Item", {Variant::MakeInteger(i)}, &area, nullptr) ||
        !area->Get("Address", {}, &one, nullptr) || one.kind != VariantKind::Text ||
        !ParseAddress(one.text, &a.row1, &a.column1, &a.row2, &a.column2))
      return false;
    out->push_back(a);
  }
  return true;
}

bool ExcelWorkbooks::LoadNextBand() {
  FilledWalk& w = walk_;
  SheetValues& sv = values_;
  sv.blocks.clear();
  sv.filled.clear();
  // Cells behind the walk are never asked for again.
  sv.overrides.clear();
  sv.stale.clear();
  w.cursor = 0;
  w.live.erase(std::remove_if(w.live.begin(), w.live.end(), [&w](const Area& a) { return a.row2 < w.next_row; }),
               w.live.end());
  if (w.live.empty()) {
    if (w.pending >= w.areas.size()) return false;
    w.next_row = std::max(w.next_row, w.areas[w.pending].row1);
  }
  if (w.next_row > w.window.row2) return false;
  const int first = w.next_row;
  while (w.pending < w.areas.size() && w.areas[w.pending].row1 <= first) w.live.push_back(w.areas[w.pending++]);

  // The band grows row by row (by whole stretches between the rows where an
  // area begins or ends) while the cells of its areas stay within a block.
  long long budget = kBlockCells;
  long long width = 0;
  using End = std::pair<int, long long>;  // an area's last row, its width
  std::priority_queue<End, std::vector<End>, std::greater<End>> ends;
  for (const Area& a : w.live) {
    width += a.Columns();
    ends.push(End{a.row2, a.Columns()});
  }
  size_t next_start = w.pending;
  long long row = first;
  int last = first;
  for (;;) {
    long long change = static_cast<long long>(w.window.row2) + 1;
    if (!ends.empty()) change = std::min(change, static_cast<long long>(ends.top().first) + 1);
    if (next_start < w.areas.size()) change = std::min(change, static_cast<long long>(w.areas[next_start].row1));
    if (width > 0 && (change - row) * width > budget) {
      last = static_cast<int>(row + budget / width - 1);
      break;
    }
    budget -= (change - row) * width;
    last = static_cast<int>(change - 1);
    if (change > w.window.row2) break;
    row = change;
    while (!ends.empty() && ends.top().first < row) {
      width -= ends.top().second;
      ends.pop();
    }
    while (next_start < w.areas.size() && w.areas[next_start].row1 <= row) {
      width += w.areas[next_start].Columns();
      ends.push(End{w.areas[next_start].row2, w.areas[next_start].Columns()});
      ++next_start;
    }
  }
  // One row at least, however wide.
  last = std::max(last, first);

  // The pieces of the areas in the band's rows.
  while (w.pending < w.areas.size() && w.areas[w.pending].row1 <= last) w.live.push_back(w.areas[w.pending++]);
  std::vector<Area> pieces;
  for (const Area& a : w.live) {
    Area p{std::max(a.row1, first), a.column1, std::min(a.row2, last), a.column2};
    if (p.Cells() > 0) pieces.push_back(p);
  }
  w.next_row = last + 1;
  // Pieces close together are read as one block, the few empty cells between
  // them costing less than the calls they save; pieces far apart one by one,
  // so that the cells read stay near the cells that hold something.
  std::sort(pieces.begin(), pieces.end(), [](const Area& a, const Area& b) {
    return a.row1 != b.row1 ? a.row1 < b.row1 : a.column1 < b.column1;
  });
  std::vector<Area> groups;
  long long group_cells = 0;
  for (const Area& p : pieces) {
    if (!groups.empty()) {
      Area& g = groups.back();
      Area both{std::min(g.row1, p.row1), std::min(g.column1, p.column1), std::max(g.row2, p.row2),
                std::max(g.column2, p.column2)};
      long long held = group_cells + p.Cells();
      if (both.Cells() <= kBlockCells && both.Cells() <= kMostEmptyPerCell * held + kEmptyAllowance) {
        g = both;
        group_cells = held;
        continue;
      }
    }
    groups.push_back(p);
    group_cells = p.Cells();
  }
  pieces.swap(groups);
  for (const Area& p : pieces) {
    Block block;
    block.area = p;
    std::string why;
    if (!ReadBlock(&sv, p, &block.values, &why)) {
      std::string sheet = CurrentSheetName();
      w.failure = "the values of " + (sheet.empty() ? std::string() : sheet + "!") +
                  xlsx::CellName(p.row1, p.column1) + ":" + xlsx::CellName(p.row2, p.column2) +
                  " could not be read" + (why.empty() ? std::string() : ": " + why);
      Fail(w.failure);
      sv.blocks.clear();
      sv.filled.clear();
      return false;
    }
    sv.blocks.push_back(std::move(block));
  }
  IndexFilled(&sv);
  return true;
}
