// The workbook object's values of the current sheet: measuring its used
// range once, reading values in bounded blocks, and the walk over the cells
// that hold something. Against an out-of-process server every call here is a
// round trip; a block is one call, however many cells it holds.

#include <algorithm>
#include <functional>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "spreadsheet/component/excel_component.h"
#include "spreadsheet/xlsx/cell_ref.h"
#include "text/text.h"

namespace {

// SpecialCells kinds: xlCellTypeConstants, xlCellTypeFormulas.
constexpr int kCellTypeConstants = 2;
constexpr int kCellTypeFormulas = -4123;
// Pieces of a band are read together while the block holds at most this
// many cells for each cell of theirs, plus the allowance: reading an empty
// cell costs far less than a call, but cells read must follow cells held.
constexpr long long kMostEmptyPerCell = 8;
constexpr long long kEmptyAllowance = 1024;
// An address list this long may have been cut short by the spreadsheet.
constexpr size_t kLongestWholeAddress = 255;

// The application's count of the range's non-empty cells
// (Application.WorksheetFunction.CountA); -1 when it cannot be had.
long long CountNonEmpty(const ObjectRef& range) {
  ObjectRef application, functions;
  Variant count;
  double d = 0;
  if (!GetObject(range, "Application", {}, &application, nullptr) ||
      !GetObject(application, "WorksheetFunction", {}, &functions, nullptr) ||
      !functions->Call("CountA", {Variant::MakeObject(range)}, &count, nullptr) || !VariantToReal(count, &d) || d < 0)
    return -1;
  return static_cast<long long>(d);
}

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
  if (!sv->ok || sv->used_area.Cells() > block_cells_) return sv;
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
  if (window.Cells() <= block_cells_ || !FindFilledAreas(sv, window, &walk_.areas)) walk_.areas = {window};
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
  const size_t most = static_cast<size_t>(window.Cells() / block_cells_ + 1);
  for (int type : {kCellTypeConstants, kCellTypeFormulas}) {
    Variant special;
    // The spreadsheet raises an error when the range holds no such cells.
    if (!range->Call("SpecialCells", {Variant::MakeInteger(type)}, &special, nullptr)) continue;
    if (special.kind != VariantKind::Object || !special.object || !AreasOf(special.object, most, &found))
      return false;
    answered = true;
  }
  // Neither kind found: either the window holds nothing, or the spreadsheet
  // cannot search it (a member it lacks, a sheet it will not search). Its
  // count of non-empty cells tells which; when that cannot be had either, the
  // window is read block by block.
  if (!answered && CountNonEmpty(range) != 0) return false;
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
  long long budget = block_cells_;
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
      if (both.Cells() <= block_cells_ && both.Cells() <= kMostEmptyPerCell * held + kEmptyAllowance) {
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
