#include <errno.h>
#include <fcntl.h>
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
void RemoveFile(const std::string& path) { std::remove(path.c_str()); }

bool ReplaceWithFile(const std::string& temp, const std::string& target, std::string* error) {
  if (rename(temp.c_str(), target.c_str()) == 0) return true;
  *error = Reason(target, errno);
  return false;
}

CopyResult CopyToNewFile(const std::string& from, const std::string& to, std::string* error) {
  int in = open(from.c_str(), O_RDONLY);
  if (in < 0) {
    *error = Reason(from, errno);
    return CopyResult::kFailed;
  }
  struct stat st {};
  fstat(in, &st);
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, st.st_mode & 0777);
  if (out < 0) {
    int err = errno;
    close(in);
    if (err == EEXIST) return CopyResult::kExists;
    *error = Reason(to, err);
    return CopyResult::kFailed;
  }
  char buf[1 << 16];
  bool ok = true;
  int err = 0;
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      err = errno;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        err = errno;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  if (ok) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
    if (fsync(out) != 0) {
      ok = false;
      err = errno;
    }
  }
  if (close(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  close(in);
  if (!ok) {
    // A half copy is no backup.
    unlink(to.c_str());
    *error = Reason(to, err);
    return CopyResult::kFailed;
  }
  return CopyResult::kCopied;
}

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
