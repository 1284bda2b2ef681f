#include <windows.h>

#include <vector>

#include "files/wide_path.h"
#include "files/windows_names.h"
#include "text/encoding.h"

namespace {

const wchar_t kVerbatim[] = L"\\\\?\\";

bool StartsWith(const std::wstring& s, const wchar_t* prefix) { return s.compare(0, wcslen(prefix), prefix) == 0; }

bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// The system's absolute form of a folder it names itself (the current
// folder, a drive's current folder): these hold no name the system trims.
std::wstring SystemFullPath(const wchar_t* path) {
  DWORD n = GetFullPathNameW(path, 0, nullptr, nullptr);
  if (n == 0) return std::wstring();
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path, n, &full[0], nullptr);
  full.resize(n);
  return full;
}

// Splits an absolute path in the system's plain or verbatim spelling into the
// verbatim root ("\\?\C:", "\\?\UNC\server\share") and what follows it.
bool SplitRoot(const std::wstring& path, std::wstring* root, std::wstring* rest) {
  std::wstring p = path;
  if (StartsWith(p, kVerbatim)) {
    p = p.substr(4);
    if (StartsWith(p, L"UNC\\")) p = L"\\\\" + p.substr(4);
  }
  if (p.size() >= 2 && IsLetter(p[0]) && p[1] == L':') {
    *root = kVerbatim + p.substr(0, 2);
    *rest = p.size() > 2 ? p.substr(3) : std::wstring();
    return p.size() == 2 || p[2] == L'\\';
  }
  if (StartsWith(p, L"\\\\")) {
    size_t server_end = p.find(L'\\', 2);
    if (server_end == std::wstring::npos) return false;
    size_t share_end = p.find(L'\\', server_end + 1);
    *root = kVerbatim + std::wstring(L"UNC\\") + p.substr(2, share_end == std::wstring::npos ? std::wstring::npos
                                                                                              : share_end - 2);
    *rest = share_end == std::wstring::npos ? std::wstring() : p.substr(share_end + 1);
    return true;
  }
  return false;
}

}  // namespace

std::wstring WidePath(const std::string& path) {
  std::wstring w = TextToWide(path);
  if (w.empty() || StartsWith(w, kVerbatim) || StartsWith(w, L"\\\\.\\") || StartsWith(w, L"\\??\\")) return w;
  for (wchar_t& c : w) {
    if (c == L'/') c = L'\\';
  }
  // Absolute already, or made so from the folder the system says it is in.
  std::wstring absolute;
  if (StartsWith(w, L"\\\\") || (w.size() >= 3 && IsLetter(w[0]) && w[1] == L':' && w[2] == L'\\')) {
    absolute = w;
  } else if (w.size() >= 2 && IsLetter(w[0]) && w[1] == L':') {
    absolute = SystemFullPath(w.substr(0, 2).c_str()) + L"\\" + w.substr(2);  // "C:name": C's current folder
  } else if (w[0] == L'\\') {
    absolute = SystemFullPath(L"\\") + w.substr(1);  // the current drive's root
  } else {
    absolute = SystemFullPath(L".") + L"\\" + w;
  }
  std::wstring root, rest;
  if (!SplitRoot(absolute, &root, &rest)) return w;  // no form we know: the system decides
  // "." and ".." by their names; every other name exactly as it is spelt.
  std::vector<std::wstring> names;
  for (size_t start = 0; start <= rest.size();) {
    size_t end = rest.find(L'\\', start);
    if (end == std::wstring::npos) end = rest.size();
    std::wstring name = rest.substr(start, end - start);
    if (name == L"..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != L".") {
      names.push_back(name);
    }
    start = end + 1;
  }
  std::wstring out = root;
  for (const std::wstring& name : names) out += L"\\" + name;
  if (names.empty()) out += L"\\";
  return out;
}

std::string PlainPath(const std::wstring& wide) {
  std::wstring w = wide;
  if (StartsWith(w, L"\\\\?\\UNC\\")) {
    w = L"\\\\" + w.substr(8);
  } else if (StartsWith(w, kVerbatim)) {
    w = w.substr(4);
  }
  return WideToText(w.data(), w.size());
}

std::string SystemErrorWords(const std::string& path, unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND: return "the file does not exist";
    case ERROR_PATH_NOT_FOUND: return "a folder on its path does not exist";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return "the file is locked by another program";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "the disk is full";
    case ERROR_FILENAME_EXCED_RANGE: return "the path is too long";
    case ERROR_DIRECTORY: return "a folder on its path is not a folder";
    case ERROR_NOT_READY: return "the drive is not ready";
    case ERROR_WRITE_PROTECT: return "the disk is write-protected";
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return "the network path cannot be found";
    case ERROR_NETNAME_DELETED:
    case ERROR_UNEXP_NET_ERR: return "the network connection was lost";
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_CANT_RESOLVE_FILENAME: return "a link on its path cannot be followed";
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: {
      const std::string name = WindowsNameProblem(path);
      return name.empty() ? "Windows does not take it as a path" : name;
    }
    default: break;
  }
  std::string text;
  wchar_t* message = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (n > 0 && message != nullptr) {
    while (n > 0 && (message[n - 1] == L'\n' || message[n - 1] == L'\r' || message[n - 1] == L' ' ||
                     message[n - 1] == L'.' || message[n - 1] == 0x3002)) {
      --n;
    }
    text = WideToText(message, n);
  }
  if (message != nullptr) LocalFree(message);
  return (text.empty() ? std::string("the system refused it") : text) + " (system error " + std::to_string(code) + ")";
}
