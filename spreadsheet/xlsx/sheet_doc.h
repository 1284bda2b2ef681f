#pragma once
// One sheet of a workbook package held in memory: an index of its cells into
// the sheet XML as read, and the edits made since it was opened. Saving
// splices the edited cells into that XML. All texts here are UTF-8. What the
// sheet holds is in sheet_state.h, for the engine's own files.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "spreadsheet/core/cell_value.h"
#include "spreadsheet/core/cell_ref.h"

namespace xlsx {

using engine::CellValue;
using engine::ValueKind;

// An edit waiting to be saved. A value write replaces the cell's content and
// formula; the alignment writes change its format.
struct CellEdit {
  bool value_set = false;
  CellValue value;
  int horizontal = 0;  // 0 unchanged, else an alignment code (spreadsheet/alignment.h)
  int shrink = -1;     // -1 unchanged, 0 off, 1 on
};

class WorkbookDoc;
class SheetParser;
struct Cell;
struct RowSpan;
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
  bool failed(std::string* why) const;
  // Whether the sheet is read in pieces.
  bool streamed() const;

  // Bounding box of the cells present; A1 for an empty sheet.
  CellRect UsedRange() const;
  CellValue Value(int row, int col) const;
  // The values of the cells within rect, stored cells row by row and then
  // the cells the edits added: fn(row, col, value).
  void ForEachCell(const CellRect& rect, const std::function<void(int, int, CellValue)>& fn) const;
  // The cells within rect that hold something, row by row and left to right,
  // without making their values: fn(row, col, formula, kind), kind being the
  // value's (a formula's last result; Blank when it has none). Edits count as
  // they stand. Costs what the cells in rect's rows cost, not rect's area.
  void ForEachFilledCell(const CellRect& rect, const std::function<void(int, int, bool, ValueKind)>& fn) const;

  // Edits; false with the reason when the application would refuse them.
  bool SetValue(const CellRect& rect, const CellValue& value, std::string* why);
  bool SetHorizontal(const CellRect& rect, int code, std::string* why);
  bool SetShrink(const CellRect& rect, bool on, std::string* why);
  bool dirty() const;
  // Forgets the edits once they are saved; the cells are read again before use.
  void DropEdits();
  // Every edit with the format of its cell as read (0 for a cell not in the XML).
  void ForEachEdit(const std::function<void(const CellEdit&, uint32_t)>& fn) const;

  // The saved sheet XML with the edits spliced in (cell formats as handed out
  // by the workbook's StyleFor).
  bool Render(std::string* out, std::string* why);
  // Render for a sheet held whole but let go since its edits: the edited
  // cells' spans were kept, so the XML is inflated again but not indexed.
  bool RenderKept(std::string* out, std::string* why);
  bool CanRenderKept() const;
  // The same for a sheet read in pieces, deflated as it is made.
  bool RenderStream(codec::DeflateStream* out, std::string* why);
  bool removed_formula() const;
  bool renamed_columns() const;

 private:
  friend class WorkbookDoc;
  friend class SheetParser;
  class WholeSheetFacts;
  enum class Mode : uint8_t { Unread, Whole, Streamed, Failed };
  struct State;
  struct Table;
  struct Batch;
  struct KeptEdit;
  struct Orphan;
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
  // Renders a batch of rows with edits parsing only the rows edited, when
  // the batch's row starts are known; false when it cannot (*done false) or
  // on failure (*done true).
  bool RenderRows(const Batch& batch, std::string* rows, bool* done, std::string* why);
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
  bool CheckTables(const CellRect& rect, const CellValue& value, std::string* why);
  CellValue StoredValue(const Cell& c) const;
  std::string RenderCell(const Cell* orig, int row, int col, const CellEdit& e,
                         const std::string* formula, bool* ok, std::string* why);
  // The steps of Render (sheet_render.cpp).
  struct Splices;
  bool MaterialiseOrphans(Splices* sp, std::string* why) const;
  void SpliceNewCells(Splices* sp, std::string* why);
  void SpliceIntoRow(Splices* sp, const RowSpan& rs, const std::vector<std::pair<int, const CellEdit*>>& cells,
                     std::string* why);
  bool ApplySplices(Splices* sp, std::string* out, std::string* why) const;

  WorkbookDoc* book_;
  std::string name_;
  Kind kind_;
  std::string part_;
  std::unique_ptr<State> st_;
};

}  // namespace xlsx
