// Saving a sheet whose cells were let go after it was edited (the workbook
// holds one sheet at a time): the spans of the edited cells were kept with
// the edits, so the saved XML is the XML read again with those cells spliced
// in, without indexing every cell once more.

#include "spreadsheet/xlsx/workbook_doc.h"

#include "spreadsheet/xlsx/sheet_state.h"

namespace xlsx {

bool SheetDoc::CanRenderKept() const {
  return st_->mode_ == Mode::Whole && !st_->loaded_ && !st_->pinned_ && st_->edits_.empty() &&
         st_->new_cells_.empty() && st_->orphans_.empty();
}

bool SheetDoc::RenderKept(std::string* out, std::string* why) {
  std::string xml;
  if (!book_->ReadPart(part_, &xml, why)) return false;
  // The edited cells alone make the index Render splices from.
  std::vector<Cell> cells;
  std::unordered_map<uint32_t, CellEdit> edits;
  cells.reserve(st_->kept_edits_.size());
  for (const auto& k : st_->kept_edits_) {
    Cell c;
    c.row = k.first.first;
    c.col = k.first.second;
    c.begin = k.second.begin;
    c.end = k.second.end;
    c.style = k.second.style;
    if (c.end <= c.begin || c.end > xml.size()) {
      *why = "cannot save: the cell " + CellName(c.row, c.col) + " of sheet " + name_ + " is not found again";
      return false;
    }
    edits[static_cast<uint32_t>(cells.size())] = k.second.edit;
    cells.push_back(c);
  }
  st_->xml_.swap(xml);
  st_->cells_.swap(cells);
  st_->edits_.swap(edits);
  bool ok = Render(out, why);
  // Back as it was: the edits kept by position, nothing held.
  st_->xml_.swap(xml);
  st_->cells_.swap(cells);
  st_->edits_.swap(edits);
  return ok;
}

}  // namespace xlsx
