// Tables and pivot table reports of a sheet: the areas they guard, the
// column names a table keeps in its own part, and that part rewritten when a
// header cell renames a column.

#include "spreadsheet/xlsx/workbook_doc.h"

#include <map>

#include "spreadsheet/xlsx/doc_internal.h"
#include "spreadsheet/xlsx/sheet_state.h"

namespace xlsx {

using namespace internal;

bool WorkbookDoc::LoadSheetTables(SheetDoc* s, std::string* why) {
  std::string xml;
  std::string srels_name = RelsPartOf(s->part());
  if (zip_.Find(srels_name) < 0) return true;
  std::vector<Relationship> srels;
  if (!ReadPart(srels_name, &xml, why) || !ParseRels(xml, &srels, why)) {
    *why = Damaged(srels_name, *why);
    return false;
  }
  for (const Relationship& r : srels) {
    bool table = EndsWith(r.type, "/table");
    if (r.external || !(table || EndsWith(r.type, "/pivotTable"))) continue;
    std::string name = ResolveTarget(s->part(), r.target);
    // A part that is not there guards nothing; one that is there but cannot
    // be read might guard cells, so the workbook is not guessed at.
    if (zip_.Find(name) < 0) continue;
    if (!ReadPart(name, &xml, why)) return false;
    XmlScanner x(xml);
    for (;;) {
      XmlEvent ev;
      if (!NextIn(x, name, &ev, why)) return false;
      if (ev == XmlEvent::Eof) break;
      if (ev != XmlEvent::Start) continue;
      std::string_view ref, v;
      CellRect area;
      if (table && x.depth() == 1) {
        if (!x.Attr("ref", &ref) || !ParseArea(ref, &area)) break;
        if (x.Attr("headerRowCount", &v) && v == "0") break;
        area.row2 = area.row1;
        SheetDoc::Table t;
        t.part = name;
        t.name = x.Attr("displayName", &v) ? Decode(v) : std::string("a table");
        t.header = area;
        s->st_->tables_.push_back(t);
        continue;
      }
      if (table && x.local() == "tableColumn" && !s->st_->tables_.empty() && s->st_->tables_.back().part == name) {
        s->st_->tables_.back().columns.push_back(x.Attr("name", &v) ? UnescapeOoxml(Decode(v)) : std::string());
      } else if (table && (x.local() == "calculatedColumnFormula" || x.local() == "totalsRowFormula")) {
        MarkStructuredRefs();
      }
      if (!table && x.local() == "location" && x.Attr("ref", &ref) && ParseArea(ref, &area)) {
        s->st_->guarded_.push_back({area, "cannot change part of a pivot table report"});
        break;
      }
    }
  }
  return true;
}

bool WorkbookDoc::RenderTableRenames(std::map<std::string, std::string>* replaced, std::string* why) {
  for (const auto& s : sheets_) {
    for (const SheetDoc::Table& t : s->st_->tables_) {
      if (t.renames.empty()) continue;
      int ti = zip_.Find(t.part);
      std::string xml;
      if (ti < 0) {
        *why = "cannot save: the table part " + t.part + " is missing";
        return false;
      }
      if (!zip_.Extract(ti, &xml, why)) return false;
      XmlScanner x(xml);
      std::string out;
      size_t at = 0;
      int k = 0;
      for (;;) {
        XmlEvent ev;
        if (!x.Next(&ev, why)) {
          *why = "cannot save: " + t.part + ": " + *why;
          return false;
        }
        if (ev == XmlEvent::Eof) break;
        if (ev != XmlEvent::Start || x.local() != "tableColumn") continue;
        auto r = t.renames.find(k++);
        if (r == t.renames.end()) continue;
        std::string tag = "<" + std::string(x.name());
        for (const XmlAttr& a : x.attrs()) {
          if (a.name == "name") continue;
          tag += " " + std::string(a.name) + "=\"" + Requote(a.raw) + "\"";
        }
        tag += " name=\"";
        AppendEscaped(EscapeOoxml(r->second), true, &tag);
        tag += x.self_closing() ? "\"/>" : "\">";
        out.append(xml, at, x.begin() - at);
        out += tag;
        at = x.end();
      }
      out.append(xml, at, std::string::npos);
      (*replaced)[t.part] = std::move(out);
    }
  }
  return true;
}

}  // namespace xlsx
