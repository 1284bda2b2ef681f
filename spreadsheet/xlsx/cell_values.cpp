// A stored cell's value: numbers, texts, logicals, errors and dates as the
// sheet XML writes them, and dates by the cell's number format.

#include "spreadsheet/xlsx/workbook_doc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "spreadsheet/xlsx/doc_internal.h"
#include "spreadsheet/xlsx/sheet_state.h"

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
      v.text = st_->texts_[c.str];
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
    auto e = st_->edits_.find(static_cast<uint32_t>(i));
    if (e != st_->edits_.end() && e->second.value_set) return e->second.value;
    return StoredValue(st_->cells_[static_cast<size_t>(i)]);
  }
  auto nc = st_->new_cells_.find({row, col});
  if (nc != st_->new_cells_.end() && nc->second.value_set) return nc->second.value;
  return CellValue();
}

void SheetDoc::ForEachCell(const CellRect& rect, const std::function<void(int, int, CellValue)>& fn) const {
  // Stored cells first, in one pass; then edits on top. Rows are in order
  // (sorted when the XML was not), so the pass starts at the first row asked.
  // A sheet read in pieces is passed window by window.
  for (int from = rect.row1; from <= rect.row2;) {
    if (!Cover(from, rect.row1, rect.row2)) return;
    auto first = std::lower_bound(st_->rows_.begin(), st_->rows_.end(), from,
                                  [](const RowSpan& r, int v) { return r.row < v; });
    for (auto it = first; it != st_->rows_.end() && it->row <= rect.row2; ++it) {
    const RowSpan& r = *it;
    for (uint32_t i = r.first_cell; i < r.first_cell + r.cell_count; ++i) {
      const Cell& c = st_->cells_[i];
      if (c.col < rect.col1 || c.col > rect.col2) continue;
      if (!st_->edits_.empty()) {
        auto e = st_->edits_.find(i);
        if (e != st_->edits_.end() && e->second.value_set) {
          fn(c.row, c.col, e->second.value);
          continue;
        }
      }
      fn(c.row, c.col, StoredValue(c));
    }
    }
    if (st_->win_hi_ >= rect.row2) break;
    from = st_->win_hi_ + 1;
  }
  for (const auto& nc : st_->new_cells_) {
    if (nc.second.value_set && rect.Contains(nc.first.first, nc.first.second))
      fn(nc.first.first, nc.first.second, nc.second.value);
  }
}

void SheetDoc::ForEachFilledCell(const CellRect& rect,
                                 const std::function<void(int, int, bool, ValueKind)>& fn) const {
  struct Filled {
    int32_t row, col;
    bool formula;
    ValueKind kind;
  };
  // What one stored cell holds, with its edit on top; false when nothing.
  auto held = [this](uint32_t i, Filled* out) {
    const Cell& c = st_->cells_[i];
    if (!st_->edits_.empty()) {
      auto e = st_->edits_.find(i);
      if (e != st_->edits_.end() && e->second.value_set) {
        *out = Filled{c.row, c.col, false, e->second.value.kind};
        return out->kind != ValueKind::Blank;
      }
    }
    ValueKind kind = c.kind <= static_cast<uint8_t>(ValueKind::Date) ? static_cast<ValueKind>(c.kind) : ValueKind::Text;
    *out = Filled{c.row, c.col, c.formula != FormulaKind::None, kind};
    return out->formula || kind != ValueKind::Blank;
  };
  if (!Cover(rect.row1, rect.row1, rect.row2)) return;
  auto first = std::lower_bound(st_->rows_.begin(), st_->rows_.end(), rect.row1,
                                [](const RowSpan& r, int v) { return r.row < v; });
  Filled f;
  if (!st_->ordered_) {
    // (Only ever a sheet held whole: one read in pieces must be in order.)
    // Cells out of order in the XML: put them in order first (no cell is
    // ever added to such a sheet).
    std::vector<Filled> found;
    for (auto it = first; it != st_->rows_.end() && it->row <= rect.row2; ++it)
      for (uint32_t i = it->first_cell; i < it->first_cell + it->cell_count; ++i)
        if (st_->cells_[i].col >= rect.col1 && st_->cells_[i].col <= rect.col2 && held(i, &f)) found.push_back(f);
    std::sort(found.begin(), found.end(),
              [](const Filled& a, const Filled& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
    for (const Filled& x : found) fn(x.row, x.col, x.formula, x.kind);
    return;
  }
  // Cells the edits added come in between the stored ones, by position.
  auto added = st_->new_cells_.lower_bound({rect.row1, rect.col1});
  auto added_before = [&](int row, int col) {
    for (; added != st_->new_cells_.end() && added->first < std::make_pair(row, col); ++added) {
      int r = added->first.first, c = added->first.second;
      if (added->second.value_set && added->second.value.kind != ValueKind::Blank && rect.Contains(r, c))
        fn(r, c, false, added->second.value.kind);
    }
  };
  for (int from = rect.row1; from <= rect.row2;) {
    if (!Cover(from, rect.row1, rect.row2)) return;
    first = std::lower_bound(st_->rows_.begin(), st_->rows_.end(), from, [](const RowSpan& r, int v) { return r.row < v; });
    for (auto it = first; it != st_->rows_.end() && it->row <= rect.row2; ++it) {
      const Cell* begin = st_->cells_.data() + it->first_cell;
      const Cell* end = begin + it->cell_count;
      const Cell* c = std::lower_bound(begin, end, rect.col1, [](const Cell& a, int v) { return a.col < v; });
      for (; c != end && c->col <= rect.col2; ++c) {
        added_before(c->row, c->col);
        if (held(static_cast<uint32_t>(c - st_->cells_.data()), &f)) fn(f.row, f.col, f.formula, f.kind);
      }
    }
    if (st_->win_hi_ >= rect.row2) break;
    from = st_->win_hi_ + 1;
  }
  added_before(rect.row2 + 1, 0);
}

}  // namespace xlsx
