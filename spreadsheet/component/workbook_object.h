#pragma once
// The component's workbook object (Excel工作簿1): the workbooks of an
// application object, the one opened, its sheets and the range the batch
// reads and writes, written once over the late-bound interface.
//
// Failures are swallowed: a failed call leaves every held reference as it was,
// an operation whose object is not held makes no call, and a read of a missing
// object gives 0 or the empty text. The last failure's reason is kept for
// reporting.
//
// Against an out-of-process server every call is a round trip, so the object
// keeps what it can: the current sheet's values are served from a
// SheetValues cache (kept true across the object's own writes); the range
// named by RangeStart/RangeEnd is built only when a write needs it;
// re-selecting the current sheet and reading back the position it chose cost
// nothing.

#include <string>

#include "spreadsheet/automation/variant.h"
#include "spreadsheet/component/sheet_values.h"

class ExcelApp;

class ExcelWorkbooks {
 public:
  // Releases all it holds and empties RangeStart/RangeEnd; then Workbooks :=
  // app's Workbooks, Workbooks.Add, Sheets := app's Sheets, current sheet :=
  // item 1 of Sheets.
  void AttachWorkbook(const ExcelApp& app);
  // Closes every open workbook, each with SaveChanges false so that none can
  // ask to be saved; references stay held.
  void CloseWorkbooks();
  // Workbooks.Open(path) with the arguments that keep it from asking anything
  // (UpdateLinks 0, a password no workbook has, IgnoreReadOnlyRecommended
  // true, Notify false); on success holds that workbook and its Sheets
  // (current sheet and range stay as they were). False, with the reason in
  // LastFailure() ("password-protected" for a workbook that needs one),
  // otherwise.
  bool OpenWorkbook(const std::string& path);
  // The held workbook's own Save. False, with the reason, on failure, and
  // without a call when the application opened it read-only.
  bool SaveWorkbook();
  // Releases every reference held, as AttachWorkbook does first.
  void Release();

  // Sheets.Count.
  int SheetCount();
  // current sheet := item n of Sheets.
  void SetCurrentSheet(int n);
  // The current sheet's Index.
  int CurrentSheet();
  // The current sheet itself (shared with this object), empty if none.
  ObjectRef GetCurrentSheet();
  // The current sheet's Name (for reporting).
  std::string CurrentSheetName();

  void SetRangeStart(const std::string& name);
  // Needs a current sheet: stored, then current range := Range(RangeStart, RangeEnd).
  void SetRangeEnd(const std::string& name);
  // The stored texts while a current range is held, else empty.
  std::string RangeStart() const;
  std::string RangeEnd() const;

  // The text of the one cell named by RangeStart on the current sheet.
  std::string Content();
  // current range's Value := text. False, with the reason in LastFailure(),
  // when the spreadsheet refused it or no range is held: the cell keeps its
  // value.
  bool SetContent(const std::string& text);
  // The same for the range's format; false when the write did not take.
  bool SetHorizontalAlignment(int alignment);
  bool SetShrinkToFit(bool shrink);

  // First row and column of the current sheet's used range, measured once a
  // sheet. False when they cannot be had.
  bool UsedRangeOrigin(int* first_row, int* first_column);

  // The cells of the current sheet that hold something (a constant or a
  // formula), row by row and left to right, within A1 to (last_row,
  // last_column); an empty cell is never given, as it can never match.
  // NextFilledCell gives the next one, and Content serves its value without a
  // call; false at the end of the walk, or when the values could not be read
  // (FilledCellsFailure then says why).
  void BeginFilledCells(int last_row, int last_column);
  bool NextFilledCell(int* row, int* column);
  const std::string& FilledCellsFailure() const { return values_.FilledCellsFailure(); }

  // Whether a cell of the held workbook was rewritten since it was opened,
  // and how many Content writes it took.
  bool CellRewritten() const { return rewritten_ > 0; }
  int CellsRewritten() const { return rewritten_; }
  // Closes the held workbook without saving it, so that closing the rest
  // cannot stop at a save prompt.
  void DiscardWorkbook();
  const std::string& LastFailure() const { return last_failure_; }

 private:
  void ForgetSheets();
  void Fail(const std::string& why) { last_failure_ = why; }
  // Builds the range RangeEnd asked for, when a write needs it.
  void BuildPendingRange();
  bool ReadCellValue(const ObjectRef& sheet, const std::string& name, Variant* value);
  std::string ReadCellDirect(const ObjectRef& sheet, const std::string& name);

  ObjectRef workbooks_, workbook_, sheets_, sheet_, range_;
  int sheet_index_ = 0;  // position of sheet_ in sheets_ when we chose it; 0 unknown
  std::string range_start_, range_end_;
  // RangeStart as parsed when it was set, so the reads and writes that follow
  // do not parse the same name again.
  bool start_parsed_ = false;
  int start_row_ = 0, start_column_ = 0;
  bool range_held_ = false;
  // A range asked for but not built yet.
  bool pending_ = false;
  ObjectRef pending_sheet_;
  std::string pending_start_, pending_end_;
  // The sheet and names of range_, so a write knows which cells it changed.
  ObjectRef range_sheet_;
  std::string built_start_, built_end_;

  SheetValues values_;
  int rewritten_ = 0;
  bool read_only_ = false;  // the held workbook was opened read-only
  std::string last_failure_;
};
