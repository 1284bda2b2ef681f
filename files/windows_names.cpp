#include "files/windows_names.h"

#include <cstdio>
#include <cstring>

#include "text/char_rules.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Where the names of path begin: after a verbatim or device prefix, the
// "UNC\" of a verbatim share, and a drive letter with its colon.
size_t NamesStart(const std::string& path) {
  size_t at = 0;
  if (path.compare(0, 4, "\\\\?\\") == 0 || path.compare(0, 4, "\\\\.\\") == 0 || path.compare(0, 4, "\\??\\") == 0) {
    at = 4;
    if (path.compare(at, 4, "UNC\\") == 0) at += 4;
  }
  const bool letter = at < path.size() && ((path[at] >= 'A' && path[at] <= 'Z') || (path[at] >= 'a' && path[at] <= 'z'));
  if (letter && at + 1 < path.size() && path[at + 1] == ':') at += 2;
  return at;
}

std::string Shown(char c) {
  if (static_cast<unsigned char>(c) >= 0x20) return std::string("\"") + c + "\"";
  char code[32];
  std::snprintf(code, sizeof code, "the control character 0x%02x", static_cast<unsigned char>(c));
  return code;
}

}  // namespace

std::string WindowsNameProblem(const std::string& path) {
  static const char kNotAllowed[] = "<>:\"|?*";
  // Character by character: in a double-byte code page the second byte of a
  // character may be '\' or '|'.
  const TextRules& rules = CurrentTextRules();
  size_t name_at = NamesStart(path);
  for (size_t i = name_at; i < path.size();) {
    const size_t n = rules.CharLength(path, i);
    const char c = path[i];
    if (n == 1 && IsSeparator(c)) {
      name_at = i + 1;
    } else if (n == 1 && (static_cast<unsigned char>(c) < 0x20 || std::strchr(kNotAllowed, c) != nullptr)) {
      size_t end = i;
      while (end < path.size()) {
        const size_t m = rules.CharLength(path, end);
        if (m == 1 && IsSeparator(path[end])) break;
        end += m;
      }
      return "the name \"" + path.substr(name_at, end - name_at) + "\" holds " + Shown(c) +
             ", which Windows does not allow in a file name";
    }
    i += n;
  }
  return std::string();
}
