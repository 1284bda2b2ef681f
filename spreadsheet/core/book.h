#pragma once
// What the built-in engine's object model needs of a workbook, whatever its
// file format: sheets with their names and kinds, the used range, stored
// cells in row order, values, the three edits the batch makes, and the
// all-or-nothing save. Each format adapts its own classes to this.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "spreadsheet/core/cell_value.h"
#include "spreadsheet/core/cell_ref.h"

namespace engine {

using xlsx::CellRect;

class Sheet {
 public:
  enum class Kind { Worksheet, Chart, Other };
  virtual ~Sheet() = default;
  virtual const std::string& name() const = 0;
  virtual Kind kind() const = 0;
  virtual CellRect UsedRange() const = 0;
  virtual CellValue Value(int row, int col) const = 0;
  // Stored cells inside rect, row by row, edits on top.
  virtual void ForEachCell(const CellRect& rect, const std::function<void(int, int, CellValue)>& fn) const = 0;
  // The cells inside rect that hold something (a value or a formula), row by
  // row: fn(row, col, formula, kind). Costs what the stored cells in rect's
  // rows cost, not rect's area.
  virtual void ForEachFilledCell(const CellRect& rect,
                                 const std::function<void(int, int, bool, ValueKind)>& fn) const = 0;
  // Whether reading the cells failed (a sheet is read when first used): a read
  // that came back empty then means nothing. The reason in *why.
  virtual bool ReadFailed(std::string* why) const {
    (void)why;
    return false;
  }
  // Edits; false with the reason when they cannot be written faithfully.
  virtual bool SetValue(const CellRect& rect, const CellValue& value, std::string* why) = 0;
  virtual bool SetHorizontal(const CellRect& rect, int code, std::string* why) = 0;
  virtual bool SetShrink(const CellRect& rect, bool on, std::string* why) = 0;
};

class Book {
 public:
  virtual ~Book() = default;
  virtual const std::string& path() const = 0;  // as given, tool encoding
  virtual const std::string& name() const = 0;
  virtual const std::vector<std::shared_ptr<Sheet>>& sheets() const = 0;
  virtual bool closed() const = 0;
  virtual void Close() = 0;
  virtual bool dirty() const = 0;
  // Writes the edits back; a workbook without edits is not touched.
  virtual bool Save(std::string* why) = 0;
  // Makes the book ready for reading again after a save.
  virtual bool Refresh(std::string* why) = 0;
};

// Opens the workbook at path with the format its first bytes show.
std::shared_ptr<Book> OpenBook(const std::string& path, std::string* why);
// A blank workbook with one empty sheet, never saved.
std::shared_ptr<Book> NewBlankBook(const std::string& name);

}  // namespace engine
