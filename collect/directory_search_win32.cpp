#include <windows.h>

#include "collect/directory_search.h"
#include "text/encoding.h"

const char kPathSeparator = '\\';

namespace {

std::string ReasonOf(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED: return "permission denied: the folder cannot be read";
    case ERROR_FILENAME_EXCED_RANGE: return "the path is too long for the system";
    default: return "the folder cannot be read: system error " + std::to_string(error);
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
  WIN32_FIND_DATAA found;
  while (!finished_) {
    if (!started_) {
      started_ = true;
      const std::string wanted = folder_ + pattern_;
      // The ANSI calls take no longer path (counted in UTF-16 units); a folder
      // past it is reported, not passed over as empty.
      if (TextToWide(wanted).size() >= MAX_PATH) {
        failure_ = "the path is too long for the system (more than " + std::to_string(MAX_PATH - 1) +
                   " characters)";
        break;
      }
      HANDLE h = FindFirstFileA(wanted.c_str(), &found);
      if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // No entry matching the pattern is an empty result, and a folder gone
        // before it was reached held nothing to pass over.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES && error != ERROR_PATH_NOT_FOUND &&
            error != ERROR_DIRECTORY) {
          failure_ = ReasonOf(error);
        }
        break;
      }
      handle_ = h;
    } else if (!FindNextFileA(static_cast<HANDLE>(handle_), &found)) {
      const DWORD error = GetLastError();
      if (error != ERROR_NO_MORE_FILES) failure_ = ReasonOf(error);
      break;
    }
    const DWORD attributes = found.dwFileAttributes;
    const bool is_folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (kind_ == kFiles ? is_folder : !is_folder) continue;
    // A linked folder (junction, symbolic link) may point back up the tree;
    // following it would list the same files again and again.
    if (is_folder && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
    std::string name = found.cFileName;
    // A name the ANSI code page cannot hold comes back with "?" in it and
    // names nothing; the short name still reaches the same entry.
    if (name.find('?') != std::string::npos && found.cAlternateFileName[0] != '\0') {
      name = found.cAlternateFileName;
    }
    return name;
  }
  Close();
  return std::string();
}
