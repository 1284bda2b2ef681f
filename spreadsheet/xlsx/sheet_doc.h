#pragma once
// One sheet of a workbook package held in memory: an index of its cells into
// the sheet XML as read, and the edits made since it was opened. Saving
// splices the edited cells into that XML. All texts here are UTF-8.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "spreadsheet/engine/cell_value.h"
#include "spreadsheet/xlsx/cell_ref.h"

namespace xlsx {

using engine::CellValue;
using engine::ValueKind;

enum class FormulaKind : uint8_t { None, Plain, SharedAnchor, SharedChild, Array, DataTable };

// What the sheet XML says about one cell.
struct Cell {
  int32_t row = 0;
  int32_t col = 0;
  uint32_t begin = 0;  // the <c> element's span in the sheet XML
  uint32_t end = 0;
  uint32_t style = 0;
  uint8_t kind = 0;  // stored value: a ValueKind; Text values live in strings below
  FormulaKind formula = FormulaKind::None;
  int32_t shared_index = -1;  // shared formula group (si)
  uint32_t str = 0;           // Text: index into the sheet's text table
  double number = 0;
};

// An edit waiting to be saved. A value write replaces the cell's content and
// formula; the alignment writes change its format.
struct CellEdit {
  bool value_set = false;
  CellValue value;
  int horizontal = 0;  // 0 unchanged, else an alignment code (spreadsheet/alignment.h)
  int shrink = -1;     // -1 unchanged, 0 off, 1 on
};

struct RowSpan {
  int32_t row = 0;
  uint32_t begin = 0;      // '<' of the row start tag
  uint32_t tag_end = 0;    // just after the start tag
  uint32_t close = 0;      // '<' of </row> (== tag_end when self-closing)
  bool self_closing = false;
  uint32_t first_cell = 0;  // index into cells
  uint32_t cell_count = 0;
};

class WorkbookDoc;
class SheetStream;
class SheetParser;
namespace codec {
class DeflateStream;
}

class SheetDoc {
 public:
  enum class Kind { Worksheet, Chart, Other };
  SheetDoc(WorkbookDoc* book, std::string name, Kind kind, std::string part);
  ~SheetDoc();
  SheetDoc(SheetDoc&&) noexcept;
  SheetDoc& operator=(SheetDoc&&) noexcept;

  const std::string& name() const { return name_; }
  Kind kind() const { return kind_; }
  const std::string& part() const { return part_; }
  WorkbookDoc* book() const { return book_; }

  // Takes the sheet XML as given (no part to read it from again) and indexes its cells.
  bool Load(std::string xml, std::string* why);
  // Sheets are read when first used, not when the workbook opens: a part up to
  // whole_bytes at once, a larger one in pieces of about window_bytes, the
  // cells of one piece held at a time.
  static size_t whole_bytes;
  static size_t window_bytes;
  // Whether reading the sheet failed, with the reason: a read that needed the
  // cells found nothing, and the batch must not take that as empty.
  bool failed(std::string* why) const {
    if (mode_ != Mode::Failed) return false;
    if (why) *why = error_;
    return true;
  }
  // Whether the sheet is read in pieces.
  bool streamed() const { return mode_ == Mode::Streamed; }

  // Bounding box of the cells present; A1 for an empty sheet.
  CellRect UsedRange() const;
  CellValue Value(int row, int col) const;
  // Fills values row by row into out (rect.Rows() x rect.Cols()) through fn.
  template <typename Fn>
  void ForEachCell(const CellRect& rect, Fn fn) const;
  // The cells within rect that hold something, row by row and left to right,
  // without making their values: fn(row, col, formula, kind), kind being the
  // value's (a formula's last result; Blank when it has none). Edits count as
  // they stand. Costs what the cells in rect's rows cost, not rect's area.
  template <typename Fn>
  void ForEachFilledCell(const CellRect& rect, Fn fn) const;

  // Edits; false with the reason when the application would refuse them.
  bool SetValue(const CellRect& rect, const CellValue& value, std::string* why);
  bool SetHorizontal(const CellRect& rect, int code, std::string* why);
  bool SetShrink(const CellRect& rect, bool on, std::string* why);
  bool dirty() const { return !edits_.empty() || !new_cells_.empty() || !kept_edits_.empty(); }
  // Forgets the edits once they are saved; the cells are read again before use.
  void DropEdits() {
    edits_.clear();
    new_cells_.clear();
    kept_edits_.clear();
    orphans_.clear();
    for (Table& t : tables_) t.renames.clear();
  }
  // Every edit with the format of its cell as read (0 for a cell not in the XML).
  void ForEachEdit(const std::function<void(const CellEdit&, uint32_t)>& fn) const;

  // The saved sheet XML with the edits spliced in (cell formats as handed out
  // by the workbook's StyleFor).
  bool Render(std::string* out, std::string* why);
  // Render for a sheet held whole but let go since its edits: the edited
  // cells' spans were kept, so the XML is inflated again but not indexed.
  bool RenderKept(std::string* out, std::string* why);
  bool CanRenderKept() const {
    return mode_ == Mode::Whole && !loaded_ && !pinned_ && edits_.empty() && new_cells_.empty() && orphans_.empty();
  }
  // The same for a sheet read in pieces, deflated as it is made.
  bool RenderStream(codec::DeflateStream* out, std::string* why);
  bool removed_formula() const { return removed_formula_; }
  bool renamed_columns() const;

 private:
  friend class WorkbookDoc;
  friend class SheetParser;
  class WholeSheetFacts;
  enum class Mode : uint8_t { Unread, Whole, Streamed, Failed };
  // Reads the sheet far enough to know its used area; false when it cannot.
  bool Touch() const;
  // Makes the cells of row (and of the rows about it) those held; false when
  // the sheet cannot be read. keep_from, keep_to: the caller's range of
  // rows, kept held from its first row with row when the window moves on, if
  // it looks to fit in a few windows (0: no range).
  bool Cover(int row, int keep_from = 0, int keep_to = 0) const;
  bool DoCover(int row, int keep_from, int keep_to);
  bool DoTouch();
  bool Fail(const std::string& why);
  // Lets go of the cells held, keeping the edits by position.
  void Evict();
  // Lets go of the XML and the index held (the edits stay where they are).
  void DropIndex();
  void KeepEdits();
  bool TakeKeptEdits(std::string* why);
  bool ReadWhole(std::string* why);
  // The first pass over a sheet read in windows; *whole when it holds no
  // rows, and is to be read whole instead.
  bool Prescan(bool* whole, std::string* why);
  bool LoadWindow(int row, int keep_from, int keep_to, std::string* why);
  // Indexes xml (the head, rows read on and the close) after the rows the
  // window holds from carry_at on, which stay indexed.
  bool ParseOn(size_t carry_at, std::string xml, std::string* why);
  // Reads up to the rows; a sheet without rows sets *no_rows, or is damaged
  // when no_rows is null (it had rows when first read).
  bool StartStream(std::string* why, bool* no_rows = nullptr);
  // The next batch of rows from the stream: as Prescan cut them, or cut now.
  bool NextRows(std::string* rows, int* first, int* last, bool* end, std::string* why);
  // Indexes the cells of xml (the whole sheet, or its start and some of its
  // rows); rows without a number follow row_before.
  bool Parse(std::string xml, int row_before, std::string* why);
  const Cell* Find(int row, int col) const;
  int FindIndex(int row, int col) const;
  CellEdit* EditFor(int row, int col, std::string* why);
  // The format edit set makes to every cell of rect.
  bool EditFormats(const CellRect& rect, const std::function<void(CellEdit*)>& set, std::string* why);
  bool CheckArrays(const CellRect& rect, std::string* why) const;
  bool CheckSize(const CellRect& rect, std::string* why) const;
  CellValue StoredValue(const Cell& c) const;
  std::string RenderCell(const Cell* orig, int row, int col, const CellEdit& e,
                         const std::string* formula, bool* ok, std::string* why);

  WorkbookDoc* book_;
  std::string name_;
  Kind kind_;
  std::string part_;
  std::string xml_;
  std::vector<Cell> cells_;  // in (row, col) order
  std::vector<RowSpan> rows_;
  std::vector<std::string> texts_;  // inline and formula string results
  std::vector<CellRect> arrays_;    // multi-cell array formulas and data tables
  // Areas the application will not let a value write change: table header
  // rows (their texts are the column names kept in the table part) and pivot
  // table reports. Each with what to say.
  std::vector<std::pair<CellRect, std::string>> guarded_;
  // Tables of the sheet: a header cell's text is its column's name, kept in
  // the table part too, so writing a header renames the column there.
  struct Table {
    std::string part;
    std::string name;
    CellRect header;
    std::vector<std::string> columns;          // names as read
    std::map<int, std::string> renames;        // column index -> new name
  };
  std::vector<Table> tables_;
  bool CheckTables(const CellRect& rect, const CellValue& value, std::string* why);
  std::unordered_map<int32_t, std::string> shared_formulas_;  // si -> anchor formula
  std::unordered_map<int32_t, uint32_t> shared_anchor_cell_;  // si -> index into cells
  CellRect used_;
  bool has_cells_ = false;
  bool ordered_ = true;
  std::string prefix_;  // namespace prefix of sheetData ("" or "x:")
  uint32_t sheet_data_begin_ = 0, sheet_data_tag_end_ = 0, sheet_data_close_ = 0;
  bool sheet_data_self_closing_ = false;
  bool has_sheet_data_ = false;
  uint32_t dimension_begin_ = 0, dimension_end_ = 0;
  bool has_dimension_ = false;
  std::unordered_map<uint32_t, CellEdit> edits_;               // by index into cells_
  std::map<std::pair<int, int>, CellEdit> new_cells_;          // cells not in the XML yet
  bool removed_formula_ = false;

  Mode mode_ = Mode::Unread;
  bool loaded_ = false;  // cells_ holds the whole sheet or one window of it
  bool pinned_ = false;  // given its XML: there is nothing to read again
  std::string error_;
  int win_lo_ = 0, win_hi_ = 0;  // rows the window holds (all of them for a whole sheet)
  // A sheet read in pieces: where the next window starts, the XML before its
  // cells, and what closes a window's XML.
  std::unique_ptr<SheetStream> stream_;
  int stream_row_ = 0;  // the last row the stream has passed
  bool stream_end_ = false;
  std::string head_, close_;
  // The batches Prescan cut the rows into (their sizes and rows): later passes
  // take the same bytes without looking for where rows end.
  struct Batch {
    size_t bytes = 0;
    int first = 0, last = 0;
    bool end = false;
    // Where its rows start (row_starts_[starts_begin, starts_end)); none
    // when it holds more than rows with their numbers written.
    size_t starts_begin = 0, starts_end = 0;
  };
  std::vector<Batch> batches_;
  std::vector<uint32_t> row_starts_;
  bool batches_known_ = false;
  size_t next_batch_ = 0;  // the stream's next batch
  // Renders a batch of rows with edits parsing only the rows edited, when
  // the batch's row starts are known; false when it cannot (*done false) or
  // on failure (*done true).
  bool RenderRows(const Batch& batch, std::string* rows, bool* done, std::string* why);
  size_t last_window_at_ = 0;  // where the rows last read start in xml_
  int last_window_lo_ = 0;     // and the first row they hold
  // Edits of cells not held, by position, with the cell's format as read.
  struct KeptEdit {
    CellEdit edit;
    uint32_t style = 0;
    uint32_t begin = 0, end = 0;  // the cell's span in the whole sheet's XML (not a window's)
  };
  std::map<std::pair<int, int>, KeptEdit> kept_edits_;
  // Shared formula groups whose anchor lost its formula: the anchor and the formula.
  struct Orphan {
    int row = 0, col = 0;
    std::string formula;
  };
  std::map<int32_t, Orphan> orphans_;
};

template <typename Fn>
void SheetDoc::ForEachCell(const CellRect& rect, Fn fn) const {
  // Stored cells first, in one pass; then edits on top. Rows are in order
  // (sorted when the XML was not), so the pass starts at the first row asked.
  // A sheet read in pieces is passed window by window.
  for (int from = rect.row1; from <= rect.row2;) {
    if (!Cover(from, rect.row1, rect.row2)) return;
    auto first = std::lower_bound(rows_.begin(), rows_.end(), from,
                                  [](const RowSpan& r, int v) { return r.row < v; });
    for (auto it = first; it != rows_.end() && it->row <= rect.row2; ++it) {
    const RowSpan& r = *it;
    for (uint32_t i = r.first_cell; i < r.first_cell + r.cell_count; ++i) {
      const Cell& c = cells_[i];
      if (c.col < rect.col1 || c.col > rect.col2) continue;
      if (!edits_.empty()) {
        auto e = edits_.find(i);
        if (e != edits_.end() && e->second.value_set) {
          fn(c.row, c.col, e->second.value);
          continue;
        }
      }
      fn(c.row, c.col, StoredValue(c));
    }
    }
    if (win_hi_ >= rect.row2) break;
    from = win_hi_ + 1;
  }
  for (const auto& nc : new_cells_) {
    if (nc.second.value_set && rect.Contains(nc.first.first, nc.first.second))
      fn(nc.first.first, nc.first.second, nc.second.value);
  }
}

template <typename Fn>
void SheetDoc::ForEachFilledCell(const CellRect& rect, Fn fn) const {
  struct Filled {
    int32_t row, col;
    bool formula;
    ValueKind kind;
  };
  // What one stored cell holds, with its edit on top; false when nothing.
  auto held = [this](uint32_t i, Filled* out) {
    const Cell& c = cells_[i];
    if (!edits_.empty()) {
      auto e = edits_.find(i);
      if (e != edits_.end() && e->second.value_set) {
        *out = Filled{c.row, c.col, false, e->second.value.kind};
        return out->kind != ValueKind::Blank;
      }
    }
    ValueKind kind = c.kind <= static_cast<uint8_t>(ValueKind::Date) ? static_cast<ValueKind>(c.kind) : ValueKind::Text;
    *out = Filled{c.row, c.col, c.formula != FormulaKind::None, kind};
    return out->formula || kind != ValueKind::Blank;
  };
  if (!Cover(rect.row1, rect.row1, rect.row2)) return;
  auto first = std::lower_bound(rows_.begin(), rows_.end(), rect.row1,
                                [](const RowSpan& r, int v) { return r.row < v; });
  Filled f;
  if (!ordered_) {
    // (Only ever a sheet held whole: one read in pieces must be in order.)
    // Cells out of order in the XML: put them in order first (no cell is
    // ever added to such a sheet).
    std::vector<Filled> found;
    for (auto it = first; it != rows_.end() && it->row <= rect.row2; ++it)
      for (uint32_t i = it->first_cell; i < it->first_cell + it->cell_count; ++i)
        if (cells_[i].col >= rect.col1 && cells_[i].col <= rect.col2 && held(i, &f)) found.push_back(f);
    std::sort(found.begin(), found.end(),
              [](const Filled& a, const Filled& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
    for (const Filled& x : found) fn(x.row, x.col, x.formula, x.kind);
    return;
  }
  // Cells the edits added come in between the stored ones, by position.
  auto added = new_cells_.lower_bound({rect.row1, rect.col1});
  auto added_before = [&](int row, int col) {
    for (; added != new_cells_.end() && added->first < std::make_pair(row, col); ++added) {
      int r = added->first.first, c = added->first.second;
      if (added->second.value_set && added->second.value.kind != ValueKind::Blank && rect.Contains(r, c))
        fn(r, c, false, added->second.value.kind);
    }
  };
  for (int from = rect.row1; from <= rect.row2;) {
    if (!Cover(from, rect.row1, rect.row2)) return;
    first = std::lower_bound(rows_.begin(), rows_.end(), from, [](const RowSpan& r, int v) { return r.row < v; });
    for (auto it = first; it != rows_.end() && it->row <= rect.row2; ++it) {
      const Cell* begin = cells_.data() + it->first_cell;
      const Cell* end = begin + it->cell_count;
      const Cell* c = std::lower_bound(begin, end, rect.col1, [](const Cell& a, int v) { return a.col < v; });
      for (; c != end && c->col <= rect.col2; ++c) {
        added_before(c->row, c->col);
        if (held(static_cast<uint32_t>(c - cells_.data()), &f)) fn(f.row, f.col, f.formula, f.kind);
      }
    }
    if (win_hi_ >= rect.row2) break;
    from = win_hi_ + 1;
  }
  added_before(rect.row2 + 1, 0);
}

}  // namespace xlsx
