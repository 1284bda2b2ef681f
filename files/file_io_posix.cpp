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

namespace xlsx {
namespace {

FileStamp StampOf(const struct stat& st) {
  FileStamp stamp;
  stamp.id.volume = static_cast<unsigned long long>(st.st_dev);
  stamp.id.index = static_cast<unsigned long long>(st.st_ino);
  stamp.size = static_cast<unsigned long long>(st.st_size);
  stamp.written = static_cast<long long>(st.st_mtim.tv_sec);
  stamp.written_ns = st.st_mtim.tv_nsec;
  return stamp;
}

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
  RememberRead(AbsolutePath(path), StampOf(st));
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

void RemoveUnfinishedSave() {
  for (int i = 0; i < kPendingSlots; ++i) {
    if (g_pending[i]) {
      unlink(g_pending_path[i]);
      g_pending[i] = 0;
    }
  }
}

namespace sys {

struct Save {
  // Through a symbolic link, the file it points to is saved: the new file
  // goes beside that one and takes its name, and the link stays a link.
  std::string target;
  struct stat st;
  std::string temp;
  int slot = -1;
  int fd = -1;
  // The hold on the new file outlives the close of fd (whose failure is a
  // failed write) on a second descriptor of the same open file.
  int held = -1;
  struct stat written;
};

bool LookBeforeSave(const std::string& path, std::shared_ptr<Save>* save, SaveLook* look, std::string* reason) {
  auto s = std::make_shared<Save>();
  s->target = AbsolutePath(path);
  struct stat& st = s->st;
  if (stat(s->target.c_str(), &st) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *reason = "it is " + KindName(st.st_mode);
    return false;
  }
  // Checked by the mode bits: root may write anything, but a file marked
  // read-only is the user saying "do not change this".
  if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) {
    *reason = "the file is read-only";
    return false;
  }
  if (access(s->target.c_str(), W_OK) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  look->key = s->target;
  look->stamp = StampOf(st);
  look->links = static_cast<unsigned long long>(st.st_nlink);
  *save = s;
  return true;
}

// The target is the file itself already; its owner, mode and extended
// attributes are read as they are given (CompleteSaveFile).
bool ReadWhatIsKept(Save*, const std::string&, std::string*) { return true; }

bool CreateSaveFile(Save* s, const std::string&, std::string* reason) {
  size_t slash = s->target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : s->target.substr(0, slash);
  std::string base = slash == std::string::npos ? s->target : s->target.substr(slash + 1);
  std::string tmpl = dir + "/." + base + ".cellsweep-XXXXXX";
  if (tmpl.size() >= sizeof g_pending_path[0]) {
    *reason = "the path is too long";
    return false;
  }
  const int slot = TakeSlot();
  if (slot < 0) {
    *reason = "too many saves at once";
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
    *reason = "no temporary file in its folder (" + std::string(std::strerror(errno)) + ")";
    return false;
  }
  // Held while it is written, to the rename: another run looking for the
  // temporary files of killed runs leaves it alone.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    unlink(tmpl.c_str());
    GiveBackSlot(slot);
    *reason = "its temporary file was taken by another run";
    return false;
  }
  s->temp = tmpl;
  s->slot = slot;
  s->fd = fd;
  return true;
}

bool WriteSaveFile(Save* s, const std::string&, const std::function<bool(ByteSink*, std::string*)>& write,
                   std::string* reason, bool* own) {
  FdSink sink(s->fd);
  std::string content_reason;
  if (write(&sink, &content_reason)) return true;
  // A failed write to the file is said as such; the content's own reason (a
  // cell that cannot be saved) as it stands.
  *own = sink.error() == 0 && !content_reason.empty();
  *reason = *own ? content_reason : std::strerror(sink.error() ? sink.error() : EIO);
  return false;
}

bool CompleteSaveFile(Save* s, const std::string&, std::string* reason) {
  if (!KeepMetadata(s->fd, s->target, s->st, reason)) return false;
  if (fsync(s->fd) != 0 || fstat(s->fd, &s->written) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  s->held = fcntl(s->fd, F_DUPFD_CLOEXEC, 0);
  if (s->held < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  const int fd = s->fd;
  s->fd = -1;
  if (close(fd) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  return true;
}

Outcome StampBeforePlacing(Save* s, const std::string&, FileStamp* stamp, std::string*) {
  struct stat now;
  if (stat(s->target.c_str(), &now) != 0) return Outcome::kFailed;
  *stamp = StampOf(now);
  return Outcome::kDone;
}

Outcome PutSaveInPlace(Save* s, const std::string&, std::string* reason) {
  if (rename(s->temp.c_str(), s->target.c_str()) == 0) return Outcome::kDone;
  *reason = std::strerror(errno);
  return Outcome::kFailed;
}

void EndSave(Save* s, bool placed) {
  if (s->fd >= 0) {
    close(s->fd);
    unlink(s->temp.c_str());
  } else {
    // Removed before its hold is let go.
    if (!placed) unlink(s->temp.c_str());
    close(s->held);
  }
  GiveBackSlot(s->slot);
}

bool SavedStamp(Save* s, FileStamp* stamp) {
  *stamp = StampOf(s->written);
  return true;
}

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
