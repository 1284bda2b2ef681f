// Reading one sheet's XML into an index of its cells: positions, stored
// values, formulas, the used area, and lookups by position.

#include "spreadsheet/xlsx/workbook_doc.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "spreadsheet/xlsx/doc_internal.h"

namespace xlsx {

using namespace internal;

namespace {

// Names and attribute values compared with a constant, inline: the index
// makes several such tests for every cell.
template <size_t N>
inline bool Is(std::string_view s, const char (&lit)[N]) {
  return s.size() == N - 1 && std::memcmp(s.data(), lit, N - 1) == 0;
}

// The first attribute of that qualified name, as XmlScanner::Attr finds it.
template <size_t N>
inline bool AttrOf(const XmlScanner& x, const char (&name)[N], std::string_view* raw) {
  for (const XmlAttr& a : x.attrs()) {
    if (Is(a.name, name)) {
      *raw = a.raw;
      return true;
    }
  }
  return false;
}

}  // namespace

bool SheetDoc::Load(std::string xml, std::string* why) {
  edits_.clear();
  new_cells_.clear();
  kept_edits_.clear();
  orphans_.clear();
  tables_.clear();
  guarded_.clear();
  removed_formula_ = false;
  pinned_ = true;
  if (!Parse(std::move(xml), 0, why)) return Fail(*why);
  mode_ = Mode::Whole;
  loaded_ = true;
  win_lo_ = 1;
  win_hi_ = kMaxRow;
  return true;
}

bool SheetDoc::Parse(std::string xml, int row_before, std::string* why) {
  xml_ = std::move(xml);
  cells_.clear();
  rows_.clear();
  texts_.clear();
  arrays_.clear();
  shared_formulas_.clear();
  shared_anchor_cell_.clear();
  has_cells_ = false;
  ordered_ = true;
  has_sheet_data_ = false;
  has_dimension_ = false;
  if (xml_.size() >= 0xfffffff0u) {
    *why = "sheet " + part_ + " is too large";
    return false;
  }
  XmlScanner x(xml_);
  enum { kOutside, kInData, kInRow, kInCell } state = kOutside;
  // Per-cell scratch.
  Cell cell;
  std::string t_attr, value_raw, formula_text, inline_text;
  bool have_v = false, in_v = false, in_f = false, in_is_t = false;
  int rph_depth = 0;
  int last_row = row_before, last_col = 0;
  int min_r = 0, min_c = 0, max_r = 0, max_c = 0;
  std::string f_type, f_ref;
  long long f_si = -1;

  for (;;) {
    XmlEvent ev = x.Next();
    if (ev == XmlEvent::Eof) break;
    if (ev == XmlEvent::Error) {
      *why = "the workbook is damaged: " + part_ + ": " + x.error();
      return false;
    }
    if (ev == XmlEvent::Text) {
      if (state != kInCell) continue;
      if (in_v) value_raw.append(x.text());
      else if (in_f) formula_text.append(x.text());
      else if (in_is_t && rph_depth == 0 && !AppendCharacters(x, &inline_text)) {
        *why = "the workbook is damaged: " + part_ + ": bad character reference";
        return false;
      }
      continue;
    }
    std::string_view ln = x.local();
    if (ev == XmlEvent::Start) {
      switch (state) {
        case kOutside:
          if (Is(ln, "sheetData") && x.depth() == 2) {
            has_sheet_data_ = true;
            prefix_ = PrefixOf(x.name());
            sheet_data_begin_ = static_cast<uint32_t>(x.begin());
            sheet_data_tag_end_ = static_cast<uint32_t>(x.end());
            sheet_data_self_closing_ = x.self_closing();
            sheet_data_close_ = sheet_data_tag_end_;
            state = kInData;
          } else if (Is(ln, "dimension") && x.depth() == 2) {
            has_dimension_ = true;
            dimension_begin_ = static_cast<uint32_t>(x.begin());
            dimension_end_ = static_cast<uint32_t>(x.end());
            // The declared area sizes the cell index, within what the XML could hold.
            std::string_view ref;
            CellRect area;
            if (AttrOf(x, "ref", &ref) && ParseArea(ref, &area)) {
              long long n = std::min<long long>(area.Rows() * area.Cols(), static_cast<long long>(xml_.size() / 16));
              cells_.reserve(static_cast<size_t>(n));
              rows_.reserve(static_cast<size_t>(std::min<long long>(area.Rows(), static_cast<long long>(xml_.size() / 16))));
            }
          }
          break;
        case kInData:
          if (Is(ln, "row")) {
            RowSpan r;
            std::string_view v;
            long long n = 0;
            if (AttrOf(x, "r", &v)) {
              if (!ParseInt(v, &n) || n < 1 || n > kMaxRow) {
                *why = "the workbook is damaged: " + part_ + ": bad row number";
                return false;
              }
            } else {
              n = last_row + 1;
            }
            if (n <= last_row) ordered_ = false;
            last_row = static_cast<int>(std::min<long long>(n, kMaxRow));
            last_col = 0;
            r.row = last_row;
            r.begin = static_cast<uint32_t>(x.begin());
            r.tag_end = static_cast<uint32_t>(x.end());
            r.close = r.tag_end;
            r.self_closing = x.self_closing();
            r.first_cell = static_cast<uint32_t>(cells_.size());
            rows_.push_back(r);
            state = kInRow;
          }
          break;
        case kInRow:
          if (Is(ln, "c")) {
            cell = Cell();
            cell.begin = static_cast<uint32_t>(x.begin());
            t_attr.clear();
            value_raw.clear();
            formula_text.clear();
            inline_text.clear();
            have_v = false;
            f_type.clear();
            f_ref.clear();
            f_si = -1;
            std::string_view v;
            if (AttrOf(x, "r", &v)) {
              int rr, cc;
              if (!ParseCell(v, &rr, &cc)) {
                *why = "the workbook is damaged: " + part_ + ": bad cell reference";
                return false;
              }
              if (rr != last_row) {
                *why = "the workbook is damaged: " + part_ + ": cell " + std::string(v) +
                       " outside its row";
                return false;
              }
              cell.col = cc;
            } else {
              cell.col = last_col + 1;
              if (cell.col > kMaxCol) {
                *why = "the workbook is damaged: " + part_ + ": too many cells in a row";
                return false;
              }
            }
            if (cell.col <= last_col) ordered_ = false;
            last_col = cell.col;
            cell.row = last_row;
            if (AttrOf(x, "s", &v)) {
              long long s = 0;
              if (ParseInt(v, &s) && s >= 0 && s < 0x7fffffff) cell.style = static_cast<uint32_t>(s);
            }
            if (AttrOf(x, "t", &v)) t_attr.assign(v.data(), v.size());
            state = kInCell;
          }
          break;
        case kInCell:
          if (Is(ln, "v") && x.depth() == 5) {
            in_v = true;
            have_v = true;
          } else if (Is(ln, "f") && x.depth() == 5) {
            in_f = true;
            std::string_view v;
            cell.formula = FormulaKind::Plain;
            if (AttrOf(x, "t", &v)) f_type.assign(v.data(), v.size());
            if (AttrOf(x, "ref", &v)) f_ref.assign(v.data(), v.size());
            if (AttrOf(x, "si", &v)) {
              long long si = -1;
              if (ParseInt(v, &si) && si >= 0 && si < 0x7fffffff) f_si = si;
            }
          } else if (Is(ln, "t") && x.depth() >= 6) {
            in_is_t = true;
          } else if (Is(ln, "rPh")) {
            ++rph_depth;
          }
          break;
      }
      continue;
    }
    // End events.
    switch (state) {
      case kOutside: break;
      case kInData:
        if (Is(ln, "sheetData")) {
          sheet_data_close_ = static_cast<uint32_t>(x.begin());
          state = kOutside;
        }
        break;
      case kInRow:
        if (Is(ln, "row")) {
          RowSpan& r = rows_.back();
          r.close = static_cast<uint32_t>(x.begin());
          r.cell_count = static_cast<uint32_t>(cells_.size()) - r.first_cell;
          state = kInData;
        }
        break;
      case kInCell:
        if (Is(ln, "v") && in_v) {
          in_v = false;
        } else if (Is(ln, "f") && in_f) {
          in_f = false;
        } else if (Is(ln, "t")) {
          in_is_t = false;
        } else if (Is(ln, "rPh")) {
          --rph_depth;
        } else if (Is(ln, "c") && x.depth() == 3) {
          cell.end = static_cast<uint32_t>(x.end());
          // The stored value.
          std::string v;
          if (have_v && !AppendDecoded(value_raw, &v)) {
            *why = "the workbook is damaged: " + part_ + ": bad character reference";
            return false;
          }
          if (Is(t_attr, "s")) {
            long long idx = -1;
            if (have_v && ParseInt(v, &idx) && idx >= 0 &&
                static_cast<size_t>(idx) < book_->shared_count()) {
              cell.kind = kSharedText;
              cell.str = static_cast<uint32_t>(idx);
            }
          } else if (Is(t_attr, "str") || Is(t_attr, "inlineStr")) {
            cell.kind = static_cast<uint8_t>(ValueKind::Text);
            cell.str = static_cast<uint32_t>(texts_.size());
            texts_.push_back(UnescapeOoxml(Is(t_attr, "str") ? v : inline_text));
          } else if (Is(t_attr, "b")) {
            if (have_v) {
              cell.kind = static_cast<uint8_t>(ValueKind::Logical);
              cell.number = (Is(v, "1") || Is(v, "true")) ? 1 : 0;
            }
          } else if (Is(t_attr, "e")) {
            if (have_v) {
              cell.kind = static_cast<uint8_t>(ValueKind::Error);
              cell.number = ErrorNumber(v);
            }
          } else if (Is(t_attr, "d")) {
            double serial;
            if (have_v && IsoToSerial(v, &serial)) {
              cell.kind = static_cast<uint8_t>(ValueKind::Date);
              cell.number = serial;
            }
          } else if (have_v) {
            double d;
            if (ParseDouble(v, &d)) {
              cell.kind = static_cast<uint8_t>(ValueKind::Number);
              cell.number = d;
            }
          }
          if (cell.formula != FormulaKind::None && formula_text.find('[') != std::string::npos)
            book_->MarkStructuredRefs();
          if (cell.formula != FormulaKind::None) {
            if (Is(f_type, "shared")) {
              bool anchor = !f_ref.empty() || !formula_text.empty();
              cell.formula = anchor ? FormulaKind::SharedAnchor : FormulaKind::SharedChild;
              cell.shared_index = static_cast<int32_t>(f_si);
              if (anchor && f_si >= 0) {
                std::string text;
                AppendDecoded(formula_text, &text);
                shared_formulas_[static_cast<int32_t>(f_si)] = text;
                shared_anchor_cell_[static_cast<int32_t>(f_si)] = static_cast<uint32_t>(cells_.size());
              }
            } else if (Is(f_type, "array") || Is(f_type, "dataTable")) {
              cell.formula = Is(f_type, "array") ? FormulaKind::Array : FormulaKind::DataTable;
              CellRect area;
              if (!f_ref.empty() && ParseArea(f_ref, &area) && (area.Rows() > 1 || area.Cols() > 1))
                arrays_.push_back(area);
              else if (Is(f_type, "dataTable")) {
                area.row1 = area.row2 = cell.row;
                area.col1 = area.col2 = cell.col;
                arrays_.push_back(area);
              }
            }
          }
          if (!has_cells_) {
            min_r = max_r = cell.row;
            min_c = max_c = cell.col;
            has_cells_ = true;
          } else {
            min_r = std::min(min_r, cell.row);
            max_r = std::max(max_r, cell.row);
            min_c = std::min(min_c, cell.col);
            max_c = std::max(max_c, cell.col);
          }
          cells_.push_back(cell);
          in_v = in_f = in_is_t = false;
          rph_depth = 0;
          state = kInRow;
        }
        break;
    }
  }
  if (kind_ == Kind::Worksheet && !has_sheet_data_) {
    *why = "the workbook is damaged: " + part_ + " has no sheet data";
    return false;
  }
  if (!ordered_) {
    // Rows or cells out of order: keep an ordered copy for lookups; the
    // spans still point into the XML as written.
    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const RowSpan& a, const RowSpan& b) { return a.row < b.row; });
  }
  used_ = CellRect();
  if (has_cells_) {
    used_.row1 = min_r;
    used_.col1 = min_c;
    used_.row2 = max_r;
    used_.col2 = max_c;
  }
  return true;
}

CellRect SheetDoc::UsedRange() const {
  if (!Touch()) return CellRect();
  CellRect r = used_;
  bool any = has_cells_;
  for (const auto& nc : new_cells_) {
    int row = nc.first.first, col = nc.first.second;
    if (!any) {
      r.row1 = r.row2 = row;
      r.col1 = r.col2 = col;
      any = true;
    } else {
      r.row1 = std::min(r.row1, row);
      r.row2 = std::max(r.row2, row);
      r.col1 = std::min(r.col1, col);
      r.col2 = std::max(r.col2, col);
    }
  }
  return r;
}

int SheetDoc::FindIndex(int row, int col) const {
  // Rows are in order (sorted when the XML was not); cells within a row
  // are searched in order when they were written so, linearly otherwise.
  auto it = std::lower_bound(rows_.begin(), rows_.end(), row,
                             [](const RowSpan& r, int v) { return r.row < v; });
  for (; it != rows_.end() && it->row == row; ++it) {
    const Cell* first = cells_.data() + it->first_cell;
    const Cell* last = first + it->cell_count;
    if (ordered_) {
      const Cell* c = std::lower_bound(first, last, col, [](const Cell& a, int v) { return a.col < v; });
      if (c != last && c->col == col) return static_cast<int>(c - cells_.data());
    } else {
      for (const Cell* c = first; c != last; ++c)
        if (c->col == col) return static_cast<int>(c - cells_.data());
    }
  }
  return -1;
}

const Cell* SheetDoc::Find(int row, int col) const {
  int i = FindIndex(row, col);
  return i < 0 ? nullptr : &cells_[static_cast<size_t>(i)];
}

}  // namespace xlsx
