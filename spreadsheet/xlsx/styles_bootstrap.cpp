#include "spreadsheet/xlsx/styles_bootstrap.h"

#include <set>

#include "spreadsheet/xlsx/xml.h"
#include "text/ascii.h"

namespace xlsx {

namespace {

// Where the root element closes, the prefix its children take, and the keys
// its children carry already (relationship Ids; overridden part names, folded).
bool RootClose(const std::string& xml, const char* root, size_t* at, std::string* prefix,
               std::set<std::string>* keys, std::string* why) {
  XmlScanner x(xml);
  bool found = false;
  for (;;) {
    XmlEvent ev;
    if (!x.Next(&ev, why)) return false;
    if (ev == XmlEvent::Eof) break;
    if (ev == XmlEvent::Start && x.depth() == 1) {
      if (x.local() != root || x.self_closing()) {
        *why = std::string("no ") + root + " element to add to";
        return false;
      }
      std::string_view name = x.name();
      size_t colon = name.find(':');
      *prefix = colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon + 1));
    } else if (ev == XmlEvent::Start && x.depth() == 2) {
      std::string_view v;
      if (x.Attr("Id", &v)) keys->insert(std::string(v));
      if (x.Attr("PartName", &v)) keys->insert(AsciiLower(v));
    } else if (ev == XmlEvent::End && x.depth() == 0) {
      *at = x.begin();
      found = true;
    }
  }
  if (!found) *why = std::string("no ") + root + " element to add to";
  return found;
}

}  // namespace

std::string MinimalStyles() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
         "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
         "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
         "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
         "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
         "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
         "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
         "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
         "</styleSheet>";
}

bool AddRelationship(std::string* rels_xml, const std::string& type, const std::string& target, std::string* why) {
  size_t at = 0;
  std::string prefix, reason;
  std::set<std::string> ids;
  if (!RootClose(*rels_xml, "Relationships", &at, &prefix, &ids, &reason)) {
    *why = "cannot add a relationship: " + reason;
    return false;
  }
  std::string id;
  for (int n = static_cast<int>(ids.size()) + 1;; ++n) {
    id = "rId" + std::to_string(n);
    if (!ids.count(id)) break;
  }
  std::string rel = "<" + prefix + "Relationship Id=\"" + id + "\" Type=\"";
  AppendEscaped(type, true, &rel);
  rel += "\" Target=\"";
  AppendEscaped(target, true, &rel);
  rel += "\"/>";
  rels_xml->insert(at, rel);
  return true;
}

bool AddOverride(std::string* types_xml, const std::string& part_name, const std::string& content_type,
                 std::string* why) {
  size_t at = 0;
  std::string prefix, reason;
  std::set<std::string> parts;
  if (!RootClose(*types_xml, "Types", &at, &prefix, &parts, &reason)) {
    *why = "cannot add a content type: " + reason;
    return false;
  }
  std::string over = "<" + prefix + "Override PartName=\"";
  AppendEscaped(part_name, true, &over);
  over += "\" ContentType=\"";
  AppendEscaped(content_type, true, &over);
  over += "\"/>";
  if (parts.count(AsciiLower(part_name))) return true;
  types_xml->insert(at, over);
  return true;
}

}  // namespace xlsx
