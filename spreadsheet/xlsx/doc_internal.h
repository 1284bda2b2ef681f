#pragma once
// Helpers the workbook engine's files share: part names and relationships,
// small parsers, and the limits the engine keeps. Not for use outside
// spreadsheet/xlsx/.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "spreadsheet/xlsx/xml.h"
#include "text/ascii.h"

namespace xlsx {
namespace internal {

// Stored kind of a cell whose text is in the shared string table.
constexpr uint8_t kSharedText = 100;
constexpr size_t kMaxFileSize = 1024u * 1024u * 1024u;
// Largest area one write may touch; whole-column writes would otherwise create
// millions of cells.
constexpr long long kMaxWriteCells = 4000000;

// The reason given for a package that does not hold together: what is wrong,
// and where (a part's name, or what stands for it).
inline std::string Damaged(const std::string& what) { return "the workbook is damaged: " + what; }
inline std::string Damaged(const std::string& where, const std::string& what) {
  return Damaged(where + ": " + what);
}
inline std::string MissingPart(const std::string& part) { return Damaged("part " + part + " is missing"); }

// The scanner's next event from the XML of part; false when that XML is not
// well formed, with the reason.
inline bool NextIn(XmlScanner& x, const std::string& part, XmlEvent* ev, std::string* why) {
  if (x.Next(ev, why)) return true;
  *why = Damaged(part, *why);
  return false;
}

inline bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

inline std::string Decode(std::string_view raw) {
  std::string s;
  AppendDecoded(raw, &s);
  return s;
}

inline bool ParseInt(std::string_view s, long long* v) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), *v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// A number as the sheet XML writes it: blanks around it and a leading '+'
// allowed; false when it is not a finite number.
bool ParseDouble(std::string_view s, double* v);

// An error value's number (#VALUE! for an unknown text) and its text.
int ErrorNumber(const std::string& text);
const char* ErrorText(int number);

// "2024-03-15T10:30:00" (cells of type d) to an OLE date.
bool IsoToSerial(const std::string& s, double* out);

// The folder of a part name, with its trailing slash ("" at the root).
std::string DirOf(const std::string& part);
// The relationships part that belongs to a part.
std::string RelsPartOf(const std::string& part);
// A relationship target made into a part name of the archive.
std::string ResolveTarget(const std::string& source_part, const std::string& target_in);

struct Relationship {
  std::string id, type, target;
  bool external = false;
  uint32_t begin = 0, end = 0;
};

bool ParseRels(const std::string& xml, std::vector<Relationship>* rels, std::string* why);

// An attribute value as read, ready to be written between double quotes
// (it may have been written between single quotes).
inline std::string Requote(std::string_view raw) {
  std::string out;
  for (char c : raw) {
    if (c == '"') out += "&quot;";
    else out.push_back(c);
  }
  return out;
}

inline std::string PrefixOf(std::string_view qname) {
  size_t colon = qname.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(qname.substr(0, colon + 1));
}

}  // namespace internal
}  // namespace xlsx
