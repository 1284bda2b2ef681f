#include "cli/file_selection.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/file_ops.h"
#include "replace/match.h"
#include "text/char_rules.h"
#include "text/encoding.h"

namespace {

#ifdef _WIN32
constexpr bool kNamesIgnoreCase = true;
#else
constexpr bool kNamesIgnoreCase = false;
#endif

std::vector<std::string> Characters(const std::string& t) {
  std::vector<std::string> chars;
  const TextRules& rules = CurrentTextRules();
  for (size_t i = 0; i < t.size();) {
    size_t n = rules.CharLength(t, i);
    chars.push_back(t.substr(i, n));
    i += n;
  }
  return chars;
}

}  // namespace

std::vector<std::string> ParseFileList(const std::string& bytes, ListEncoding encoding) {
  std::string text = bytes;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text.erase(0, 3);
    encoding = ListEncoding::kUtf8;
  }
  // Line ends are the same bytes in both: a list is split after it is converted.
  text = encoding == ListEncoding::kUtf8 ? FromUtf8(text) : AnsiToText(text);
  std::vector<std::string> paths;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) paths.push_back(line);
    start = end + 1;
  }
  return paths;
}

bool GlobMatches(const std::string& pattern, const std::string& name, bool ignore_case) {
  std::vector<std::string> p = Characters(ignore_case ? FoldCase(pattern) : pattern);
  std::vector<std::string> n = Characters(ignore_case ? FoldCase(name) : name);
  // Greedy with one step back to the last '*': linear enough for file names.
  size_t i = 0, j = 0, star = std::string::npos, resume = 0;
  while (j < n.size()) {
    if (i < p.size() && (p[i] == "?" || (p[i] != "*" && p[i] == n[j]))) {
      ++i;
      ++j;
    } else if (i < p.size() && p[i] == "*") {
      star = i++;
      resume = j;
    } else if (star != std::string::npos) {
      i = star + 1;
      j = ++resume;
    } else {
      return false;
    }
  }
  while (i < p.size() && p[i] == "*") ++i;
  return i == p.size();
}

std::string FileNameOf(const std::string& path) {
  const TextRules& rules = CurrentTextRules();
  size_t name_at = 0;
  for (size_t i = 0; i < path.size();) {
    size_t n = rules.CharLength(path, i);
    if (n == 1 && IsPathSeparator(path[i])) name_at = i + 1;
    i += n;
  }
  return path.substr(name_at);
}

bool FileWanted(const std::string& path, const std::vector<std::string>& include,
                const std::vector<std::string>& exclude) {
  std::string name = FileNameOf(path);
  bool wanted = include.empty();
  for (const std::string& g : include) wanted = wanted || GlobMatches(g, name, kNamesIgnoreCase);
  for (const std::string& g : exclude) wanted = wanted && !GlobMatches(g, name, kNamesIgnoreCase);
  return wanted;
}

bool ReadFileList(const std::string& source, ListEncoding encoding, std::vector<std::string>* paths,
                  std::string* error) {
  bool from_stdin = source == "-";
  std::FILE* f = from_stdin ? stdin : OpenFile(source, "rb");
  if (f == nullptr) {
    *error = ToUtf8(source) + ": " + std::strerror(errno);
    return false;
  }
  std::string bytes;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  bool failed = std::ferror(f) != 0;
  if (!from_stdin) std::fclose(f);
  if (failed) {
    *error = (from_stdin ? std::string("standard input") : ToUtf8(source)) + ": read error";
    return false;
  }
  *paths = ParseFileList(bytes, encoding);
  return true;
}
