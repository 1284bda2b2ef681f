#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "files/file_io.h"
#include "files/file_system.h"
#include "files/read_stamps.h"

namespace xlsx {
namespace {

// What a read saw of a file: a save checks that the file is still this one.
struct Stamp {
  dev_t dev;
  ino_t ino;
  off_t size;
  long long mtime_sec;
  long mtime_nsec;
};

Stamp StampOf(const struct stat& st) {
  return Stamp{st.st_dev, st.st_ino, st.st_size, static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

bool SameStamp(const Stamp& a, const Stamp& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime_sec == b.mtime_sec &&
         a.mtime_nsec == b.mtime_nsec;
}

// What was read of each workbook file.
ReadStamps<Stamp> g_read;

std::string KindName(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a folder";
  return "not a plain file";
}

std::string NotAWorkbook(const std::string& path, mode_t mode) {
  return path + " is not a workbook: it is " + KindName(mode);
}

// The temporary files of the saves in progress, one slot a save (workbooks
// are saved on several threads at once), for RemoveUnfinishedSave. Fixed
// buffers: a signal handler may read them, and may not allocate. A slot is
// taken under the lock, never in a signal handler.
constexpr int kPendingSlots = 256;
char g_pending_path[kPendingSlots][PATH_MAX + 64];
volatile sig_atomic_t g_pending[kPendingSlots];
bool g_slot_taken[kPendingSlots];
std::mutex g_slots_lock;

int TakeSlot() {
  std::lock_guard<std::mutex> lock(g_slots_lock);
  for (int i = 0; i < kPendingSlots; ++i) {
    if (!g_slot_taken[i]) {
      g_slot_taken[i] = true;
      return i;
    }
  }
  return -1;
}

// The save is over: its temporary file is gone or in the workbook's place.
void GiveBackSlot(int slot) {
  g_pending[slot] = 0;
  std::lock_guard<std::mutex> lock(g_slots_lock);
  g_slot_taken[slot] = false;
}

// Signals that end the run are held while the temporary file is created and
// registered, so that none can come between the two and leave it behind.
class HoldEndSignals {
 public:
  HoldEndSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~HoldEndSignals() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  HoldEndSignals(const HoldEndSignals&) = delete;
  HoldEndSignals& operator=(const HoldEndSignals&) = delete;

 private:
  sigset_t saved_;
};

// Gives the new file (fd) the owner, group, mode and extended attributes
// (ACLs among them: system.posix_acl_access) of the file at path, st.
bool KeepMetadata(int fd, const std::string& path, const struct stat& st, std::string* why) {
  struct stat now;
  if (fstat(fd, &now) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) && fchown(fd, st.st_uid, st.st_gid) != 0) {
    *why = "its owner and group cannot be kept (" + std::string(std::strerror(errno)) + ")";
    return false;
  }
  // After the owner: a change of owner clears the set-id bits.
  if (fchmod(fd, st.st_mode & 07777) != 0) {
    *why = "its permissions cannot be kept (" + std::string(std::strerror(errno)) + ")";
    return false;
  }
  ssize_t size = listxattr(path.c_str(), nullptr, 0);
  if (size < 0) {
    if (errno == ENOTSUP) return true;  // a file system without them
    *why = "its extended attributes cannot be read (" + std::string(std::strerror(errno)) + ")";
    return false;
  }
  std::vector<char> names(static_cast<size_t>(size) + 1, '\0');
  size = listxattr(path.c_str(), names.data(), names.size() - 1);
  if (size < 0) {
    *why = "its extended attributes cannot be read (" + std::string(std::strerror(errno)) + ")";
    return false;
  }
  for (size_t at = 0; at < static_cast<size_t>(size);) {
    const std::string name = &names[at];
    at += name.size() + 1;
    if (name.empty()) continue;
    ssize_t n = getxattr(path.c_str(), name.c_str(), nullptr, 0);
    std::vector<char> value(n > 0 ? static_cast<size_t>(n) : 1);
    if (n >= 0) n = getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (n < 0) {
      *why = "its extended attribute " + name + " cannot be read (" + std::strerror(errno) + ")";
      return false;
    }
    if (fsetxattr(fd, name.c_str(), value.data(), static_cast<size_t>(n), 0) != 0) {
      const int err = errno;
      // One the system gives every new file here (a security label) may not
      // be ours to set, and needs no setting when it already matches.
      std::vector<char> now(value.size() + 1);
      ssize_t have = fgetxattr(fd, name.c_str(), now.data(), now.size());
      if (have != n || std::memcmp(now.data(), value.data(), static_cast<size_t>(n)) != 0) {
        *why = "its extended attribute " + name + " cannot be kept (" + std::strerror(err) + ")";
        return false;
      }
    }
  }
  return true;
}

// Opens a plain file for reading; anything else (a pipe, a device, a folder)
// is refused without waiting on it. The kind is checked first, and again on
// what was opened: a pipe put in the file's place between the listing and now
// must not keep the run waiting for a writer. -1 with the reason on failure.
int OpenPlainFile(const std::string& path, struct stat* st, std::string* why) {
  if (stat(path.c_str(), st) != 0) {
    *why = "cannot open " + path + ": " + std::strerror(errno);
    return -1;
  }
  if (!S_ISREG(st->st_mode)) {
    *why = NotAWorkbook(path, st->st_mode);
    return -1;
  }
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *why = "cannot open " + path + ": " + std::strerror(errno);
    return -1;
  }
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(fd);
    *why = NotAWorkbook(path, st->st_mode);
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

bool ReadFileHead(const std::string& path, size_t n, std::string* head, std::string* why) {
  struct stat st;
  int fd = OpenPlainFile(path, &st, why);
  if (fd < 0) return false;
  head->assign(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, &(*head)[got], n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  head->resize(got);
  return true;
}

bool ReadWholeFile(const std::string& path, size_t max_size, std::string* data, std::string* why) {
  struct stat st;
  int fd = OpenPlainFile(path, &st, why);
  if (fd < 0) return false;
  if (static_cast<unsigned long long>(st.st_size) > max_size) {
    close(fd);
    *why = path + " is too large for the built-in engine";
    return false;
  }
  data->assign(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < data->size()) {
    ssize_t n = read(fd, &(*data)[got], data->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      *why = "cannot read " + path;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  close(fd);
  g_read.Remember(AbsolutePath(path), StampOf(st));
  return true;
}

namespace {

class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  bool Write(const char* data, size_t size) override {
    while (size > 0) {
      ssize_t n = write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Failed();
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  int error() const { return error_; }
  bool WriteAt(uint64_t at, const char* data, size_t size) override {
    while (size > 0) {
      ssize_t n = pwrite(fd_, data, size, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Failed();
      data += n;
      at += static_cast<uint64_t>(n);
      size -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  bool Failed() {
    error_ = errno ? errno : EIO;
    return false;
  }
  int fd_;
  int error_ = 0;
};

}  // namespace

bool SaveOverFileWith(const std::string& path, const std::function<bool(ByteSink*, std::string*)>& write,
                      std::string* why) {
  const std::string cannot = "cannot save " + path + ": ";
  // Through a symbolic link, the file it points to is saved: the new file
  // goes beside that one and takes its name, and the link stays a link.
  const std::string target = AbsolutePath(path);
  struct stat st;
  if (stat(target.c_str(), &st) != 0) {
    *why = cannot + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = cannot + "it is " + KindName(st.st_mode);
    return false;
  }
  // Checked by the mode bits: root may write anything, but a file marked
  // read-only is the user saying "do not change this".
  if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) {
    *why = cannot + "the file is read-only";
    return false;
  }
  if (access(target.c_str(), W_OK) != 0) {
    *why = cannot + std::strerror(errno);
    return false;
  }
  // A save by rename gives the path a new file: the other names of the old
  // one would keep the old content.
  if (st.st_nlink > 1) {
    *why = cannot + "the file has " + std::to_string(static_cast<unsigned long long>(st.st_nlink)) +
           " hard links, which a save would split";
    return false;
  }
  const std::string& key = target;
  Stamp read_stamp{};
  const bool known = g_read.Recall(key, &read_stamp);
  const std::string changed = cannot + "the file was changed by another program during the run";
  if (known && !SameStamp(read_stamp, StampOf(st))) {
    *why = changed;
    return false;
  }

  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string tmpl = dir + "/." + base + ".cellsweep-XXXXXX";
  if (tmpl.size() >= sizeof g_pending_path[0]) {
    *why = cannot + "the path is too long";
    return false;
  }
  const int slot = TakeSlot();
  if (slot < 0) {
    *why = cannot + "too many saves at once";
    return false;
  }
  int fd;
  {
    // The name is made in the slot itself, registered before the file
    // exists: a signal on another thread meanwhile at worst removes a name
    // that is not there yet.
    HoldEndSignals hold;
    std::memcpy(g_pending_path[slot], tmpl.c_str(), tmpl.size() + 1);
    g_pending[slot] = 1;
    fd = mkstemp(g_pending_path[slot]);
    tmpl = g_pending_path[slot];
  }
  if (fd < 0) {
    GiveBackSlot(slot);
    *why = cannot + "no temporary file in its folder (" + std::strerror(errno) + ")";
    return false;
  }
  auto give_up = [&](const std::string& message) {
    close(fd);
    unlink(tmpl.c_str());
    GiveBackSlot(slot);
    *why = message;
    return false;
  };
  auto fail = [&](const std::string& reason) { return give_up(cannot + reason); };
  // Held while it is written, to the rename: another run looking for the
  // temporary files of killed runs leaves it alone.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail("its temporary file was taken by another run");
  std::string reason;
  {
    FdSink sink(fd);
    if (!write(&sink, &reason)) {
      // A failed write to the file is said as such; the content's own
      // reason (a cell that cannot be saved) as it stands.
      if (sink.error() != 0 || reason.empty()) return fail(std::strerror(sink.error() ? sink.error() : EIO));
      return give_up(reason);
    }
  }
  if (!KeepMetadata(fd, target, st, &reason)) return fail(reason);
  if (fsync(fd) != 0) return fail(std::strerror(errno));
  struct stat written;
  if (fstat(fd, &written) != 0) return fail(std::strerror(errno));
  // The hold outlives the close (whose failure is a failed write) on a
  // second descriptor of the same open file.
  const int held = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (held < 0) return fail(std::strerror(errno));
  int fd_copy = fd;
  fd = -1;
  auto end = [&](const std::string& message) {
    unlink(tmpl.c_str());
    close(held);
    GiveBackSlot(slot);
    *why = message;
    return false;
  };
  if (close(fd_copy) != 0) return end(cannot + std::strerror(errno));
  // Last look before the replacement: another program may have saved the
  // workbook while this one was being written.
  struct stat now;
  if (stat(target.c_str(), &now) != 0 || (known && !SameStamp(read_stamp, StampOf(now))) ||
      (!known && !SameStamp(StampOf(st), StampOf(now)))) {
    return end(changed);
  }
  if (rename(tmpl.c_str(), target.c_str()) != 0) return end(cannot + std::strerror(errno));
  close(held);
  GiveBackSlot(slot);
  // The saved file is what a later save of the same workbook starts from.
  g_read.Remember(key, StampOf(written));
  return true;
}

void RemoveUnfinishedSave() {
  for (int i = 0; i < kPendingSlots; ++i) {
    if (g_pending[i]) {
      unlink(g_pending_path[i]);
      g_pending[i] = 0;
    }
  }
}

namespace sys {

Outcome CreateNewFile(const std::string& path, Handle* h, std::string* why) {
  if (path.size() >= sizeof g_pending_path[0]) {
    *why = path + ": the path is too long";
    return Outcome::kFailed;
  }
  const int slot = TakeSlot();
  if (slot < 0) {
    *why = "too many files written at once";
    return Outcome::kFailed;
  }
  int fd;
  {
    // Made and registered with the run's end held off, as a save's file is.
    HoldEndSignals hold;
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      std::memcpy(g_pending_path[slot], path.c_str(), path.size() + 1);
      g_pending[slot] = 1;
    }
  }
  if (fd < 0) {
    const int err = errno;
    GiveBackSlot(slot);
    if (err == EEXIST) return Outcome::kBusy;
    *why = path + ": " + std::strerror(err);
    return Outcome::kFailed;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Another run took it for a leftover in the instant before: it is theirs
    // to remove; another name is tried.
    close(fd);
    GiveBackSlot(slot);
    return Outcome::kBusy;
  }
  *h = fd;
  return Outcome::kDone;
}

void ForgetUnfinished(const std::string& path) {
  int slot = -1;
  {
    std::lock_guard<std::mutex> lock(g_slots_lock);
    for (int i = 0; i < kPendingSlots && slot < 0; ++i) {
      if (g_slot_taken[i] && g_pending[i] && path == g_pending_path[i]) slot = i;
    }
  }
  if (slot >= 0) GiveBackSlot(slot);
}

}  // namespace sys

std::string AbsolutePath(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf)) return buf;
  return path;
}

}  // namespace xlsx
