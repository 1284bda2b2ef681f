// Reading one sheet's XML into an index of its cells: positions, stored
// values, formulas, the used area, and lookups by position.

#include "spreadsheet/xlsx/workbook_doc.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "spreadsheet/xlsx/doc_internal.h"
#include "spreadsheet/xlsx/sheet_state.h"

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
  st_->edits_.clear();
  st_->new_cells_.clear();
  st_->kept_edits_.clear();
  st_->orphans_.clear();
  st_->tables_.clear();
  st_->guarded_.clear();
  st_->removed_formula_ = false;
  st_->pinned_ = true;
  if (!Parse(std::move(xml), 0, why)) return Fail(*why);
  st_->mode_ = Mode::Whole;
  st_->loaded_ = true;
  st_->win_lo_ = 1;
  st_->win_hi_ = kMaxRow;
  return true;
}

// Indexes one sheet's XML into its SheetDoc, one step per element the index
// reads: the dimension, the cells' element, a row, a cell and what it holds;
// then the cell's value, its formula and the area the cells cover.
class SheetParser {
 public:
  SheetParser(SheetDoc* doc, int row_before) : d_(*doc), x_(doc->st_->xml_), last_row_(row_before) {}
  bool Run(std::string* why);
  // The area the cells cover (meaningful when the sheet has cells).
  CellRect area() const { return area_; }

 private:
  enum State { kOutside, kInData, kInRow, kInCell };
  bool Text(std::string* why);
  bool Start(std::string* why);
  void End();
  void Dimension();
  bool Row(std::string* why);
  bool CellStart(std::string* why);
  void CellChild();
  void FormulaStart();
  bool CellEnd(std::string* why);
  bool StoredValue(std::string* why);
  void FormulaKindOf();
  void Cover();
  bool Fail(const char* what, std::string* why) {
    *why = Damaged(d_.part_, what);
    return false;
  }

  SheetDoc& d_;
  XmlScanner x_;
  State state_ = kOutside;
  int last_row_, last_col_ = 0;
  CellRect area_;
  // The cell being read.
  Cell cell_;
  std::string t_attr_, value_raw_, formula_text_, inline_text_;
  bool have_v_ = false, in_v_ = false, in_f_ = false, in_is_t_ = false;
  int rph_depth_ = 0;
  std::string f_type_, f_ref_;
  long long f_si_ = -1;
};

bool SheetParser::Run(std::string* why) {
  for (;;) {
    XmlEvent ev;
    if (!NextIn(x_, d_.part_, &ev, why)) return false;
    if (ev == XmlEvent::Eof) return true;
    if (ev == XmlEvent::Text) {
      if (!Text(why)) return false;
    } else if (ev == XmlEvent::Start) {
      if (!Start(why)) return false;
    } else if (state_ == kInCell && Is(x_.local(), "c") && x_.depth() == 3) {
      if (!CellEnd(why)) return false;
    } else {
      End();
    }
  }
}

bool SheetParser::Text(std::string* why) {
  if (state_ != kInCell) return true;
  if (in_v_) value_raw_.append(x_.text());
  else if (in_f_) formula_text_.append(x_.text());
  else if (in_is_t_ && rph_depth_ == 0 && !AppendCharacters(x_, &inline_text_))
    return Fail("bad character reference", why);
  return true;
}

bool SheetParser::Start(std::string* why) {
  std::string_view ln = x_.local();
  switch (state_) {
    case kOutside:
      if (Is(ln, "sheetData") && x_.depth() == 2) {
        d_.st_->has_sheet_data_ = true;
        d_.st_->prefix_ = PrefixOf(x_.name());
        d_.st_->sheet_data_begin_ = static_cast<uint32_t>(x_.begin());
        d_.st_->sheet_data_tag_end_ = static_cast<uint32_t>(x_.end());
        d_.st_->sheet_data_self_closing_ = x_.self_closing();
        d_.st_->sheet_data_close_ = d_.st_->sheet_data_tag_end_;
        state_ = kInData;
      } else if (Is(ln, "dimension") && x_.depth() == 2) {
        Dimension();
      }
      return true;
    case kInData:
      return Is(ln, "row") ? Row(why) : true;
    case kInRow:
      return Is(ln, "c") ? CellStart(why) : true;
    case kInCell:
      CellChild();
      return true;
  }
  return true;
}

void SheetParser::Dimension() {
  d_.st_->has_dimension_ = true;
  d_.st_->dimension_begin_ = static_cast<uint32_t>(x_.begin());
  d_.st_->dimension_end_ = static_cast<uint32_t>(x_.end());
  // The declared area sizes the cell index, within what the XML could hold.
  std::string_view ref;
  CellRect area;
  if (AttrOf(x_, "ref", &ref) && ParseArea(ref, &area)) {
    long long most = static_cast<long long>(d_.st_->xml_.size() / 16);
    d_.st_->cells_.reserve(static_cast<size_t>(std::min<long long>(area.Rows() * area.Cols(), most)));
    d_.st_->rows_.reserve(static_cast<size_t>(std::min<long long>(area.Rows(), most)));
  }
}

bool SheetParser::Row(std::string* why) {
  RowSpan r;
  std::string_view v;
  long long n = 0;
  if (AttrOf(x_, "r", &v)) {
    if (!ParseInt(v, &n) || n < 1 || n > kMaxRow) return Fail("bad row number", why);
  } else {
    n = last_row_ + 1;
  }
  if (n <= last_row_) d_.st_->ordered_ = false;
  last_row_ = static_cast<int>(std::min<long long>(n, kMaxRow));
  last_col_ = 0;
  r.row = last_row_;
  r.begin = static_cast<uint32_t>(x_.begin());
  r.tag_end = static_cast<uint32_t>(x_.end());
  r.close = r.tag_end;
  r.self_closing = x_.self_closing();
  r.first_cell = static_cast<uint32_t>(d_.st_->cells_.size());
  d_.st_->rows_.push_back(r);
  state_ = kInRow;
  return true;
}

bool SheetParser::CellStart(std::string* why) {
  cell_ = Cell();
  cell_.begin = static_cast<uint32_t>(x_.begin());
  t_attr_.clear();
  value_raw_.clear();
  formula_text_.clear();
  inline_text_.clear();
  have_v_ = false;
  f_type_.clear();
  f_ref_.clear();
  f_si_ = -1;
  std::string_view v;
  if (AttrOf(x_, "r", &v)) {
    int rr, cc;
    if (!ParseCell(v, &rr, &cc)) return Fail("bad cell reference", why);
    if (rr != last_row_) {
      *why = Damaged(d_.part_, "cell " + std::string(v) + " outside its row");
      return false;
    }
    cell_.col = cc;
  } else {
    cell_.col = last_col_ + 1;
    if (cell_.col > kMaxCol) return Fail("too many cells in a row", why);
  }
  if (cell_.col <= last_col_) d_.st_->ordered_ = false;
  last_col_ = cell_.col;
  cell_.row = last_row_;
  if (AttrOf(x_, "s", &v)) {
    long long s = 0;
    if (ParseInt(v, &s) && s >= 0 && s < 0x7fffffff) cell_.style = static_cast<uint32_t>(s);
  }
  if (AttrOf(x_, "t", &v)) t_attr_.assign(v.data(), v.size());
  state_ = kInCell;
  return true;
}

void SheetParser::CellChild() {
  std::string_view ln = x_.local();
  if (Is(ln, "v") && x_.depth() == 5) {
    in_v_ = true;
    have_v_ = true;
  } else if (Is(ln, "f") && x_.depth() == 5) {
    FormulaStart();
  } else if (Is(ln, "t") && x_.depth() >= 6) {
    in_is_t_ = true;
  } else if (Is(ln, "rPh")) {
    ++rph_depth_;
  }
}

void SheetParser::FormulaStart() {
  in_f_ = true;
  std::string_view v;
  cell_.formula = FormulaKind::Plain;
  if (AttrOf(x_, "t", &v)) f_type_.assign(v.data(), v.size());
  if (AttrOf(x_, "ref", &v)) f_ref_.assign(v.data(), v.size());
  if (AttrOf(x_, "si", &v)) {
    long long si = -1;
    if (ParseInt(v, &si) && si >= 0 && si < 0x7fffffff) f_si_ = si;
  }
}

// End tags other than a cell's own.
void SheetParser::End() {
  std::string_view ln = x_.local();
  switch (state_) {
    case kOutside:
      break;
    case kInData:
      if (Is(ln, "sheetData")) {
        d_.st_->sheet_data_close_ = static_cast<uint32_t>(x_.begin());
        state_ = kOutside;
      }
      break;
    case kInRow:
      if (Is(ln, "row")) {
        RowSpan& r = d_.st_->rows_.back();
        r.close = static_cast<uint32_t>(x_.begin());
        r.cell_count = static_cast<uint32_t>(d_.st_->cells_.size()) - r.first_cell;
        state_ = kInData;
      }
      break;
    case kInCell:
      if (Is(ln, "v") && in_v_) in_v_ = false;
      else if (Is(ln, "f") && in_f_) in_f_ = false;
      else if (Is(ln, "t")) in_is_t_ = false;
      else if (Is(ln, "rPh")) --rph_depth_;
      break;
  }
}

bool SheetParser::CellEnd(std::string* why) {
  cell_.end = static_cast<uint32_t>(x_.end());
  if (!StoredValue(why)) return false;
  if (cell_.formula != FormulaKind::None && formula_text_.find('[') != std::string::npos)
    d_.book_->MarkStructuredRefs();
  if (cell_.formula != FormulaKind::None) FormulaKindOf();
  Cover();
  d_.st_->cells_.push_back(cell_);
  in_v_ = in_f_ = in_is_t_ = false;
  rph_depth_ = 0;
  state_ = kInRow;
  return true;
}

// The value the cell stores, by its type attribute.
bool SheetParser::StoredValue(std::string* why) {
  std::string v;
  if (have_v_ && !AppendDecoded(value_raw_, &v)) return Fail("bad character reference", why);
  if (Is(t_attr_, "s")) {
    long long idx = -1;
    if (have_v_ && ParseInt(v, &idx) && idx >= 0 && static_cast<size_t>(idx) < d_.book_->shared_count()) {
      cell_.kind = kSharedText;
      cell_.str = static_cast<uint32_t>(idx);
    }
  } else if (Is(t_attr_, "str") || Is(t_attr_, "inlineStr")) {
    cell_.kind = static_cast<uint8_t>(ValueKind::Text);
    cell_.str = static_cast<uint32_t>(d_.st_->texts_.size());
    d_.st_->texts_.push_back(UnescapeOoxml(Is(t_attr_, "str") ? v : inline_text_));
  } else if (Is(t_attr_, "b")) {
    if (have_v_) {
      cell_.kind = static_cast<uint8_t>(ValueKind::Logical);
      cell_.number = (Is(v, "1") || Is(v, "true")) ? 1 : 0;
    }
  } else if (Is(t_attr_, "e")) {
    if (have_v_) {
      cell_.kind = static_cast<uint8_t>(ValueKind::Error);
      cell_.number = ErrorNumber(v);
    }
  } else if (Is(t_attr_, "d")) {
    double serial;
    if (have_v_ && IsoToSerial(v, &serial)) {
      cell_.kind = static_cast<uint8_t>(ValueKind::Date);
      cell_.number = serial;
    }
  } else if (have_v_) {
    double d;
    if (ParseDouble(v, &d)) {
      cell_.kind = static_cast<uint8_t>(ValueKind::Number);
      cell_.number = d;
    }
  }
  return true;
}

// A formula's kind from its type: a shared group's anchor or member, an
// array or a data table (whose areas are kept).
void SheetParser::FormulaKindOf() {
  if (Is(f_type_, "shared")) {
    bool anchor = !f_ref_.empty() || !formula_text_.empty();
    cell_.formula = anchor ? FormulaKind::SharedAnchor : FormulaKind::SharedChild;
    cell_.shared_index = static_cast<int32_t>(f_si_);
    if (anchor && f_si_ >= 0) {
      std::string text;
      AppendDecoded(formula_text_, &text);
      d_.st_->shared_formulas_[static_cast<int32_t>(f_si_)] = text;
      d_.st_->shared_anchor_cell_[static_cast<int32_t>(f_si_)] = static_cast<uint32_t>(d_.st_->cells_.size());
    }
  } else if (Is(f_type_, "array") || Is(f_type_, "dataTable")) {
    cell_.formula = Is(f_type_, "array") ? FormulaKind::Array : FormulaKind::DataTable;
    CellRect area;
    if (!f_ref_.empty() && ParseArea(f_ref_, &area) && (area.Rows() > 1 || area.Cols() > 1)) {
      d_.st_->arrays_.push_back(area);
    } else if (Is(f_type_, "dataTable")) {
      area.row1 = area.row2 = cell_.row;
      area.col1 = area.col2 = cell_.col;
      d_.st_->arrays_.push_back(area);
    }
  }
}

// Widens the area the cells cover to the cell read.
void SheetParser::Cover() {
  if (!d_.st_->has_cells_) {
    area_.row1 = area_.row2 = cell_.row;
    area_.col1 = area_.col2 = cell_.col;
    d_.st_->has_cells_ = true;
  } else {
    area_.row1 = std::min(area_.row1, cell_.row);
    area_.row2 = std::max(area_.row2, cell_.row);
    area_.col1 = std::min(area_.col1, cell_.col);
    area_.col2 = std::max(area_.col2, cell_.col);
  }
}

bool SheetDoc::Parse(std::string xml, int row_before, std::string* why) {
  st_->xml_ = std::move(xml);
  st_->cells_.clear();
  st_->rows_.clear();
  st_->texts_.clear();
  st_->arrays_.clear();
  st_->shared_formulas_.clear();
  st_->shared_anchor_cell_.clear();
  st_->has_cells_ = false;
  st_->ordered_ = true;
  st_->has_sheet_data_ = false;
  st_->has_dimension_ = false;
  if (st_->xml_.size() >= 0xfffffff0u) {
    *why = "sheet " + part_ + " is too large";
    return false;
  }
  SheetParser parser(this, row_before);
  if (!parser.Run(why)) return false;
  if (kind_ == Kind::Worksheet && !st_->has_sheet_data_) {
    *why = Damaged(part_ + " has no sheet data");
    return false;
  }
  if (!st_->ordered_) {
    // Rows or cells out of order: keep an ordered copy for lookups; the
    // spans still point into the XML as written.
    std::stable_sort(st_->rows_.begin(), st_->rows_.end(),
                     [](const RowSpan& a, const RowSpan& b) { return a.row < b.row; });
  }
  st_->used_ = st_->has_cells_ ? parser.area() : CellRect();
  return true;
}

CellRect SheetDoc::UsedRange() const {
  if (!Touch()) return CellRect();
  CellRect r = st_->used_;
  bool any = st_->has_cells_;
  for (const auto& nc : st_->new_cells_) {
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
  auto it = std::lower_bound(st_->rows_.begin(), st_->rows_.end(), row,
                             [](const RowSpan& r, int v) { return r.row < v; });
  for (; it != st_->rows_.end() && it->row == row; ++it) {
    const Cell* first = st_->cells_.data() + it->first_cell;
    const Cell* last = first + it->cell_count;
    if (st_->ordered_) {
      const Cell* c = std::lower_bound(first, last, col, [](const Cell& a, int v) { return a.col < v; });
      if (c != last && c->col == col) return static_cast<int>(c - st_->cells_.data());
    } else {
      for (const Cell* c = first; c != last; ++c)
        if (c->col == col) return static_cast<int>(c - st_->cells_.data());
    }
  }
  return -1;
}

const Cell* SheetDoc::Find(int row, int col) const {
  int i = FindIndex(row, col);
  return i < 0 ? nullptr : &st_->cells_[static_cast<size_t>(i)];
}

}  // namespace xlsx
