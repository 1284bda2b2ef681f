#pragma once
// The values of the sheet the workbook object is on, kept so that reading
// them costs few calls: the sheet's used range is measured once; its values
// are read in blocks of at most a given number of cells (one block for a
// small sheet, the whole used range at once); cells the workbook object
// writes are marked to be read again. Only one sheet's values are kept: the
// batch reads one sheet after another, and a workbook's worth of arrays at
// once costs memory for nothing.
//
// The walk over the cells that hold something costs what those cells cost,
// not what the used range's area would: on a large used range it asks the
// spreadsheet where its constants and formulas lie (SpecialCells, Areas) and
// reads only the blocks around them.

#include <memory>
#include <string>

#include "spreadsheet/automation/variant.h"

// The most cells whose values are read in one call: a block of them is
// about a megabyte on the way, and whatever the size of a used range, the
// values held at once stay near this many.
constexpr long long kBlockCells = 65536;
// The same for the built-in engine, where a call costs next to nothing and the
// values handed out are memory each worker of a parallel run holds.
constexpr long long kBuiltinBlockCells = 16384;

class SheetValues {
 public:
  SheetValues();
  ~SheetValues();
  SheetValues(const SheetValues&) = delete;
  SheetValues& operator=(const SheetValues&) = delete;

  // The most cells read in one call from now on (kBlockCells to begin with).
  void SetBlockCells(long long cells);
  // Lets go of everything kept.
  void Forget();
  // Lets go of what is kept unless it is sheet's.
  void KeepOnly(const ObjectRef& sheet);

  // First row and column of sheet's used range. False when they cannot be had.
  bool UsedRangeOrigin(const ObjectRef& sheet, int* first_row, int* first_column);

  // What is known of a cell of sheet without asking the spreadsheet for it.
  enum class Lookup {
    Known,    // *value is its value (empty when it holds nothing), valid until the next call
    Written,  // written since it was read: read it, then Learn what it holds
    Unknown,  // read it
  };
  Lookup Find(const ObjectRef& sheet, int row, int column, const Variant** value);
  void Learn(int row, int column, Variant value);
  // The range start:end of sheet (two cell names) was written to.
  void NoteWritten(const ObjectRef& sheet, const std::string& start, const std::string& end);

  // The walk over the cells of sheet that hold something (a constant or a
  // formula), row by row and left to right, within A1 to (last_row,
  // last_column). NextFilledCell is false at the end of the walk, or when the
  // values could not be read: FilledCellsFailure says why, and so does
  // *failed when that happened during this call.
  void BeginFilledCells(const ObjectRef& sheet, int last_row, int last_column);
  bool NextFilledCell(int* row, int* column, std::string* failed);
  const std::string& FilledCellsFailure() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
