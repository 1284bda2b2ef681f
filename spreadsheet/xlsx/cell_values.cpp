// A stored cell's value: numbers, texts, logicals, errors and dates as the
// sheet XML writes them, and dates by the cell's number format.

#include "spreadsheet/xlsx/workbook_doc.h"

#include <cmath>
#include <cstdio>

#include "spreadsheet/xlsx/doc_internal.h"

namespace xlsx {

using namespace internal;

namespace internal {

bool ParseDouble(std::string_view s, double* v) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\r' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t'))
    s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto r = std::from_chars(s.data(), s.data() + s.size(), *v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(*v);
}

struct ErrorName {
  const char* text;
  int number;
};
const ErrorName kErrors[] = {{"#NULL!", 2000}, {"#DIV/0!", 2007}, {"#VALUE!", 2015},
                             {"#REF!", 2023},  {"#NAME?", 2029},  {"#NUM!", 2036},
                             {"#N/A", 2042},   {"#GETTING_DATA", 2043}};

int ErrorNumber(const std::string& text) {
  for (const ErrorName& e : kErrors)
    if (text == e.text) return e.number;
  return 2015;
}

const char* ErrorText(int number) {
  for (const ErrorName& e : kErrors)
    if (number == e.number) return e.text;
  return "#VALUE!";
}

namespace {

// Days from 1899-12-30 for a civil date.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468 + 25569;
}

}  // namespace

bool IsoToSerial(const std::string& s, double* out) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  double sec = 0;
  if (std::sscanf(s.c_str(), "%d-%d-%d", &y, &mo, &d) != 3) {
    if (std::sscanf(s.c_str(), "%d:%d:%lf", &h, &mi, &sec) < 2) return false;
    *out = (h * 3600 + mi * 60 + sec) / 86400.0;
    return true;
  }
  size_t t = s.find('T');
  if (t != std::string::npos) std::sscanf(s.c_str() + t + 1, "%d:%d:%lf", &h, &mi, &sec);
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return false;
  *out = static_cast<double>(DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d))) +
         (h * 3600 + mi * 60 + sec) / 86400.0;
  return true;
}

}  // namespace internal

CellValue SheetDoc::StoredValue(const Cell& c) const {
  CellValue v;
  switch (c.kind) {
    case kSharedText:
      v.kind = ValueKind::Text;
      v.text.assign(book_->SharedString(c.str));
      break;
    case static_cast<uint8_t>(ValueKind::Text):
      v.kind = ValueKind::Text;
      v.text = texts_[c.str];
      break;
    case static_cast<uint8_t>(ValueKind::Number):
      v.number = c.number;
      if (book_->IsDateStyle(c.style)) {
        double s = c.number;
        if (book_->date1904()) s += 1462;
        // The 1900 system counts a 29 February 1900 that never was.
        else if (s >= 1 && s < 60) s += 1;
        v.kind = ValueKind::Date;
        v.number = s;
      } else {
        v.kind = ValueKind::Number;
      }
      break;
    case static_cast<uint8_t>(ValueKind::Date):
      v.kind = ValueKind::Date;
      v.number = c.number;
      break;
    case static_cast<uint8_t>(ValueKind::Logical):
      v.kind = ValueKind::Logical;
      v.number = c.number;
      break;
    case static_cast<uint8_t>(ValueKind::Error):
      v.kind = ValueKind::Error;
      v.number = c.number;
      break;
    default: break;
  }
  return v;
}

CellValue SheetDoc::Value(int row, int col) const {
  if (!Cover(row)) return CellValue();
  int i = FindIndex(row, col);
  if (i >= 0) {
    auto e = edits_.find(static_cast<uint32_t>(i));
    if (e != edits_.end() && e->second.value_set) return e->second.value;
    return StoredValue(cells_[static_cast<size_t>(i)]);
  }
  auto nc = new_cells_.find({row, col});
  if (nc != new_cells_.end() && nc->second.value_set) return nc->second.value;
  return CellValue();
}

}  // namespace xlsx
