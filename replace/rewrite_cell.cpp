#include "replace/rewrite_cell.h"

#include "spreadsheet/core/alignment.h"
#include "spreadsheet/component/thread_objects.h"

namespace {
bool Refused(const char* what, std::string* why) {
  if (why != nullptr) {
    const std::string& answer = Excel工作簿1.LastFailure();
    *why = answer.empty() ? std::string(what) : answer;
  }
  return false;
}
}  // namespace

bool RewriteCellValue(const std::string& start, const std::string& end, int sheet, const std::string& text,
                      std::string* why) {
  Excel工作簿1.SetCurrentSheet(sheet);
  Excel工作簿1.SetRangeStart(start);
  Excel工作簿1.SetRangeEnd(end);
  if (!Excel工作簿1.SetContent(text)) return Refused("the value could not be written", why);
  return true;
}

bool RewriteCell(const std::string& start, const std::string& end, int sheet, const std::string& text,
                 std::string* why) {
  // A refused value leaves the cell as it was, format included: centring a
  // cell that still holds its old value would be a change nobody asked for.
  if (!RewriteCellValue(start, end, sheet, text, why)) return false;
  if (!Excel工作簿1.SetShrinkToFit(true)) return Refused("shrink to fit could not be set", why);
  if (!Excel工作簿1.SetHorizontalAlignment(alignment::kCenter)) return Refused("the alignment could not be set", why);
  return true;
}
