// The workbook object's values of the current sheet: measuring its used
// range once, reading values in bounded blocks, and the walk over the cells
// that hold something. Against an out-of-process server every call here is a
// round trip; a block is one call, however many cells it holds.

#include "spreadsheet/component/sheet_values.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <queue>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "spreadsheet/automation/late_bound.h"
#include "spreadsheet/automation/value_text.h"
#include "spreadsheet/component/late_calls.h"
#include "spreadsheet/component/range_address.h"
#include "spreadsheet/core/cell_ref.h"

namespace {

// SpecialCells kinds: xlCellTypeConstants, xlCellTypeFormulas.
constexpr int kCellTypeConstants = 2;
constexpr int kCellTypeFormulas = -4123;
// Pieces of a band are read together while the block holds at most this
// many cells for each cell of theirs, plus the allowance: reading an empty
// cell costs far less than a call, but cells read must follow cells held.
constexpr long long kMostEmptyPerCell = 8;
constexpr long long kEmptyAllowance = 1024;
// Reading many cells one at a time would cost a round trip each; after a
// write to more cells than this, the sheet's values are no longer trusted
// instead of each written cell being marked.
constexpr long long kMostCellsMarked = 4096;

struct Cell {
  int row;
  int column;
  bool operator<(const Cell& o) const { return row != o.row ? row < o.row : column < o.column; }
};

struct Area {
  int row1 = 0, column1 = 0, row2 = -1, column2 = -1;
  long long Rows() const { return static_cast<long long>(row2) - row1 + 1; }
  long long Columns() const { return static_cast<long long>(column2) - column1 + 1; }
  long long Cells() const { return Rows() > 0 && Columns() > 0 ? Rows() * Columns() : 0; }
  bool Contains(int r, int c) const { return r >= row1 && r <= row2 && c >= column1 && c <= column2; }
  bool operator==(const Area& o) const {
    return row1 == o.row1 && column1 == o.column1 && row2 == o.row2 && column2 == o.column2;
  }
};

Area AreaOf(const xlsx::CellRect& r) { return Area{r.row1, r.col1, r.row2, r.col2}; }

bool ByFirstRow(const Area& a, const Area& b) { return a.row1 != b.row1 ? a.row1 < b.row1 : a.column1 < b.column1; }

// Values of one rectangle of a sheet, read at once.
struct Block {
  Area area;
  Variant values;  // area.Rows() x area.Columns() array
};

// A cell of the blocks that holds something: where its value is.
struct Filled {
  int row;
  int column;
  uint32_t block;
  uint32_t at;  // index into that block's values
};

// What is known of one sheet's values.
struct SheetState {
  ObjectRef sheet;  // keeps the key's object alive
  bool measured = false;
  bool ok = false;  // the used range is known
  ObjectRef used;
  Area used_area;
  // The blocks at hand: the whole used range of a small sheet, or the
  // walk's current band. Cells outside them are read one at a time.
  bool loaded = false;
  bool trusted = true;  // false after a write too large to mark
  std::vector<Block> blocks;
  std::vector<Filled> filled;           // row by row, left to right
  std::map<Cell, Variant> overrides;    // cells read or known since
  std::set<Cell> stale;                 // written by us, to be read again when asked
};

// A walk over the filled cells: the bands of rows still to read.
struct FilledWalk {
  bool active = false;
  Area window;
  std::vector<Area> areas;  // where cells that hold something lie, by first row
  size_t pending = 0;       // areas[pending..] not yet begun
  std::vector<Area> live;   // begun in an earlier band, not yet ended
  int next_row = 0;         // first row of the next band
  size_t cursor = 0;        // next index into the sheet's filled cells
  std::string failure;
};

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

// Pieces close together are read as one block, the few empty cells between
// them costing less than the calls they save; pieces far apart one by one,
// so that the cells read stay near the cells that hold something.
std::vector<Area> GroupPieces(std::vector<Area> pieces, long long block_cells) {
  std::sort(pieces.begin(), pieces.end(), ByFirstRow);
  std::vector<Area> groups;
  long long group_cells = 0;
  for (const Area& p : pieces) {
    if (!groups.empty()) {
      Area& g = groups.back();
      Area both{std::min(g.row1, p.row1), std::min(g.column1, p.column1), std::max(g.row2, p.row2),
                std::max(g.column2, p.column2)};
      long long held = group_cells + p.Cells();
      if (both.Cells() <= block_cells && both.Cells() <= kMostEmptyPerCell * held + kEmptyAllowance) {
        g = both;
        group_cells = held;
        continue;
      }
    }
    groups.push_back(p);
    group_cells = p.Cells();
  }
  return groups;
}

std::string SheetName(const ObjectRef& sheet) {
  Variant v;
  if (!sheet || !sheet->Get("Name", {}, &v, nullptr)) return std::string();
  return ValueToText(v);
}

}  // namespace

struct SheetValues::State {
  SheetState values;  // only the current sheet's
  FilledWalk walk;
  long long block_cells = kBlockCells;

  SheetState* Measure(const ObjectRef& sheet);
  SheetState* ValuesOf(const ObjectRef& sheet);
  bool ReadBlock(const Area& area, Variant* out, std::string* why);
  void IndexFilled();
  const Variant* KnownValue(const Cell& cell, bool* known) const;
  bool FindFilledAreas(const Area& window, std::vector<Area>* areas);
  bool LoadNextBand();
  int BandEnd(int first) const;
  std::vector<Area> BandPieces(int first, int last) const;
  bool ReadBand(const std::vector<Area>& pieces);
};

SheetValues::SheetValues() : state_(new State) {}
SheetValues::~SheetValues() = default;

void SheetValues::SetBlockCells(long long cells) { state_->block_cells = cells; }

void SheetValues::Forget() {
  state_->values = SheetState();
  state_->walk = FilledWalk();
}

void SheetValues::KeepOnly(const ObjectRef& sheet) {
  if (state_->values.sheet != sheet) Forget();
}

// ---- measuring, reading and knowing values ----

SheetState* SheetValues::State::Measure(const ObjectRef& sheet) {
  SheetState& sv = values;
  if (sv.sheet != sheet) {
    sv = SheetState();
    sv.sheet = sheet;
    walk = FilledWalk();
  }
  if (sv.measured) return &sv;
  sv.measured = true;
  ObjectRef used;
  if (!GetObject(sheet, "UsedRange", {}, &used, nullptr)) return &sv;
  sv.used = used;
  // One call says where the used range starts and how far it reaches.
  Variant address;
  xlsx::CellRect area;
  if (used->Get("Address", {}, &address, nullptr) && address.kind == VariantKind::Text &&
      ParseRangeAddress(address.text, &area)) {
    sv.used_area = AreaOf(area);
    sv.ok = true;
    return &sv;
  }
  Variant row, column, rows, columns;
  ObjectRef row_lines, column_lines;
  if (!used->Get("Row", {}, &row, nullptr) || !used->Get("Column", {}, &column, nullptr) ||
      !GetObject(used, "Rows", {}, &row_lines, nullptr) || !row_lines->Get("Count", {}, &rows, nullptr) ||
      !GetObject(used, "Columns", {}, &column_lines, nullptr) || !column_lines->Get("Count", {}, &columns, nullptr))
    return &sv;
  int r1 = ToInteger(row), c1 = ToInteger(column);
  int n = ToInteger(rows), m = ToInteger(columns);
  if (r1 < 1 || c1 < 1 || n < 1 || m < 1 || n > xlsx::kMaxRow || m > xlsx::kMaxCol) return &sv;
  sv.used_area = Area{r1, c1, r1 + n - 1, c1 + m - 1};
  sv.ok = true;
  return &sv;
}

SheetState* SheetValues::State::ValuesOf(const ObjectRef& sheet) {
  SheetState* sv = Measure(sheet);
  // While a walk runs, the blocks at hand are its band.
  if (sv->loaded || walk.active) return sv;
  sv->loaded = true;
  // A large used range is not read whole: its cells are read one at a time.
  if (!sv->ok || sv->used_area.Cells() > block_cells) return sv;
  Block block;
  block.area = sv->used_area;
  std::string why;
  if (!ReadBlock(block.area, &block.values, &why)) return sv;
  sv->blocks.push_back(std::move(block));
  IndexFilled();
  return sv;
}

bool SheetValues::State::ReadBlock(const Area& area, Variant* out, std::string* why) {
  Variant v;
  if (values.used && area == values.used_area) {
    if (!values.used->Get("Value", {}, &v, why)) return false;
  } else {
    ObjectRef range;
    if (!GetObject(values.sheet, "Range",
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
    *out = std::move(v);
    return true;
  }
  // A one-cell range gives its value itself.
  if (area.Cells() != 1) {
    if (why != nullptr) *why = "the values came back in another shape than the range";
    return false;
  }
  *out = Variant::MakeArray(1, 1);
  out->At(1, 1) = std::move(v);
  return true;
}

void SheetValues::State::IndexFilled() {
  SheetState* sv = &values;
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

const Variant* SheetValues::State::KnownValue(const Cell& cell, bool* known) const {
  static const Variant kNothing;
  const SheetState& sv = values;
  *known = false;
  if (sv.blocks.empty()) return nullptr;
  auto value = [&sv](const Filled& f) { return &(*sv.blocks[f.block].values.array)[f.at]; };
  // The walk asks for the cell it has just given.
  if (walk.active && walk.cursor >= 1 && walk.cursor <= sv.filled.size()) {
    const Filled& f = sv.filled[walk.cursor - 1];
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

bool SheetValues::UsedRangeOrigin(const ObjectRef& sheet, int* first_row, int* first_column) {
  SheetState* sv = state_->Measure(sheet);
  if (!sv->ok) return false;
  *first_row = sv->used_area.row1;
  *first_column = sv->used_area.column1;
  return true;
}

SheetValues::Lookup SheetValues::Find(const ObjectRef& sheet, int row, int column, const Variant** value) {
  static const Variant kNothing;
  SheetState* sv = state_->ValuesOf(sheet);
  Cell cell{row, column};
  if (!sv->stale.empty() && sv->stale.count(cell) != 0) return Lookup::Written;
  if (!sv->overrides.empty()) {
    auto it = sv->overrides.find(cell);
    if (it != sv->overrides.end()) {
      *value = &it->second;
      return Lookup::Known;
    }
  }
  if (sv->trusted) {
    bool known = false;
    const Variant* v = state_->KnownValue(cell, &known);
    if (known) {
      *value = v;
      return Lookup::Known;
    }
    // Nothing lies outside the used range but what we wrote there ourselves.
    if (sv->ok && !sv->used_area.Contains(row, column)) {
      *value = &kNothing;
      return Lookup::Known;
    }
  }
  return Lookup::Unknown;
}

void SheetValues::Learn(int row, int column, Variant value) {
  Cell cell{row, column};
  state_->values.stale.erase(cell);
  state_->values.overrides[cell] = std::move(value);
}

void SheetValues::NoteWritten(const ObjectRef& sheet, const std::string& start, const std::string& end) {
  SheetState& sv = state_->values;
  // Values are kept for one sheet only; a write elsewhere has nothing to mark.
  if (!sv.measured || sv.sheet != sheet) return;
  int r1 = 0, c1 = 0, r2 = 0, c2 = 0;
  if (!xlsx::ParseCell(start, &r1, &c1) || !xlsx::ParseCell(end, &r2, &c2)) {
    sv.trusted = false;
    return;
  }
  if (r1 > r2) std::swap(r1, r2);
  if (c1 > c2) std::swap(c1, c2);
  if (static_cast<long long>(r2 - r1 + 1) * (c2 - c1 + 1) > kMostCellsMarked) {
    sv.trusted = false;
    return;
  }
  for (int r = r1; r <= r2; ++r)
    for (int c = c1; c <= c2; ++c) {
      sv.overrides.erase(Cell{r, c});
      sv.stale.insert(Cell{r, c});
    }
}

// ---- the walk over the cells that hold something ----

void SheetValues::BeginFilledCells(const ObjectRef& sheet, int last_row, int last_column) {
  FilledWalk& walk = state_->walk;
  walk = FilledWalk();
  if (!sheet) return;
  SheetState* sv = state_->Measure(sheet);
  Area window{1, 1, last_row, last_column};
  if (sv->ok) {
    // Only the used range holds anything.
    window.row1 = std::max(1, sv->used_area.row1);
    window.column1 = std::max(1, sv->used_area.column1);
    window.row2 = std::min(last_row, sv->used_area.row2);
    window.column2 = std::min(last_column, sv->used_area.column2);
  }
  walk.active = true;
  walk.window = window;
  walk.next_row = window.row1;
  sv->loaded = true;
  sv->blocks.clear();
  sv->filled.clear();
  walk.cursor = 0;
  if (window.Cells() == 0) return;
  // A small window is read whole, in one call; a large one only where the
  // spreadsheet says something lies.
  if (window.Cells() <= state_->block_cells || !state_->FindFilledAreas(window, &walk.areas)) walk.areas = {window};
  std::sort(walk.areas.begin(), walk.areas.end(), ByFirstRow);
}

bool SheetValues::NextFilledCell(int* row, int* column, std::string* failed) {
  FilledWalk& walk = state_->walk;
  if (!walk.active) return false;
  while (walk.cursor >= state_->values.filled.size()) {
    if (!walk.failure.empty()) return false;
    if (!state_->LoadNextBand()) {
      if (failed != nullptr) *failed = walk.failure;
      return false;
    }
  }
  const Filled& f = state_->values.filled[walk.cursor++];
  *row = f.row;
  *column = f.column;
  return true;
}

const std::string& SheetValues::FilledCellsFailure() const { return state_->walk.failure; }

bool SheetValues::State::FindFilledAreas(const Area& window, std::vector<Area>* areas) {
  ObjectRef range;
  if (values.used && window == values.used_area) {
    range = values.used;
  } else if (!GetObject(values.sheet, "Range",
                        {Variant::MakeText(xlsx::CellName(window.row1, window.column1)),
                         Variant::MakeText(xlsx::CellName(window.row2, window.column2))},
                        &range, nullptr)) {
    return false;
  }
  std::vector<xlsx::CellRect> found;
  bool answered = false;
  // Areas listed one by one cost two calls each; past as many as the window
  // has blocks, reading the window block by block costs fewer.
  const size_t most = static_cast<size_t>(window.Cells() / block_cells + 1);
  for (int type : {kCellTypeConstants, kCellTypeFormulas}) {
    Variant special;
    // The spreadsheet raises an error when the range holds no such cells.
    if (!range->Call("SpecialCells", {Variant::MakeInteger(type)}, &special, nullptr)) continue;
    if (special.kind != VariantKind::Object || !special.object || !RangeAreas(special.object, most, &found))
      return false;
    answered = true;
  }
  // Neither kind found: either the window holds nothing, or the spreadsheet
  // cannot search it (a member it lacks, a sheet it will not search). Its
  // count of non-empty cells tells which; when that cannot be had either, the
  // window is read block by block.
  if (!answered && CountNonEmpty(range) != 0) return false;
  areas->clear();
  for (const xlsx::CellRect& a : found) {
    Area clipped{std::max(a.row1, window.row1), std::max(a.col1, window.column1), std::min(a.row2, window.row2),
                 std::min(a.col2, window.column2)};
    if (clipped.Cells() > 0) areas->push_back(clipped);
  }
  return true;
}

bool SheetValues::State::LoadNextBand() {
  FilledWalk& w = walk;
  values.blocks.clear();
  values.filled.clear();
  // Cells behind the walk are never asked for again.
  values.overrides.clear();
  values.stale.clear();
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
  // One row at least, however wide.
  const int last = std::max(BandEnd(first), first);
  while (w.pending < w.areas.size() && w.areas[w.pending].row1 <= last) w.live.push_back(w.areas[w.pending++]);
  std::vector<Area> pieces = GroupPieces(BandPieces(first, last), block_cells);
  w.next_row = last + 1;
  return ReadBand(pieces);
}

// The last row of the band that begins at first: the band grows row by row
// (by whole stretches between the rows where an area begins or ends) while
// the cells of its areas stay within a block.
int SheetValues::State::BandEnd(int first) const {
  const FilledWalk& w = walk;
  long long budget = block_cells;
  long long width = 0;
  using End = std::pair<int, long long>;  // an area's last row, its width
  std::priority_queue<End, std::vector<End>, std::greater<End>> ends;
  for (const Area& a : w.live) {
    width += a.Columns();
    ends.push(End{a.row2, a.Columns()});
  }
  size_t next_start = w.pending;
  long long row = first;
  for (;;) {
    long long change = static_cast<long long>(w.window.row2) + 1;
    if (!ends.empty()) change = std::min(change, static_cast<long long>(ends.top().first) + 1);
    if (next_start < w.areas.size()) change = std::min(change, static_cast<long long>(w.areas[next_start].row1));
    if (width > 0 && (change - row) * width > budget) return static_cast<int>(row + budget / width - 1);
    budget -= (change - row) * width;
    if (change > w.window.row2) return static_cast<int>(change - 1);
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
}

// The pieces of the walk's areas in the rows first to last.
std::vector<Area> SheetValues::State::BandPieces(int first, int last) const {
  std::vector<Area> pieces;
  for (const Area& a : walk.live) {
    Area p{std::max(a.row1, first), a.column1, std::min(a.row2, last), a.column2};
    if (p.Cells() > 0) pieces.push_back(p);
  }
  return pieces;
}

bool SheetValues::State::ReadBand(const std::vector<Area>& pieces) {
  for (const Area& p : pieces) {
    Block block;
    block.area = p;
    std::string why;
    if (!ReadBlock(p, &block.values, &why)) {
      std::string sheet = SheetName(values.sheet);
      walk.failure = "the values of " + (sheet.empty() ? std::string() : sheet + "!") +
                     xlsx::CellName(p.row1, p.column1) + ":" + xlsx::CellName(p.row2, p.column2) +
                     " could not be read" + (why.empty() ? std::string() : ": " + why);
      values.blocks.clear();
      values.filled.clear();
      return false;
    }
    values.blocks.push_back(std::move(block));
  }
  IndexFilled();
  return true;
}
