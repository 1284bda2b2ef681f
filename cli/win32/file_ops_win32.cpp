#include <windows.h>

#include <cerrno>

#include "cli/file_ops.h"
#include "files/wide_path.h"
#include "text/char_rules.h"

namespace {

std::string Reason(const std::string& path, DWORD code) { return path + ": " + SystemErrorWords(path, code); }

bool IsFolder(const std::string& path) {
  DWORD a = GetFileAttributesW(WidePath(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

std::FILE* OpenFile(const std::string& path, const char* mode) {
  std::wstring wide_mode;
  for (const char* m = mode; *m != '\0'; ++m) wide_mode += static_cast<wchar_t>(*m);
  return _wfopen(WidePath(path).c_str(), wide_mode.c_str());
}

bool MakeFolders(const std::string& folder, std::string* error) {
  // Each folder on the way (a drive or share that cannot be made just fails);
  // stepping by characters, as a double-byte character may end in 0x5C.
  const TextRules& rules = CurrentTextRules();
  for (size_t i = 0; i < folder.size();) {
    size_t n = rules.CharLength(folder, i);
    if (n == 1 && i > 0 && IsPathSeparator(folder[i])) CreateDirectoryW(WidePath(folder.substr(0, i)).c_str(), nullptr);
    i += n;
  }
  DWORD code = ERROR_DIRECTORY;
  if (!CreateDirectoryW(WidePath(folder).c_str(), nullptr)) code = GetLastError();
  if (IsFolder(folder)) return true;
  *error = Reason(folder, code == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : code);
  return false;
}

std::string AbsolutePath(const std::string& path) {
  // From the wide form, so that a last dot or space is kept, not trimmed.
  const std::wstring wide = WidePath(path);
  if (wide.compare(0, 4, L"\\\\?\\") != 0) return path;
  return PlainPath(wide);
}
