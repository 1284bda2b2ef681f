#include "replace/rewrite_cell.h"

#include "spreadsheet/component/workbook_object.h"
#include "spreadsheet/core/alignment.h"

namespace {
bool Refused(ExcelWorkbooks& book, const char* what, std::string* why) {
  if (why != nullptr) {
    const std::string& answer = book.LastFailure();
    *why = answer.empty() ? std::string(what) : answer;
  }
  return false;
}
}  // namespace

bool RewriteCellValue(ExcelWorkbooks& book, const std::string& start, const std::string& end, int sheet,
                      const std::string& text, std::string* why) {
  book.SetCurrentSheet(sheet);
  book.SetRangeStart(start);
  book.SetRangeEnd(end);
  if (!book.SetContent(text)) return Refused(book, "the value could not be written", why);
  return true;
}

bool RewriteCell(ExcelWorkbooks& book, const std::string& start, const std::string& end, int sheet,
                 const std::string& text, std::string* why) {
  // A refused value leaves the cell as it was, format included: centring a
  // cell that still holds its old value would be a change nobody asked for.
  if (!RewriteCellValue(book, start, end, sheet, text, why)) return false;
  if (!book.SetShrinkToFit(true)) return Refused(book, "shrink to fit could not be set", why);
  if (!book.SetHorizontalAlignment(alignment::kCenter)) return Refused(book, "the alignment could not be set", why);
  return true;
}
