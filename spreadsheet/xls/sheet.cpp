#include "spreadsheet/xls/sheet.h"

#include <algorithm>
#include <cmath>

#include "spreadsheet/core/serial_date.h"
#include "spreadsheet/xls/bytes.h"
#include "spreadsheet/xls/formats.h"
#include "spreadsheet/xls/shared_strings.h"

namespace xls {

namespace {

using engine::CellValue;
using engine::ValueKind;

double RkValue(uint32_t rk) {
  double v;
  if (rk & 2) {
    v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, sizeof v);
  }
  return (rk & 1) ? v / 100 : v;
}

// The cell range of a RefU (rows 2 bytes each, columns 1 byte each).
xlsx::CellRect RefU(const unsigned char* d) {
  xlsx::CellRect r;
  r.row1 = Get16(d) + 1;
  r.row2 = Get16(d + 2) + 1;
  r.col1 = d[4] + 1;
  r.col2 = d[5] + 1;
  return r;
}

// The XLUnicodeString at byte at of record first's data, read on into its
// CONTINUE records (each continuation restarts with its own compression
// flag). A text cut short is read as far as the record goes.
std::string RecordText(const std::string& stream, const std::vector<Record>& recs, size_t first, size_t at) {
  LogicalReader r(stream, recs, first);
  unsigned char h[3];
  std::string u16;
  bool compressed;
  if (r.Skip(at) && r.Read(h, 3) && r.ReadChars(Get16(h), (h[2] & 1) != 0, &u16, &compressed))
    return Utf16ToUtf8(reinterpret_cast<const unsigned char*>(u16.data()), u16.size() / 2, false);
  const Record& rec = recs[first];
  if (rec.size < at + 3) return std::string();
  const unsigned char* d = reinterpret_cast<const unsigned char*>(stream.data()) + rec.data() + at;
  const bool high = (d[2] & 1) != 0;
  const size_t avail = (rec.size - at - 3) / (high ? 2 : 1);
  return Utf16ToUtf8(d + 3, std::min<size_t>(Get16(d), avail), !high);
}

}  // namespace

bool SheetData::AddCell(XlsCell c) {
  cells_.push_back(c);
  return true;
}

bool SheetData::Parse(const std::string& stream, const std::vector<Record>& recs, const Formats& formats,
                      std::string* why) {
  (void)formats;
  cells_.clear();
  texts_.clear();
  guarded_.clear();
  shared_.clear();
  const unsigned char* base = reinterpret_cast<const unsigned char*>(stream.data());
  bool have_dims = false;
  xlsx::CellRect dims;
  int depth = 0;
  bool closed = false;
  for (size_t i = bof; i < recs.size(); ++i) {
    const Record& r = recs[i];
    if (r.type == rt::kBof) {
      ++depth;
      continue;
    }
    if (r.type == rt::kEof) {
      if (--depth == 0) {
        eof = static_cast<uint32_t>(i);
        closed = true;
        break;
      }
      continue;
    }
    if (depth != 1) continue;
    if (r.type == rt::kDimensions) have_dims = ReadDimensions(base + r.data(), r.size, &dims) || have_dims;
    else IndexRecord(stream, recs, i);
  }
  if (!closed) {
    if (why) *why = "a damaged workbook stream: the sheet \"" + name + "\" has no end";
    return false;
  }
  Settle(have_dims, dims);
  return true;
}

// The DIMENSIONS record's area; false when it gives none.
bool SheetData::ReadDimensions(const unsigned char* d, size_t n, xlsx::CellRect* dims) {
  if (n < 12) return false;
  uint32_t r1 = Get32(d), r2 = Get32(d + 4), c1 = Get16(d + 8), c2 = Get16(d + 10);
  if (!(r2 > r1 && c2 > c1 && r2 <= 65536 && c2 <= 256)) return false;
  dims->row1 = static_cast<int>(r1) + 1;
  dims->row2 = static_cast<int>(r2);
  dims->col1 = static_cast<int>(c1) + 1;
  dims->col2 = static_cast<int>(c2);
  return true;
}

// A cell record, a formula with the records that follow it, or a pivot
// table's area.
void SheetData::IndexRecord(const std::string& stream, const std::vector<Record>& recs, size_t i) {
  const Record& r = recs[i];
  const unsigned char* d = reinterpret_cast<const unsigned char*>(stream.data()) + r.data();
  const size_t n = r.size;
  XlsCell c;
  c.rec = static_cast<uint32_t>(i);
  if (n >= 6) {
    c.row = Get16(d) + 1;
    c.col = Get16(d + 2) + 1;
    c.xf = Get16(d + 4);
  }
  switch (r.type) {
    case rt::kLabelSst:
      if (n < 10) break;
      c.kind = ValueKind::Text;
      c.sst = true;
      c.text = Get32(d + 6);
      AddCell(c);
      break;
    case rt::kLabel:
    case rt::kRString:
      if (n < 9) break;
      c.kind = ValueKind::Text;
      c.text = static_cast<uint32_t>(texts_.size());
      texts_.push_back(RecordText(stream, recs, i, 6));
      AddCell(c);
      break;
    case rt::kNumber:
      if (n < 14) break;
      c.kind = ValueKind::Number;
      c.number = GetDouble(d + 6);
      AddCell(c);
      break;
    case rt::kRk:
      if (n < 10) break;
      c.kind = ValueKind::Number;
      c.number = RkValue(Get32(d + 6));
      AddCell(c);
      break;
    case rt::kBlank:
      if (n >= 6) AddCell(c);
      break;
    case rt::kBoolErr:
      if (n < 8) break;
      c.kind = d[7] ? ValueKind::Error : ValueKind::Logical;
      c.number = d[7] ? 2000 + d[6] : (d[6] ? 1 : 0);
      AddCell(c);
      break;
    case rt::kMulRk:
    case rt::kMulBlank:
      if (n >= 6) IndexRun(c, d, n, r.type == rt::kMulRk);
      break;
    case rt::kFormula:
      if (n >= 22) IndexFormula(c, stream, recs, i);
      break;
    case rt::kSxView:
      if (n >= 8) {
        xlsx::CellRect p;
        p.row1 = Get16(d) + 1;
        p.row2 = Get16(d + 2) + 1;
        p.col1 = Get16(d + 4) + 1;
        p.col2 = Get16(d + 6) + 1;
        guarded_.push_back({p, "a pivot table"});
      }
      break;
    default: break;
  }
}

// The cells of a MULRK or MULBLANK record, c being the first.
void SheetData::IndexRun(const XlsCell& c, const unsigned char* d, size_t n, bool rk) {
  const size_t each = rk ? 6 : 2;
  const size_t count = (n - 6) / each;
  for (size_t k = 0; k < count && c.col + static_cast<int>(k) <= 256; ++k) {
    XlsCell m = c;
    m.col = c.col + static_cast<int>(k);
    m.sub = static_cast<uint16_t>(k);
    m.xf = Get16(d + 4 + each * k);
    if (rk) {
      m.kind = ValueKind::Number;
      m.number = RkValue(Get32(d + 6 + each * k));
    }
    AddCell(m);
  }
}

void SheetData::IndexFormula(XlsCell c, const std::string& stream, const std::vector<Record>& recs, size_t i) {
  const unsigned char* base = reinterpret_cast<const unsigned char*>(stream.data());
  const unsigned char* d = base + recs[i].data();
  const size_t n = recs[i].size;
  FormulaResult(&c, stream, recs, i);
  const uint16_t cce = Get16(d + 20);
  c.formula = Formula::Plain;
  if (cce >= 5 && n >= 27 && d[22] == 0x01) {
    c.formula = Formula::Shared;
    c.anchor_row = Get16(d + 23) + 1;
    c.anchor_col = Get16(d + 25) + 1;
  } else if (cce >= 1 && n >= 23 && d[22] == 0x02) {
    c.formula = Formula::Table;
  }
  // The records that belong to this formula follow it.
  for (size_t j = i + 1; j < recs.size(); ++j) {
    const Record& f = recs[j];
    if (f.type == rt::kContinue) continue;  // the rest of the record before it
    if (f.type != rt::kShrFmla && f.type != rt::kArray && f.type != rt::kTable) break;
    if (f.size < 6) continue;
    xlsx::CellRect area = RefU(base + f.data());
    if (f.type == rt::kShrFmla) {
      SharedGroup g;
      g.rect = area;
      g.anchor_row = c.row;
      g.anchor_col = c.col;
      g.shrfmla = static_cast<uint32_t>(j);
      shared_.push_back(g);
    } else if (f.type == rt::kTable) {
      guarded_.push_back({area, "a data table"});
    } else if (area.Rows() > 1 || area.Cols() > 1) {
      guarded_.push_back({area, "an array formula"});
    }
  }
  AddCell(c);
}

// A formula's last result, as the FORMULA record (and a text's STRING
// record) keep it.
void SheetData::FormulaResult(XlsCell* c, const std::string& stream, const std::vector<Record>& recs, size_t i) {
  const unsigned char* d = reinterpret_cast<const unsigned char*>(stream.data()) + recs[i].data();
  if (Get16(d + 12) != 0xFFFF) {
    c->kind = ValueKind::Number;
    c->number = GetDouble(d + 6);
    return;
  }
  switch (d[6]) {
    case 0: {  // text: the STRING record after any SHRFMLA / ARRAY / TABLE
      c->kind = ValueKind::Text;
      c->text = static_cast<uint32_t>(texts_.size());
      std::string t;
      for (size_t j = i + 1; j < recs.size(); ++j) {
        const uint16_t t2 = recs[j].type;
        if (t2 == rt::kShrFmla || t2 == rt::kArray || t2 == rt::kTable || t2 == rt::kContinue) continue;
        if (recs[j].type == rt::kString) t = RecordText(stream, recs, j, 0);
        break;
      }
      texts_.push_back(std::move(t));
      break;
    }
    case 1: c->kind = ValueKind::Logical; c->number = d[8] ? 1 : 0; break;
    case 2: c->kind = ValueKind::Error; c->number = 2000 + d[8]; break;
    case 3:
      c->kind = ValueKind::Text;
      c->text = static_cast<uint32_t>(texts_.size());
      texts_.emplace_back();
      break;
    default: break;
  }
}

// The cells in order, one per position, and the used area.
void SheetData::Settle(bool have_dims, const xlsx::CellRect& dims) {
  std::stable_sort(cells_.begin(), cells_.end(), [](const XlsCell& a, const XlsCell& b) {
    return a.row != b.row ? a.row < b.row : a.col < b.col;
  });
  // Some writers store a position twice (a blank run, then the value): the
  // later record is the cell, as readers take it; the earlier stays as it is.
  size_t kept = 0;
  for (size_t k = 0; k < cells_.size(); ++k) {
    if (kept > 0 && cells_[kept - 1].row == cells_[k].row && cells_[kept - 1].col == cells_[k].col) --kept;
    cells_[kept++] = cells_[k];
  }
  cells_.resize(kept);
  bool any = !cells_.empty() || have_dims;
  if (!any) {
    used_ = xlsx::CellRect();
    return;
  }
  used_ = have_dims ? dims : xlsx::CellRect{cells_[0].row, cells_[0].col, cells_[0].row, cells_[0].col};
  for (const XlsCell& c : cells_) {
    used_.row1 = std::min(used_.row1, c.row);
    used_.row2 = std::max(used_.row2, c.row);
    used_.col1 = std::min(used_.col1, c.col);
    used_.col2 = std::max(used_.col2, c.col);
  }
}

const XlsCell* SheetData::Find(int row, int col) const {
  auto it = std::lower_bound(cells_.begin(), cells_.end(), std::make_pair(row, col),
                             [](const XlsCell& c, const std::pair<int, int>& k) {
                               return c.row != k.first ? c.row < k.first : c.col < k.second;
                             });
  return it != cells_.end() && it->row == row && it->col == col ? &*it : nullptr;
}

CellValue SheetData::Value(const XlsCell& c, const SharedStrings& sst, const Formats& formats,
                           bool date1904) const {
  CellValue v;
  v.kind = c.kind;
  v.number = c.number;
  if (c.kind == ValueKind::Text) v.text = c.sst ? sst.Text(c.text) : (c.text < texts_.size() ? texts_[c.text] : "");
  if (c.kind == ValueKind::Number && formats.IsDate(c.xf)) {
    v.kind = ValueKind::Date;
    v.number = engine::SerialToOleDate(c.number, date1904);
  }
  return v;
}

bool SheetData::Guarded(int row, int col, std::string* why) const {
  for (const auto& g : guarded_)
    if (g.first.Contains(row, col)) {
      if (why) *why = "cell " + xlsx::CellName(row, col) + " of sheet \"" + name + "\" is part of " + g.second +
                      " (" + xlsx::AreaName(g.first) + ")";
      return true;
    }
  return false;
}

}  // namespace xls
