#pragma once
// The spreadsheet component: the application object (Excel程序1) and the
// workbook object (Excel工作簿1) through which the batch drives a spreadsheet
// application, written once over the late-bound seam.
//
// Failures are swallowed: a failed call leaves every held reference as it was,
// an operation whose object is not held makes no call, and a read of a missing
// object gives 0 or the empty text. The last failure's reason is kept for
// reporting.
//
// Against an out-of-process server every call is a round trip, so the
// workbook object keeps what it can: a sheet's used range is measured once;
// its values are read in blocks of at most kBlockCells cells (one block for a
// small sheet, the whole used range at once), and Content is served from them
// (kept true across the object's own writes; only the current sheet's are
// kept); the range named by RangeStart/RangeEnd is built only when a write
// needs it; re-selecting the current sheet and reading back the position it
// chose cost nothing.
//
// The walk over the cells that hold something (BeginFilledCells,
// NextFilledCell) costs what those cells cost, not what the used range's area
// would: on a large used range it asks the spreadsheet where its constants
// and formulas lie (SpecialCells, Areas) and reads only the blocks around them.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "spreadsheet/automation/late_bound.h"
#include "spreadsheet/automation/variant.h"

// The most cells whose values are read in one call: a block of them is
// about a megabyte on the way, and whatever the size of a used range, the
// values held at once stay near this many.
constexpr long long kBlockCells = 65536;
// The same for the built-in engine, where a call costs next to nothing and the
// values handed out are memory each worker of a parallel run holds.
constexpr long long kBuiltinBlockCells = 16384;

class ExcelApp {
 public:
  // Releases the application held (without quitting it) and creates a new
  // one with its prompts off (DisplayAlerts false) and macros of the workbooks
  // it opens disabled (AutomationSecurity 3). False, with the reason in
  // LastFailure(), when none can be had or it refuses either setting.
  bool CreateApplication();
  // Application.Visible := visible.
  void SetVisible(bool visible);
  // ActiveWindow.Activate, when there is an active window.
  void ActivateWindow();
  // Application.SendKeys(keys, wait).
  void SendKeys(const std::string& keys, int wait);
  // Application.Quit, then releases the application.
  void Quit();
  // Releases the application without quitting it.
  void Release();

  const ObjectRef& Application() const { return app_; }
  // Whether the application is the built-in engine, in this process.
  bool in_process() const { return in_process_; }
  const std::string& LastFailure() const { return last_failure_; }

 private:
  ObjectRef app_;
  bool in_process_ = false;
  std::string last_failure_;
};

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
  const std::string& FilledCellsFailure() const { return walk_.failure; }

  // Whether a cell of the held workbook was rewritten since it was opened,
  // and how many Content writes it took.
  bool CellRewritten() const { return rewritten_ > 0; }
  int CellsRewritten() const { return rewritten_; }
  // Closes the held workbook without saving it, so that closing the rest
  // cannot stop at a save prompt.
  void DiscardWorkbook();
  const std::string& LastFailure() const { return last_failure_; }

 private:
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
  struct SheetValues {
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
    size_t cursor = 0;        // next index into values_.filled
    std::string failure;
  };

  void ForgetSheets();
  void Fail(const std::string& why) { last_failure_ = why; }
  SheetValues* Measure(const ObjectRef& sheet);
  SheetValues* ValuesOf(const ObjectRef& sheet);
  bool ReadBlock(SheetValues* sv, const Area& area, Variant* values, std::string* why);
  void IndexFilled(SheetValues* sv);
  const Variant* KnownValue(const SheetValues& sv, const Cell& cell, bool* known) const;
  bool FindFilledAreas(SheetValues* sv, const Area& window, std::vector<Area>* areas);
  bool AreasOf(const ObjectRef& range, size_t most, std::vector<Area>* out);
  bool LoadNextBand();
  // Builds the range RangeEnd asked for, when a write needs it.
  void BuildPendingRange();
  void NoteWritten();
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

  // Only the current sheet's values are kept: the batch reads one sheet after
  // another, and a workbook's worth of arrays at once costs memory for nothing.
  SheetValues values_;
  FilledWalk walk_;
  long long block_cells_ = kBlockCells;
  int rewritten_ = 0;
  bool read_only_ = false;  // the held workbook was opened read-only
  std::string last_failure_;
};


// The pair the calling thread drives. The window's thread drives the
// spreadsheet application through the process-wide pair; a worker of a
// parallel batch drives its own, set up by ComponentsOfThisThread.
ExcelApp& ThreadExcelApp();
ExcelWorkbooks& ThreadExcelWorkbooks();
#define Excel程序1 (ThreadExcelApp())
#define Excel工作簿1 (ThreadExcelWorkbooks())

// A worker thread's own Excel程序1 and Excel工作簿1, for as long as this lives
// (on the worker's stack). Only a plain pointer is kept per thread: MinGW-w64
// frees a thread's storage before it runs the destructors of its thread_local
// objects, so a thread_local object with a destructor crashes the thread's end.
class ComponentsOfThisThread {
 public:
  ComponentsOfThisThread();
  ~ComponentsOfThisThread();
  ComponentsOfThisThread(const ComponentsOfThisThread&) = delete;
  ComponentsOfThisThread& operator=(const ComponentsOfThisThread&) = delete;

 private:
  ExcelApp app_;
  ExcelWorkbooks books_;
};

// Where CreateApplication gets a new application: CreateSpreadsheetApplication
// unless a test sets its own factory (an empty function restores the default).
using ApplicationFactory = std::function<ObjectRef(std::string* why)>;
void SetApplicationFactory(ApplicationFactory factory);

// A number read from the spreadsheet (integer, real, logical, numeric text).
bool VariantToReal(const Variant& v, double* out);
// That number truncated toward zero; 0 when the value is no number.
int ToInteger(const Variant& v);
// A late-bound read that must give an object; false with the reason otherwise.
bool GetObject(const ObjectRef& from, const std::string& name, const std::vector<Variant>& args, ObjectRef* out,
               std::string* why);
