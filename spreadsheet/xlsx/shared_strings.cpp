// The workbook's shared string table, read once; cells refer to it by index.

#include "spreadsheet/xlsx/workbook_doc.h"

#include <algorithm>

#include "spreadsheet/xlsx/doc_internal.h"

namespace xlsx {

using namespace internal;

std::string_view WorkbookDoc::SharedString(uint32_t i) const {
  return std::string_view(shared_text_).substr(shared_at_[i], shared_at_[i + 1] - shared_at_[i]);
}

bool WorkbookDoc::LoadSharedStrings(const std::string& xml, std::string* why) {
  XmlScanner x(xml);
  shared_at_.assign(1, 0);
  std::string cur;
  bool in_si = false, in_t = false;
  int rph = 0;
  for (;;) {
    XmlEvent ev;
    if (!NextIn(x, "shared strings", &ev, why)) return false;
    if (ev == XmlEvent::Eof) break;
    if (ev == XmlEvent::Text) {
      if (in_si && in_t && rph == 0 && !AppendCharacters(x, &cur)) {
        *why = Damaged("shared strings", "bad character reference");
        return false;
      }
      continue;
    }
    std::string_view ln = x.local();
    if (ev == XmlEvent::Start) {
      std::string_view n;
      if (x.depth() == 1 && x.Attr("uniqueCount", &n)) {
        long long count = 0;
        // The declared count sizes the table, within what the XML could hold.
        if (ParseInt(n, &count) && count > 0)
          shared_at_.reserve(static_cast<size_t>(std::min<long long>(count, static_cast<long long>(xml.size() / 8))) + 1);
      }
      if (ln == "si" && x.depth() == 2) {
        in_si = true;
        cur.clear();
      } else if (ln == "t") {
        in_t = true;
      } else if (ln == "rPh") {
        ++rph;
      }
    } else {
      if (ln == "si" && in_si && x.depth() == 1) {
        // One buffer for all the texts: a string object each would cost more
        // than most of the texts themselves.
        shared_text_ += UnescapeOoxml(cur);
        shared_at_.push_back(shared_text_.size());
        in_si = false;
      } else if (ln == "t") {
        in_t = false;
      } else if (ln == "rPh") {
        --rph;
      }
    }
  }
  return true;
}

}  // namespace xlsx
