#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/file_system.h"

namespace xlsx {
namespace sys {
namespace {

int Fd(Handle h) { return static_cast<int>(h); }

std::string Reason(const std::string& path, int err) { return path + ": " + std::strerror(err); }

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.volume = static_cast<unsigned long long>(st.st_dev);
  id.index = static_cast<unsigned long long>(st.st_ino);
  return id;
}

}  // namespace

Outcome OpenToHold(const std::string& path, bool follow_link, bool, Handle* h, std::string* why) {
  // Only a plain file is opened: opening a device may do something. Checked
  // again on what was opened, and opened without waiting: a pipe put under
  // the name meanwhile must not keep the run waiting for a writer.
  struct stat st;
  if ((follow_link ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) {
    *why = Reason(path, errno);
    return Outcome::kFailed;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = path + ": not a plain file";
    return Outcome::kFailed;
  }
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  int fd = open(path.c_str(), flags);
  if (fd < 0) {
    *why = Reason(path, errno);
    return Outcome::kFailed;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *why = path + ": not a plain file";
    return Outcome::kFailed;
  }
  *h = fd;
  return Outcome::kDone;
}

Outcome TryHold(Handle h, std::string* why) {
  // flock belongs to the open file: two opens of one file, in one process or
  // two, shut each other out.
  while (flock(Fd(h), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Outcome::kBusy;
    *why = std::string("the file cannot be held: ") + std::strerror(errno);
    return Outcome::kFailed;
  }
  return Outcome::kDone;
}

void CloseFile(Handle h) {
  if (h != kNoHandle) close(Fd(h));
}

bool IdentityOfHandle(Handle h, FileIdentity* id) {
  struct stat st;
  if (fstat(Fd(h), &st) != 0) return false;
  *id = IdentityOf(st);
  return true;
}

bool IdentityOfPath(const std::string& path, bool follow_link, FileIdentity* id, std::string* why) {
  struct stat st;
  if ((follow_link ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) {
    *why = Reason(path, errno);
    return false;
  }
  *id = IdentityOf(st);
  return true;
}

bool RemoveHeldFile(Handle h, const std::string& path, std::string* why) {
  FileIdentity held, named;
  std::string reason;
  if (!IdentityOfHandle(h, &held) || !IdentityOfPath(path, false, &named, &reason) || held != named) {
    *why = reason.empty() ? path + ": no longer the file looked at" : reason;
    return false;
  }
  if (unlink(path.c_str()) != 0) {
    *why = Reason(path, errno);
    return false;
  }
  return true;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsSeparator(char c) { return c == '/'; }

Handle OpenToRead(const std::string& path, std::string* why) {
  int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) *why = Reason(path, errno);
  return fd < 0 ? kNoHandle : fd;
}

long long ReadSome(Handle h, char* buf, size_t size, std::string* why) {
  for (;;) {
    ssize_t n = read(Fd(h), buf, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    *why = std::string("cannot read: ") + std::strerror(errno);
    return -1;
  }
}

bool WriteAll(Handle h, const char* data, size_t size, std::string* why) {
  while (size > 0) {
    ssize_t n = write(Fd(h), data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = std::string("cannot write: ") + std::strerror(n < 0 ? errno : EIO);
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool KeepStampsOf(Handle from, Handle to, std::string* why) {
  struct stat st;
  if (fstat(Fd(from), &st) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (fchmod(Fd(to), st.st_mode & 0777) != 0 || futimens(Fd(to), times) != 0) {
    *why = std::string("cannot keep its permissions and time: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool SyncFile(Handle h, std::string* why) {
  if (fsync(Fd(h)) == 0) return true;
  *why = std::string("cannot write it through to the disk: ") + std::strerror(errno);
  return false;
}

bool RenameOver(const std::string& from, const std::string& to, std::string* why) {
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  *why = Reason(to, errno);
  return false;
}

Outcome RenameIfFree(const std::string& from, const std::string& to, std::string* why) {
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Outcome::kDone;
  if (errno == EEXIST) return Outcome::kBusy;
  if (errno != EINVAL && errno != ENOSYS) {
    *why = Reason(to, errno);
    return Outcome::kFailed;
  }
#endif
  // A second name made only where none is, then the first one let go.
  if (link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return Outcome::kBusy;
    *why = Reason(to, errno);
    return Outcome::kFailed;
  }
  unlink(from.c_str());
  return Outcome::kDone;
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

}  // namespace sys
}  // namespace xlsx
