// What a write may change: areas the application guards (array formulas,
// data tables, pivot table reports, table headers), the size of one write,
// and the edits recorded once a write passes.

#include "spreadsheet/xlsx/workbook_doc.h"

#include <algorithm>
#include <functional>

#include "spreadsheet/xlsx/doc_internal.h"
#include "spreadsheet/xlsx/sheet_state.h"

namespace xlsx {

using namespace internal;

bool SheetDoc::CheckArrays(const CellRect& rect, std::string* why) const {
  for (const auto& g : st_->guarded_) {
    const CellRect& a = g.first;
    if (a.Intersects(rect)) {
      *why = g.second + " (" + AreaName(a) + ")";
      return false;
    }
  }
  for (const CellRect& a : st_->arrays_) {
    if (a.Intersects(rect)) {
      *why = "cannot change part of an array formula or data table (" + AreaName(a) + ")";
      return false;
    }
  }
  return true;
}

bool SheetDoc::CheckSize(const CellRect& rect, std::string* why) const {
  if (rect.Rows() * rect.Cols() > kMaxWriteCells) {
    *why = "the range " + AreaName(rect) + " is too large to write";
    return false;
  }
  if (kind_ != Kind::Worksheet) {
    *why = "not a worksheet";
    return false;
  }
  return true;
}

CellEdit* SheetDoc::EditFor(int row, int col, std::string* why) {
  if (!Cover(row)) {
    *why = st_->error_;
    return nullptr;
  }
  int i = FindIndex(row, col);
  if (i >= 0) return &st_->edits_[static_cast<uint32_t>(i)];
  if (st_->mode_ == Mode::Streamed) {
    *why = "the sheet is read in pieces for its size; the engine adds no cell to it";
    return nullptr;
  }
  if (!st_->ordered_ || !st_->has_sheet_data_) {
    *why = "the sheet's cells are not in order; the engine adds no cell to it";
    return nullptr;
  }
  return &st_->new_cells_[{row, col}];
}

bool SheetDoc::CheckTables(const CellRect& rect, const CellValue& value, std::string* why) {
  for (Table& t : st_->tables_) {
    const CellRect& h = t.header;
    if (!h.Intersects(rect)) continue;
    std::string where = "cannot change the header of table " + t.name;
    if (book_->structured_refs()) {
      *why = where + ": formulas in the workbook may refer to its columns by name";
      return false;
    }
    if (value.kind != ValueKind::Text || value.text.empty()) {
      *why = where + ": a column name must be a non-empty text";
      return false;
    }
    int first = std::max(h.col1, rect.col1), last = std::min(h.col2, rect.col2);
    if (first != last) {
      *why = where + ": column names must differ";
      return false;
    }
    int k = first - h.col1;
    if (k >= static_cast<int>(t.columns.size())) {
      *why = where + ": the table part does not list that column";
      return false;
    }
    for (int i = 0; i < static_cast<int>(t.columns.size()); ++i) {
      if (i == k) continue;
      auto r = t.renames.find(i);
      const std::string& other = r == t.renames.end() ? t.columns[static_cast<size_t>(i)] : r->second;
      if (EqualsIgnoreAsciiCase(other, value.text)) {
        *why = where + ": another column is already named \"" + value.text + "\"";
        return false;
      }
    }
  }
  // Every check passed: record the new names.
  for (Table& t : st_->tables_) {
    const CellRect& h = t.header;
    if (h.Intersects(rect))
      t.renames[std::max(h.col1, rect.col1) - h.col1] = value.text;
  }
  return true;
}

bool SheetDoc::renamed_columns() const {
  for (const Table& t : st_->tables_)
    if (!t.renames.empty()) return true;
  return false;
}

bool SheetDoc::SetValue(const CellRect& rect, const CellValue& value, std::string* why) {
  if (value.kind == ValueKind::Text && !IsWritableText(value.text)) {
    *why = "the text is not valid UTF-8: a workbook cannot hold it";
    return false;
  }
  // The application would cut such a text, or repair the file when it opens it.
  if (value.kind == ValueKind::Text && value.text.size() > engine::kMaxCellTextUnits) {
    const size_t units = engine::Utf16Length(value.text);
    if (units > engine::kMaxCellTextUnits) {
      *why = "the text would be " + std::to_string(units) + " characters long; a cell holds at most " +
             std::to_string(engine::kMaxCellTextUnits);
      return false;
    }
  }
  if (!CheckSize(rect, why) || !CheckArrays(rect, why) || !CheckTables(rect, value, why)) return false;
  for (int r = rect.row1; r <= rect.row2; ++r) {
    if (!Cover(r)) {
      *why = st_->error_;
      return false;
    }
    for (int c = rect.col1; c <= rect.col2; ++c) {
      // Writing blank into a cell that is not there leaves it absent.
      if (value.kind == ValueKind::Blank && FindIndex(r, c) < 0 && !st_->new_cells_.count({r, c})) continue;
      CellEdit* e = EditFor(r, c, why);
      if (!e) return false;
      e->value_set = true;
      e->value = value;
      int i = FindIndex(r, c);
      if (i < 0) continue;
      const Cell& cell = st_->cells_[static_cast<size_t>(i)];
      if (cell.formula != FormulaKind::None) st_->removed_formula_ = true;
      if (cell.formula == FormulaKind::SharedAnchor && cell.shared_index >= 0 && !st_->orphans_.count(cell.shared_index))
        st_->orphans_[cell.shared_index] = Orphan{cell.row, cell.col, st_->shared_formulas_[cell.shared_index]};
    }
  }
  return true;
}

bool SheetDoc::EditFormats(const CellRect& rect, const std::function<void(CellEdit*)>& set, std::string* why) {
  if (!CheckSize(rect, why)) return false;
  for (int r = rect.row1; r <= rect.row2; ++r)
    for (int c = rect.col1; c <= rect.col2; ++c) {
      CellEdit* e = EditFor(r, c, why);
      if (!e) return false;
      set(e);
    }
  return true;
}

bool SheetDoc::SetHorizontal(const CellRect& rect, int code, std::string* why) {
  return EditFormats(rect, [code](CellEdit* e) { e->horizontal = code; }, why);
}

bool SheetDoc::SetShrink(const CellRect& rect, bool on, std::string* why) {
  return EditFormats(rect, [on](CellEdit* e) { e->shrink = on ? 1 : 0; }, why);
}

bool SheetDoc::dirty() const { return !st_->edits_.empty() || !st_->new_cells_.empty() || !st_->kept_edits_.empty(); }

void SheetDoc::DropEdits() {
  st_->edits_.clear();
  st_->new_cells_.clear();
  st_->kept_edits_.clear();
  st_->orphans_.clear();
  for (Table& t : st_->tables_) t.renames.clear();
}

bool SheetDoc::removed_formula() const { return st_->removed_formula_; }

}  // namespace xlsx
