// The sheet XML as saved: edited and added cells spliced into the XML as
// read, shared formulas written out where their anchor loses its formula.

#include "spreadsheet/xlsx/workbook_doc.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "spreadsheet/xlsx/doc_internal.h"
#include "spreadsheet/xlsx/sheet_state.h"
#include "spreadsheet/xlsx/formula.h"

namespace xlsx {

using namespace internal;

namespace {

std::string FormatNumber(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

void AppendValueXml(const CellValue& v, const std::string& p, std::string* out) {
  switch (v.kind) {
    case ValueKind::Text: {
      std::string esc = EscapeOoxml(v.text);
      bool keep_space = !esc.empty() && (esc.front() == ' ' || esc.back() == ' ' || esc.front() == '\t' ||
                                          esc.back() == '\t' || esc.find('\n') != std::string::npos);
      *out += "<" + p + "is><" + p + (keep_space ? "t xml:space=\"preserve\">" : "t>");
      AppendEscaped(esc, false, out);
      *out += "</" + p + "t></" + p + "is>";
      break;
    }
    case ValueKind::Number:
    case ValueKind::Date:
      *out += "<" + p + "v>" + FormatNumber(v.number) + "</" + p + "v>";
      break;
    case ValueKind::Logical:
      *out += "<" + p + "v>" + std::string(v.number != 0 ? "1" : "0") + "</" + p + "v>";
      break;
    case ValueKind::Error:
      *out += "<" + p + "v>" + std::string(ErrorText(static_cast<int>(v.number))) + "</" + p + "v>";
      break;
    case ValueKind::Blank: break;
  }
}

const char* TypeAttr(ValueKind k) {
  switch (k) {
    case ValueKind::Text: return "inlineStr";
    case ValueKind::Logical: return "b";
    case ValueKind::Error: return "e";
    default: return nullptr;
  }
}

}  // namespace

std::string SheetDoc::RenderCell(const Cell* orig, int row, int col, const CellEdit& e,
                                 const std::string* formula, bool* ok, std::string* why) {
  std::string p = st_->prefix_;
  std::vector<std::pair<std::string, std::string>> attrs;  // other attributes, raw
  std::string style_raw;
  bool has_style = false;
  std::string type_raw;
  std::string f_raw, value_raw, ext_raw;
  if (orig) {
    std::string_view frag(st_->xml_.data() + orig->begin, orig->end - orig->begin);
    XmlScanner x(frag);
    x.Next();
    p = PrefixOf(x.name());
    for (const XmlAttr& a : x.attrs()) {
      if (a.name == "r") continue;
      if (a.name == "s") {
        style_raw.assign(a.raw);
        has_style = true;
      } else if (a.name == "t") {
        type_raw.assign(a.raw);
      } else if (e.value_set && (a.name == "cm" || a.name == "vm")) {
        continue;
      } else {
        attrs.emplace_back(std::string(a.name), Requote(a.raw));
      }
    }
    for (;;) {
      XmlEvent ev = x.Next();
      if (ev == XmlEvent::Eof || ev == XmlEvent::Error) break;
      if (ev == XmlEvent::Start && x.depth() == 2) {
        size_t b = x.begin();
        std::string_view ln = x.local();
        while (x.depth() >= 2) {
          XmlEvent e2 = x.Next();
          if (e2 == XmlEvent::Eof || e2 == XmlEvent::Error) break;
        }
        std::string raw(frag.substr(b, x.end() - b));
        if (ln == "f") f_raw = raw;
        else if (ln == "v" || ln == "is") value_raw += raw;
        else ext_raw += raw;
      }
    }
  }
  std::string out = "<" + p + "c r=\"" + CellName(row, col) + "\"";
  if (e.horizontal != 0 || e.shrink != -1) {
    uint32_t base = orig ? orig->style : 0;
    StyleRequest req{base, e.horizontal, e.shrink};
    out += " s=\"" + std::to_string(book_->StyleFor(req)) + "\"";
  } else if (has_style) {
    out += " s=\"" + Requote(style_raw) + "\"";
  }
  if (e.value_set) {
    const char* t = TypeAttr(e.value.kind);
    if (t) out += std::string(" t=\"") + t + "\"";
  } else if (!type_raw.empty()) {
    out += " t=\"" + Requote(type_raw) + "\"";
  }
  for (const auto& a : attrs) out += " " + a.first + "=\"" + a.second + "\"";
  std::string body;
  if (e.value_set) {
    CellValue v = e.value;
    if (v.kind == ValueKind::Date) {
      // Back from the OLE date to the workbook's own serial.
      if (book_->date1904()) v.number -= 1462;
      else if (v.number >= 2 && v.number < 61) v.number -= 1;
    }
    AppendValueXml(v, p, &body);
  } else {
    if (formula) {
      body += "<" + p + "f>";
      AppendEscaped(*formula, false, &body);
      body += "</" + p + "f>";
    } else {
      body += f_raw;
    }
    body += value_raw;
  }
  body += ext_raw;
  if (body.empty()) {
    out += "/>";
  } else {
    out += ">" + body + "</" + p + "c>";
  }
  (void)ok;
  (void)why;
  return out;
}

// The texts Render puts in place of spans of the sheet XML as read.
struct SheetDoc::Splices {
  struct Splice {
    uint32_t begin, end;
    std::string text;
  };
  std::vector<Splice> list;
  // Cells of shared formula groups whose anchor loses its formula, with the
  // formula written out for each, by index into the cells.
  std::unordered_map<uint32_t, std::string> materialised;
  bool ok = true;  // false once a cell could not be rendered
  void Add(uint32_t begin, uint32_t end, std::string text) { list.push_back({begin, end, std::move(text)}); }
};

bool SheetDoc::Render(std::string* out, std::string* why) {
  Splices sp;
  if (!MaterialiseOrphans(&sp, why)) return false;
  for (const auto& ed : st_->edits_) {
    const Cell& c = st_->cells_[ed.first];
    auto m = sp.materialised.find(ed.first);
    sp.Add(c.begin, c.end,
           RenderCell(&c, c.row, c.col, ed.second, m == sp.materialised.end() ? nullptr : &m->second, &sp.ok, why));
    if (m != sp.materialised.end()) sp.materialised.erase(m);
  }
  CellEdit none;
  for (const auto& m : sp.materialised) {
    const Cell& c = st_->cells_[m.first];
    sp.Add(c.begin, c.end, RenderCell(&c, c.row, c.col, none, &m.second, &sp.ok, why));
  }
  if (!st_->new_cells_.empty()) SpliceNewCells(&sp, why);
  if (!sp.ok) return false;
  return ApplySplices(&sp, out, why);
}

// Shared formula groups whose anchor loses its formula (orphans, noted as
// the anchor is written): the other cells get the formula written out for
// themselves.
bool SheetDoc::MaterialiseOrphans(Splices* sp, std::string* why) const {
  if (st_->orphans_.empty()) return true;
  for (size_t i = 0; i < st_->cells_.size(); ++i) {
    const Cell& c = st_->cells_[i];
    if (c.formula != FormulaKind::SharedChild) continue;
    auto o = st_->orphans_.find(c.shared_index);
    if (o == st_->orphans_.end()) continue;
    auto ed = st_->edits_.find(static_cast<uint32_t>(i));
    if (ed != st_->edits_.end() && ed->second.value_set) continue;
    const Orphan& anchor = o->second;
    std::string f;
    if (!TranslateFormula(anchor.formula, c.row - anchor.row, c.col - anchor.col, &f)) {
      *why = "cannot save: the shared formula of " + CellName(anchor.row, anchor.col) + " on sheet " + name_ +
             " cannot be written out for the cells that share it";
      return false;
    }
    sp->materialised[static_cast<uint32_t>(i)] = f;
  }
  return true;
}

// New cells grouped by row, placed among the existing rows (or in new rows),
// and the declared area made to cover them.
void SheetDoc::SpliceNewCells(Splices* sp, std::string* why) {
  std::map<int, std::vector<std::pair<int, const CellEdit*>>> by_row;
  for (const auto& nc : st_->new_cells_) by_row[nc.first.first].push_back({nc.first.second, &nc.second});
  std::string newrows;
  for (const auto& br : by_row) {
    int row = br.first;
    auto it = std::lower_bound(st_->rows_.begin(), st_->rows_.end(), row,
                               [](const RowSpan& r, int v) { return r.row < v; });
    if (it != st_->rows_.end() && it->row == row) {
      SpliceIntoRow(sp, *it, br.second, why);
      continue;
    }
    std::string text = "<" + st_->prefix_ + "row r=\"" + std::to_string(row) + "\">";
    for (const auto& cc : br.second) text += RenderCell(nullptr, row, cc.first, *cc.second, nullptr, &sp->ok, why);
    text += "</" + st_->prefix_ + "row>";
    uint32_t at = it == st_->rows_.end() ? st_->sheet_data_close_ : it->begin;
    if (st_->sheet_data_self_closing_) newrows += text;
    else sp->Add(at, at, text);
  }
  if (st_->sheet_data_self_closing_) {
    sp->Add(st_->sheet_data_begin_, st_->sheet_data_tag_end_,
            "<" + st_->prefix_ + "sheetData>" + newrows + "</" + st_->prefix_ + "sheetData>");
  }
  if (st_->has_dimension_) {
    std::string_view tag(st_->xml_.data() + st_->dimension_begin_, st_->dimension_end_ - st_->dimension_begin_);
    XmlScanner x(tag);
    x.Next();
    std::string name(x.name());
    sp->Add(st_->dimension_begin_, st_->dimension_end_, "<" + name + " ref=\"" + AreaName(UsedRange()) + "\"/>");
  }
}

// New cells of a row the XML has: its start tag written again, the cells
// placed by column.
void SheetDoc::SpliceIntoRow(Splices* sp, const RowSpan& rs, const std::vector<std::pair<int, const CellEdit*>>& cells,
                             std::string* why) {
  const int row = rs.row;
  // Row start tag without its spans hint, which may no longer hold.
  std::string_view tag(st_->xml_.data() + rs.begin, rs.tag_end - rs.begin);
  XmlScanner x(tag);
  x.Next();
  std::string start = "<" + std::string(x.name());
  for (const XmlAttr& a : x.attrs())
    if (a.name != "spans") start += " " + std::string(a.name) + "=\"" + Requote(a.raw) + "\"";
  start += ">";
  if (rs.self_closing) {
    std::string text = start;
    for (const auto& cc : cells) text += RenderCell(nullptr, row, cc.first, *cc.second, nullptr, &sp->ok, why);
    text += "</" + std::string(x.name()) + ">";
    sp->Add(rs.begin, rs.tag_end, text);
    return;
  }
  sp->Add(rs.begin, rs.tag_end, start);
  const Cell* first = st_->cells_.data() + rs.first_cell;
  const Cell* last = first + rs.cell_count;
  for (const auto& cc : cells) {
    const Cell* pos = std::lower_bound(first, last, cc.first, [](const Cell& a, int v) { return a.col < v; });
    uint32_t at = pos == last ? rs.close : pos->begin;
    sp->Add(at, at, RenderCell(nullptr, row, cc.first, *cc.second, nullptr, &sp->ok, why));
  }
}

// The XML as read with the splices in place.
bool SheetDoc::ApplySplices(Splices* sp, std::string* out, std::string* why) const {
  std::stable_sort(sp->list.begin(), sp->list.end(),
                   [](const Splices::Splice& a, const Splices::Splice& b) { return a.begin < b.begin; });
  out->clear();
  out->reserve(st_->xml_.size() + sp->list.size() * 64);
  uint32_t at = 0;
  for (const Splices::Splice& s : sp->list) {
    if (s.begin < at) {
      *why = "cannot save: overlapping edits in sheet " + name_;
      return false;
    }
    out->append(st_->xml_, at, s.begin - at);
    out->append(s.text);
    at = s.end;
  }
  out->append(st_->xml_, at, std::string::npos);
  return true;
}

}  // namespace xlsx
