#include <windows.h>

#include "collect/directory_search.h"
#include "files/wide_path.h"
#include "text/encoding.h"

const char kPathSeparator = '\\';

namespace {

std::string ReasonOf(const std::string& folder, DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED: return "permission denied: the folder cannot be read";
    case ERROR_FILENAME_EXCED_RANGE: return "the path is too long for the system";
    default: return "the folder cannot be read: " + SystemErrorWords(folder, error);
  }
}

}  // namespace

DirectorySearch::DirectorySearch(const std::string& folder, const std::string& pattern, Kind kind)
    : folder_(folder), pattern_(pattern), kind_(kind) {}

DirectorySearch::~DirectorySearch() { Close(); }

void DirectorySearch::Close() {
  if (handle_ != nullptr) {
    FindClose(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
  }
  finished_ = true;
}

std::string DirectorySearch::Next() {
  WIN32_FIND_DATAW found;
  while (!finished_) {
    if (!started_) {
      started_ = true;
      // A path past MAX_PATH (counted in UTF-16 units) is one the window and
      // the spreadsheet applications cannot open: the folder is reported,
      // not passed over as empty.
      if (TextToWide(folder_ + pattern_).size() >= MAX_PATH) {
        failure_ = "the path is too long for the system (more than " + std::to_string(MAX_PATH - 1) +
                   " characters)";
        break;
      }
      // Verbatim, so that a folder named with a last dot or space, or like a
      // device, is searched as named.
      std::wstring wanted = WidePath(folder_);
      if (wanted.empty() || wanted.back() != L'\\') wanted += L'\\';
      wanted += TextToWide(pattern_);
      HANDLE h = FindFirstFileW(wanted.c_str(), &found);
      if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // No entry matching the pattern is an empty result, and a folder gone
        // before it was reached held nothing to pass over.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES && error != ERROR_PATH_NOT_FOUND &&
            error != ERROR_DIRECTORY) {
          failure_ = ReasonOf(folder_, error);
        }
        break;
      }
      handle_ = h;
    } else if (!FindNextFileW(static_cast<HANDLE>(handle_), &found)) {
      const DWORD error = GetLastError();
      if (error != ERROR_NO_MORE_FILES) failure_ = ReasonOf(folder_, error);
      break;
    }
    const DWORD attributes = found.dwFileAttributes;
    const bool is_folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (kind_ == kFiles ? is_folder : !is_folder) continue;
    // A linked folder (junction, symbolic link) may point back up the tree;
    // following it would list the same files again and again.
    if (is_folder && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
    // A name the tool's texts cannot hold (one outside the window's ANSI code
    // page) would come back with "?" in it and name nothing: its short name
    // still reaches the same entry, and a save finds the long name again.
    // Without a short name the "?" stays, and opening it says why.
    const size_t length = wcslen(found.cFileName);
    if (!WideFitsText(found.cFileName, length) && found.cAlternateFileName[0] != L'\0') {
      return WideToText(found.cAlternateFileName, wcslen(found.cAlternateFileName));
    }
    return WideToText(found.cFileName, length);
  }
  Close();
  return std::string();
}
