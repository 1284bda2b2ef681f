// The package: opening it, finding the workbook, its sheets and their parts
// through relationships, and the file behind it (open, save, read again).

#include "spreadsheet/xlsx/workbook_doc.h"

#include <cctype>
#include <set>

#include "spreadsheet/xlsx/doc_internal.h"
#include "files/file_io.h"
#include "spreadsheet/xlsx/sheet_state.h"
#include "spreadsheet/xlsx/sheet_stream.h"

namespace xlsx {

using namespace internal;

namespace internal {

std::string DirOf(const std::string& part) {
  size_t slash = part.rfind('/');
  return slash == std::string::npos ? "" : part.substr(0, slash + 1);
}

std::string RelsPartOf(const std::string& part) {
  size_t slash = part.rfind('/');
  if (slash == std::string::npos) return "_rels/" + part + ".rels";
  return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

std::string ResolveTarget(const std::string& source_part, const std::string& target_in) {
  std::string target;
  for (size_t i = 0; i < target_in.size(); ++i) {
    if (target_in[i] == '%' && i + 2 < target_in.size() && std::isxdigit(static_cast<unsigned char>(target_in[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(target_in[i + 2]))) {
      target.push_back(static_cast<char>(std::stoi(target_in.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      target.push_back(target_in[i] == '\\' ? '/' : target_in[i]);
    }
  }
  std::string full = !target.empty() && target[0] == '/' ? target.substr(1) : DirOf(source_part) + target;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= full.size()) {
    size_t slash = full.find('/', start);
    if (slash == std::string::npos) slash = full.size();
    std::string seg = full.substr(start, slash - start);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    start = slash + 1;
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back('/');
    out += parts[i];
  }
  return out;
}

bool ParseRels(const std::string& xml, std::vector<Relationship>* rels, std::string* why) {
  XmlScanner x(xml);
  for (;;) {
    XmlEvent ev;
    if (!x.Next(&ev, why)) return false;
    if (ev == XmlEvent::Eof) return true;
    if (ev == XmlEvent::Start && x.local() == "Relationship") {
      Relationship r;
      for (const XmlAttr& a : x.attrs()) {
        if (a.name == "Id") r.id = Decode(a.raw);
        else if (a.name == "Type") r.type = Decode(a.raw);
        else if (a.name == "Target") r.target = Decode(a.raw);
        else if (a.name == "TargetMode") r.external = Decode(a.raw) == "External";
      }
      r.begin = static_cast<uint32_t>(x.begin());
      if (!x.self_closing()) {
        // Skip to its end.
        size_t depth = x.depth();
        while (x.depth() >= depth) {
          XmlEvent e2;
          if (!x.Next(&e2, why)) return false;
          if (e2 == XmlEvent::Eof) break;
        }
      }
      r.end = static_cast<uint32_t>(x.end());
      rels->push_back(std::move(r));
    }
  }
}

}  // namespace internal

bool WorkbookDoc::dirty() const {
  for (const auto& s : sheets_)
    if (s->dirty()) return true;
  return false;
}

void WorkbookDoc::InitBlank(const std::string& name) {
  blank_ = true;
  display_name_ = name;
  date_xf_.assign(1, false);
  auto sheet = std::make_shared<SheetDoc>(this, "Sheet1", SheetDoc::Kind::Worksheet, "xl/worksheets/sheet1.xml");
  std::string why;
  sheet->Load(
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData/></worksheet>",
      &why);
  sheets_.push_back(sheet);
}

bool WorkbookDoc::Open(const std::string& path, std::string* why) {
  path_ = AbsolutePath(path);
  size_t cut = path_.find_last_of("/\\");
  display_name_ = cut == std::string::npos ? path_ : path_.substr(cut + 1);
  if (!ReadWholeFile(path, kMaxFileSize, &file_, why)) return false;
  return Load(why);
}

bool WorkbookDoc::ReadPart(const std::string& name, std::string* out, std::string* why) {
  int i = zip_.Find(name);
  if (i < 0) {
    *why = MissingPart(name);
    return false;
  }
  return zip_.Extract(i, out, why);
}

bool WorkbookDoc::Load(std::string* why) {
  if (!zip_.Open(&file_, why)) return false;
  std::vector<Relationship> wrels;
  std::vector<std::shared_ptr<SheetDoc>> sheets;
  return FindWorkbookPart(why) && ReadWorkbookRels(&wrels, why) && LoadWorkbookParts(wrels, why) &&
         ReadSheetList(wrels, &sheets, why) && TakeSheets(std::move(sheets), why);
}

// The workbook part, found through the package relationships, in a package
// that says it holds a spreadsheet.
bool WorkbookDoc::FindWorkbookPart(std::string* why) {
  std::string xml;
  if (zip_.Find("[Content_Types].xml") < 0) {
    *why = "the file is a zip but not an Office package (no [Content_Types].xml)";
    return false;
  }
  if (!ReadPart("_rels/.rels", &xml, why)) return false;
  std::vector<Relationship> rels;
  if (!ParseRels(xml, &rels, why)) {
    *why = Damaged("_rels/.rels", *why);
    return false;
  }
  workbook_part_.clear();
  for (const Relationship& r : rels)
    if (!r.external && EndsWith(r.type, "/officeDocument")) workbook_part_ = ResolveTarget("", r.target);
  if (workbook_part_.empty()) {
    *why = "the package has no main document";
    return false;
  }
  std::string ct;
  if (!ReadPart("[Content_Types].xml", &ct, why)) return false;
  if (ct.find("spreadsheetml") == std::string::npos && ct.find("ms-excel") == std::string::npos) {
    *why = "the package is not a spreadsheet workbook";
    return false;
  }
  return true;
}

bool WorkbookDoc::ReadWorkbookRels(std::vector<Relationship>* wrels, std::string* why) {
  rels_part_ = RelsPartOf(workbook_part_);
  if (zip_.Find(rels_part_) < 0) return true;
  std::string xml;
  if (!ReadPart(rels_part_, &xml, why)) return false;
  if (!ParseRels(xml, wrels, why)) {
    *why = Damaged(rels_part_, *why);
    return false;
  }
  return true;
}

// The shared strings and the styles the workbook's relationships name, and
// where its calculation chain is.
bool WorkbookDoc::LoadWorkbookParts(const std::vector<Relationship>& wrels, std::string* why) {
  std::string().swap(shared_text_);
  std::vector<uint64_t>().swap(shared_at_);
  styles_part_.clear();
  calc_chain_part_.clear();
  int string_tables = 0, style_parts = 0;
  for (const Relationship& r : wrels) {
    if (r.external) continue;
    string_tables += EndsWith(r.type, "/sharedStrings");
    style_parts += EndsWith(r.type, "/styles");
  }
  // Which table a cell's string index or format index means would be a guess.
  if (string_tables > 1 || style_parts > 1) {
    *why = std::string("the workbook names more than one ") + (string_tables > 1 ? "shared string table" : "styles part") +
           ": which one its cells use is ambiguous";
    return false;
  }
  std::string xml;
  for (const Relationship& r : wrels) {
    if (r.external) continue;
    if (EndsWith(r.type, "/sharedStrings")) {
      std::string name = ResolveTarget(workbook_part_, r.target);
      if (!ReadPart(name, &xml, why) || !LoadSharedStrings(xml, why)) return false;
    } else if (EndsWith(r.type, "/styles")) {
      styles_part_ = ResolveTarget(workbook_part_, r.target);
    } else if (EndsWith(r.type, "/calcChain")) {
      calc_chain_part_ = ResolveTarget(workbook_part_, r.target);
    }
  }
  structured_refs_ = false;
  date_xf_.clear();
  xf_spans_.clear();
  has_cellxfs_ = false;
  styles_sections_ = 0;
  styles_xml_.clear();
  if (styles_part_.empty()) return true;
  return ReadPart(styles_part_, &styles_xml_, why) && LoadStyles(styles_xml_, why);
}

// The sheets in workbook order, with the workbook's date system and whether
// its names may use structured references.
bool WorkbookDoc::ReadSheetList(const std::vector<Relationship>& wrels, std::vector<std::shared_ptr<SheetDoc>>* sheets,
                                std::string* why) {
  std::string xml;
  if (!ReadPart(workbook_part_, &xml, why)) return false;
  date1904_ = false;
  XmlScanner x(xml);
  for (;;) {
    XmlEvent ev;
    if (!NextIn(x, workbook_part_, &ev, why)) return false;
    if (ev == XmlEvent::Eof) break;
    if (ev != XmlEvent::Start) continue;
    if (x.local() == "workbookPr") {
      std::string_view v;
      if (x.Attr("date1904", &v)) date1904_ = v == "1" || v == "true";
    } else if (x.local() == "definedName") {
      // Names are checked for structured references below, from their text.
      size_t depth = x.depth();
      while (x.depth() >= depth) {
        XmlEvent e2 = x.Next();
        if (e2 == XmlEvent::Text && x.text().find('[') != std::string_view::npos) MarkStructuredRefs();
        if (e2 == XmlEvent::Eof || e2 == XmlEvent::Error) break;
      }
    } else if (x.local() == "sheet") {
      if (!AddSheet(x, wrels, sheets, why)) return false;
    }
  }
  if (sheets->empty()) {
    *why = "the workbook has no sheets";
    return false;
  }
  return true;
}

// The sheet of a <sheet> element, through the relationship it names.
bool WorkbookDoc::AddSheet(const XmlScanner& x, const std::vector<Relationship>& wrels,
                           std::vector<std::shared_ptr<SheetDoc>>* sheets, std::string* why) {
  std::string name, id;
  for (const XmlAttr& a : x.attrs()) {
    if (a.name == "name") name = UnescapeOoxml(Decode(a.raw));
    else if (LocalName(a.name) == "id" && a.name != "id") id = Decode(a.raw);
  }
  const Relationship* r = nullptr;
  for (const Relationship& w : wrels) {
    if (w.id == id) {
      r = &w;
      break;
    }
  }
  if (!r || r->external) {
    *why = Damaged("sheet " + name + " has no part");
    return false;
  }
  // Macro sheets keep their cells as worksheets do, and the application
  // reads and writes them as it does worksheets.
  bool cells = EndsWith(r->type, "/worksheet") || EndsWith(r->type, "/xlMacrosheet") ||
               EndsWith(r->type, "/xlIntlMacrosheet");
  SheetDoc::Kind kind = cells                              ? SheetDoc::Kind::Worksheet
                        : EndsWith(r->type, "/chartsheet") ? SheetDoc::Kind::Chart
                                                           : SheetDoc::Kind::Other;
  sheets->push_back(std::make_shared<SheetDoc>(this, name, kind, ResolveTarget(workbook_part_, r->target)));
  return true;
}

// The sheets read become the workbook's, with their tables.
bool WorkbookDoc::TakeSheets(std::vector<std::shared_ptr<SheetDoc>> sheets, std::string* why) {
  {
    // Two sheets over one part: the edits of one would be written over the other's.
    std::set<std::string> parts;
    for (auto& s : sheets) {
      if (!parts.insert(AsciiLower(s->part())).second) {
        *why = Damaged("two sheets share the part " + s->part());
        return false;
      }
    }
  }
  // Cells are read when a sheet is first used; its tables and pivot tables,
  // through its relationships, now.
  bool tables = false;
  for (auto& s : sheets) {
    if (s->kind() != SheetDoc::Kind::Worksheet) continue;
    if (!LoadSheetTables(s.get(), why)) return false;
    tables = tables || !s->st_->tables_.empty();
  }
  held_ = nullptr;
  if (sheets_.size() == sheets.size()) {
    // Reloading after a save: keep the sheet objects others hold.
    for (size_t i = 0; i < sheets.size(); ++i) *sheets_[i] = std::move(*sheets[i]);
  } else {
    sheets_ = std::move(sheets);
  }
  // Whether a table's header may be written depends on the formulas of every
  // sheet: a workbook with tables has all its sheets read before any write.
  if (tables) {
    for (auto& s : sheets_) {
      if (s->kind() == SheetDoc::Kind::Worksheet && !s->Touch()) {
        s->failed(why);
        return false;
      }
    }
  }
  return true;
}

bool WorkbookDoc::OpenBytes(std::string bytes, const std::string& name, std::string* why) {
  display_name_ = name;
  file_ = std::move(bytes);
  return Load(why);
}

bool WorkbookDoc::Adopt(std::string bytes, std::string* why) {
  file_ = std::move(bytes);
  std::string reason;
  if (!Load(&reason)) {
    *why = "the saved workbook could not be read back: " + reason;
    return false;
  }
  return true;
}

bool WorkbookDoc::Save(std::string* why) {
  if (stale_) return true;  // saved, and not changed since
  if (blank_ || path_.empty()) {
    *why = "the workbook has never been saved to a file";
    return false;
  }
  if (!dirty()) return true;  // nothing to write: the file stays as it is
  // Built straight into the temporary file of the save: the saved package is
  // never held whole.
  bool changed = false;
  if (!SaveOverFileWith(
          path_, [&](ByteSink* sink, std::string* reason) { return BuildTo(sink, nullptr, &changed, reason); }, why))
    return false;
  // The saved file is the new starting point; it is read again only if the
  // workbook is used after the save (a batch closes it straight away).
  held_ = nullptr;
  for (auto& sh : sheets_) {
    sh->DropEdits();
    sh->Evict();
    sh->st_->stream_.reset();  // it reads from the package bytes let go below
  }
  zip_ = ZipReader();
  std::string().swap(file_);
  stale_ = true;
  reread_ = true;
  return true;
}

bool WorkbookDoc::Refresh(std::string* why) {
  if (!stale_) return true;
  stale_ = false;
  std::string reason;
  bool read = !reread_ || ReadWholeFile(path_, kMaxFileSize, &file_, &reason);
  reread_ = false;
  if (!read || !Load(&reason)) {
    closed_ = true;
    *why = "the saved workbook could not be read back: " + reason;
    return false;
  }
  return true;
}

}  // namespace xlsx
