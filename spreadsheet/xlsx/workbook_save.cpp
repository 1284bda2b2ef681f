// Building the saved package: every changed part rendered, the parts a save
// adds or drops kept consistent with relationships and content types, and
// every other part copied byte for byte, still compressed.

#include "spreadsheet/xlsx/workbook_doc.h"

#include <set>

#include "spreadsheet/xlsx/codec.h"
#include "spreadsheet/xlsx/doc_internal.h"
#include "spreadsheet/xlsx/sheet_state.h"
#include "spreadsheet/xlsx/styles_bootstrap.h"

namespace xlsx {

using namespace internal;

// Rewritten parts are compressed at the codec's fastest level that keeps them
// within a tenth of zlib's default size: compressing is much of the engine's time.
int WorkbookDoc::compression_level = codec::DefaultLevel();

bool WorkbookDoc::Build(std::string* archive_out, bool* changed, std::string* why) {
  return BuildTo(nullptr, archive_out, changed, why);
}

// What a save changes in the package, gathered before it is written.
struct WorkbookDoc::SavePlan {
  std::string new_styles_part;  // the styles part this save adds to the package
  std::string added_styles;     // and its content
  std::map<std::string, std::string> replaced;  // part -> new content
  std::set<std::string> dropped;
  // Edited sheets are rendered when the package reaches their entries.
  std::map<int, SheetDoc*> sheet_entries;
  bool removed_formula = false;
};

namespace {

// Cuts the content type overrides of part out of the content types XML.
void CutOverride(std::string* xml, const std::string& part) {
  XmlScanner x(*xml);
  std::vector<std::pair<size_t, size_t>> cut;
  for (;;) {
    XmlEvent ev = x.Next();
    if (ev == XmlEvent::Eof || ev == XmlEvent::Error) break;
    std::string_view pn;
    if (ev == XmlEvent::Start && x.local() == "Override" && x.Attr("PartName", &pn) &&
        EqualsIgnoreAsciiCase(ResolveTarget("", Decode(pn)), part)) {
      size_t b = x.begin();
      if (x.self_closing()) {
        x.Next();
      } else {
        XmlEvent e2;
        do e2 = x.Next();
        while (e2 != XmlEvent::End && e2 != XmlEvent::Eof && e2 != XmlEvent::Error);
      }
      cut.push_back({b, x.end()});
    }
  }
  for (auto it = cut.rbegin(); it != cut.rend(); ++it) xml->erase(it->first, it->second - it->first);
}

}  // namespace

bool WorkbookDoc::BuildTo(ByteSink* sink, std::string* archive_out, bool* changed, std::string* why) {
  *changed = false;
  if (!dirty()) return true;
  SavePlan plan;
  if (!PlanStyles(&plan, why) || !RenderTableRenames(&plan.replaced, why) || !PlanSheets(&plan, why)) return false;
  // The calculation chain lists formula cells; rather than keep it in step,
  // drop it with its relationship and content type: the spreadsheet rebuilds it.
  if (plan.removed_formula && !calc_chain_part_.empty() && zip_.Find(calc_chain_part_) >= 0 &&
      !DropCalcChain(&plan, why))
    return false;
  if (!plan.added_styles.empty() && !AddStylesPart(&plan, why)) return false;
  StringSink memory;  // when no sink is given: the package is built in memory
  ZipWriter w(compression_level, sink ? sink : &memory);
  if (!WritePackage(plan, &w, why)) return false;
  if (!w.Finish(nullptr, why)) return false;
  if (!sink) *archive_out = std::move(memory.bytes);
  *changed = true;
  return true;
}

// The cell formats the edits ask for, and the styles part that holds them.
bool WorkbookDoc::PlanStyles(SavePlan* plan, std::string* why) {
  // A workbook saved without cell formats (no styles part, or an empty one)
  // gets the minimal styles part first, so its default format can be cloned.
  bool formats_edited = false;
  for (const auto& s : sheets_)
    s->ForEachEdit([&](const CellEdit& e, uint32_t) { formats_edited = formats_edited || e.horizontal != 0 || e.shrink != -1; });
  if (formats_edited && (styles_part_.empty() || styles_sections_ == 0)) {
    styles_xml_ = MinimalStyles();
    xf_spans_.clear();
    has_cellxfs_ = false;
    styles_sections_ = 0;
    if (!LoadStyles(styles_xml_, why)) return false;
    if (styles_part_.empty()) {
      std::string dir = DirOf(workbook_part_);
      plan->new_styles_part = dir + "styles.xml";
      for (int n = 1; zip_.Find(plan->new_styles_part) >= 0; ++n)
        plan->new_styles_part = dir + "styles" + std::to_string(n) + ".xml";
    }
  }
  // One new cell format per distinct (format, alignment change).
  style_map_.clear();
  uint32_t next = static_cast<uint32_t>(xf_spans_.size());
  // Numbered in the order of the requests themselves, not of the edits: the
  // same edits give the same file whichever sheets were held or let go.
  for (const auto& s : sheets_) {
    s->ForEachEdit([&](const CellEdit& e, uint32_t style) {
      if (e.horizontal == 0 && e.shrink == -1) return;
      style_map_[StyleRequest{style, e.horizontal, e.shrink}] = 0;
    });
  }
  for (auto& r : style_map_) r.second = next++;
  if (style_map_.empty()) return true;
  std::string styles;
  if (!RenderStyles(&styles, why)) return false;
  if (plan->new_styles_part.empty()) plan->replaced[styles_part_] = std::move(styles);
  else plan->added_styles = std::move(styles);
  return true;
}

// The entries of the edited sheets.
bool WorkbookDoc::PlanSheets(SavePlan* plan, std::string* why) {
  for (const auto& s : sheets_) {
    if (!s->dirty()) continue;
    if (s->failed(why)) return false;
    int i = zip_.Find(s->part());
    if (i < 0) {
      *why = "cannot save: the part " + s->part() + " has no entry in the package";
      return false;
    }
    plan->sheet_entries[i] = s.get();
    plan->removed_formula = plan->removed_formula || s->removed_formula();
  }
  return true;
}

bool WorkbookDoc::DropCalcChain(SavePlan* plan, std::string* why) {
  std::string xml;
  if (!zip_.Extract(zip_.Find(rels_part_), &xml, why)) return false;
  std::vector<Relationship> rels;
  if (!ParseRels(xml, &rels, why)) return false;
  for (auto it = rels.rbegin(); it != rels.rend(); ++it)
    if (EndsWith(it->type, "/calcChain")) xml.erase(it->begin, it->end - it->begin);
  plan->replaced[rels_part_] = xml;
  int cti = zip_.Find("[Content_Types].xml");
  if (!zip_.Extract(cti, &xml, why)) return false;
  CutOverride(&xml, calc_chain_part_);
  plan->replaced["[Content_Types].xml"] = xml;
  plan->dropped.insert(calc_chain_part_);
  return true;
}

// The new styles part needs its relationship from the workbook and its content type.
bool WorkbookDoc::AddStylesPart(SavePlan* plan, std::string* why) {
  auto current = [&](const std::string& name, std::string* xml) -> bool {
    auto r = plan->replaced.find(name);
    if (r != plan->replaced.end()) {
      *xml = r->second;
      return true;
    }
    int i = zip_.Find(name);
    if (i < 0) {
      *why = "cannot save: the package has no " + name + " to add the cell formats to";
      return false;
    }
    return zip_.Extract(i, xml, why);
  };
  std::string rels, types;
  if (!current(rels_part_, &rels) || !current("[Content_Types].xml", &types)) return false;
  std::string reason;
  if (!AddRelationship(&rels, "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles",
                       plan->new_styles_part.substr(DirOf(workbook_part_).size()), &reason) ||
      !AddOverride(&types, "/" + plan->new_styles_part,
                   "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml", &reason)) {
    *why = "cannot save: " + reason;
    return false;
  }
  plan->replaced[rels_part_] = std::move(rels);
  plan->replaced["[Content_Types].xml"] = std::move(types);
  return true;
}

// Every entry in the order read: dropped, rendered, replaced or copied as it
// was; then the styles part the save adds.
bool WorkbookDoc::WritePackage(const SavePlan& plan, ZipWriter* w, std::string* why) {
  // Parts are named as relationships name them, which may differ in letter
  // case from the entry read: write each to the very entry it was read from.
  std::map<int, const std::string*> by_entry;
  std::set<int> dropped_entries;
  for (const auto& r : plan.replaced) {
    int i = zip_.Find(r.first);
    if (i < 0) {
      *why = "cannot save: the part " + r.first + " has no entry in the package";
      return false;
    }
    by_entry[i] = &r.second;
  }
  for (const std::string& d : plan.dropped) {
    int i = zip_.Find(d);
    if (i >= 0) dropped_entries.insert(i);
  }
  for (size_t i = 0; i < zip_.entries().size(); ++i) {
    const ZipEntry& e = zip_.entries()[i];
    int at = static_cast<int>(i);
    if (dropped_entries.count(at)) continue;
    auto r = by_entry.find(at);
    auto st = plan.sheet_entries.find(at);
    if (st != plan.sheet_entries.end()) {
      if (!WriteSheet(st->second, e, w, why)) return false;
    } else if (r == by_entry.end()) {
      w->AddRaw(e, zip_.Raw(at));
    } else if (!w->AddDeflated(e, *r->second, why)) {
      return false;
    }
  }
  if (plan.added_styles.empty()) return true;
  const ZipEntry* like = nullptr;
  int wi = zip_.Find(workbook_part_);
  if (wi >= 0) like = &zip_.entries()[static_cast<size_t>(wi)];
  return w->AddDeflated(plan.new_styles_part, plan.added_styles, like ? like->mod_time : 0,
                        like ? like->mod_date : 0x21, why);
}

// An edited sheet, rendered when the package reaches its entry; one read in
// pieces is written in pieces, deflated as it goes.
bool WorkbookDoc::WriteSheet(SheetDoc* s, const ZipEntry& e, ZipWriter* w, std::string* why) {
  if (s->streamed())
    return w->AddStreamed(e, [&](codec::DeflateStream* d) { return s->RenderStream(d, why); }, why);
  std::string xml;
  // The sheet still held lets go of its index first: its edited cells'
  // spans are all a save needs of it.
  if (s->st_->orphans_.empty() && s->st_->new_cells_.empty()) s->Evict();
  if (s->CanRenderKept()) {
    if (!s->RenderKept(&xml, why)) return false;
  } else if (!s->Cover(1) || !s->Render(&xml, why)) {
    s->failed(why);
    return false;
  }
  return w->AddDeflated(e, xml, why);
}

}  // namespace xlsx
