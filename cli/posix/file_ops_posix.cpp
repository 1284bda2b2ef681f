#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "cli/file_ops.h"

namespace {

std::string Reason(const std::string& path, int err) { return path + ": " + strerror(err); }

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool IsPathSeparator(char c) { return c == '/'; }

std::FILE* OpenFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool MakeFolders(const std::string& folder, std::string* error) {
  // Each folder on the way; one that is there already is fine, and the last
  // one decides.
  for (size_t i = 1; i < folder.size(); ++i) {
    if (folder[i] == '/') mkdir(folder.substr(0, i).c_str(), 0777);
  }
  int err = 0;
  if (mkdir(folder.c_str(), 0777) != 0) err = errno;
  if (IsFolder(folder)) return true;
  *error = Reason(folder, err != 0 && err != EEXIST ? err : ENOTDIR);
  return false;
}

std::string AbsolutePath(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) != nullptr) return buf;
  return path;
}
