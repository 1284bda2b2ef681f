#include <windows.h>

#include "cli/file_ops.h"
#include "text/char_rules.h"

namespace {

std::string Reason(const std::string& path, DWORD code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string why = n > 0 && text != nullptr ? std::string(text, n) : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ' || why.back() == '.'))
    why.pop_back();
  return path + ": " + why;
}

bool IsFolder(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

bool MakeFolders(const std::string& folder, std::string* error) {
  // Each folder on the way (a drive or share that cannot be made just fails);
  // stepping by characters, as a double-byte character may end in 0x5C.
  const TextRules& rules = CurrentTextRules();
  for (size_t i = 0; i < folder.size();) {
    size_t n = rules.CharLength(folder, i);
    if (n == 1 && i > 0 && IsPathSeparator(folder[i])) CreateDirectoryA(folder.substr(0, i).c_str(), nullptr);
    i += n;
  }
  DWORD code = ERROR_DIRECTORY;
  if (!CreateDirectoryA(folder.c_str(), nullptr)) code = GetLastError();
  if (IsFolder(folder)) return true;
  *error = Reason(folder, code == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : code);
  return false;
}

std::string AbsolutePath(const std::string& path) {
  char buf[MAX_PATH * 2];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof buf, buf, nullptr);
  if (n == 0 || n >= sizeof buf) return path;
  return std::string(buf, n);
}
