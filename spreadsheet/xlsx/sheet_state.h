#pragma once
// What a SheetDoc holds: the index of its cells into the sheet XML, the
// edits, and where a sheet read in pieces has got to. For the engine's own
// files (sheet_*.cpp and the workbook's), not for the sheet's callers.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "spreadsheet/xlsx/sheet_doc.h"
#include "spreadsheet/xlsx/sheet_stream.h"

namespace xlsx {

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

struct RowSpan {
  int32_t row = 0;
  uint32_t begin = 0;      // '<' of the row start tag
  uint32_t tag_end = 0;    // just after the start tag
  uint32_t close = 0;      // '<' of </row> (== tag_end when self-closing)
  bool self_closing = false;
  uint32_t first_cell = 0;  // index into cells
  uint32_t cell_count = 0;
};

// Tables of the sheet: a header cell's text is its column's name, kept in
// the table part too, so writing a header renames the column there.
struct SheetDoc::Table {
  std::string part;
  std::string name;
  CellRect header;
  std::vector<std::string> columns;    // names as read
  std::map<int, std::string> renames;  // column index -> new name
};

// The batches Prescan cut the rows into (their sizes and rows): later passes
// take the same bytes without looking for where rows end.
struct SheetDoc::Batch {
  size_t bytes = 0;
  int first = 0, last = 0;
  bool end = false;
  // Where its rows start (row_starts[starts_begin, starts_end)); none
  // when it holds more than rows with their numbers written.
  size_t starts_begin = 0, starts_end = 0;
};

// An edit of a cell not held, by position, with the cell's format as read.
struct SheetDoc::KeptEdit {
  CellEdit edit;
  uint32_t style = 0;
  uint32_t begin = 0, end = 0;  // the cell's span in the whole sheet's XML (not a window's)
};

// A shared formula group whose anchor lost its formula: the anchor and the formula.
struct SheetDoc::Orphan {
  int row = 0, col = 0;
  std::string formula;
};

struct SheetDoc::State {
  std::string xml_;
  std::vector<Cell> cells_;  // in (row, col) order
  std::vector<RowSpan> rows_;
  std::vector<std::string> texts_;  // inline and formula string results
  std::vector<CellRect> arrays_;    // multi-cell array formulas and data tables
  // Areas the application will not let a value write change: table header
  // rows (their texts are the column names kept in the table part) and pivot
  // table reports. Each with what to say.
  std::vector<std::pair<CellRect, std::string>> guarded_;
  std::vector<Table> tables_;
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
  std::unordered_map<uint32_t, CellEdit> edits_;       // by index into cells_
  std::map<std::pair<int, int>, CellEdit> new_cells_;  // cells not in the XML yet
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
  std::vector<Batch> batches_;
  std::vector<uint32_t> row_starts_;
  bool batches_known_ = false;
  size_t next_batch_ = 0;      // the stream's next batch
  size_t last_window_at_ = 0;  // where the rows last read start in xml_
  int last_window_lo_ = 0;     // and the first row they hold
  std::map<std::pair<int, int>, KeptEdit> kept_edits_;
  std::map<int32_t, Orphan> orphans_;
};

}  // namespace xlsx
