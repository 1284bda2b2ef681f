#include <windows.h>

#include <set>

#include "spreadsheet/xlsx/file_io.h"
#include "spreadsheet/xlsx/file_system.h"
#include "spreadsheet/xlsx/read_stamps.h"
#include "text/encoding.h"

namespace xlsx {
namespace {

std::string LastError(const std::string& path) {
  DWORD e = GetLastError();
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return path + ": the file does not exist";
    case ERROR_ACCESS_DENIED: return path + ": access denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return path + ": the file is locked by another program";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return path + ": the disk is full";
    case ERROR_FILENAME_EXCED_RANGE: return path + ": the path is too long";
    default: return path + ": system error " + std::to_string(e);
  }
}

// What a read saw of a file: a save checks that the file is still this one.
struct Stamp {
  DWORD volume;
  DWORD index_high;
  DWORD index_low;
  DWORD size_high;
  DWORD size_low;
  FILETIME written;
};

Stamp StampOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return Stamp{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow,
               info.nFileSizeHigh,        info.nFileSizeLow,   info.ftLastWriteTime};
}

bool SameStamp(const Stamp& a, const Stamp& b) {
  return a.volume == b.volume && a.index_high == b.index_high && a.index_low == b.index_low &&
         a.size_high == b.size_high && a.size_low == b.size_low &&
         CompareFileTime(&a.written, &b.written) == 0;
}

// What was read of each workbook file.
ReadStamps<Stamp> g_read;

// The temporary files of the saves in progress (several at once when
// workbooks are saved on several threads), for RemoveUnfinishedSave, which a
// console control handler calls on its own thread.
CRITICAL_SECTION* PendingLock() {
  static CRITICAL_SECTION lock;
  static const bool ready = (InitializeCriticalSection(&lock), true);
  (void)ready;
  return &lock;
}
std::set<std::string> g_pending;

void AddPending(const std::string& path) {
  EnterCriticalSection(PendingLock());
  g_pending.insert(path);
  LeaveCriticalSection(PendingLock());
}

void DropPending(const std::string& path) {
  EnterCriticalSection(PendingLock());
  g_pending.erase(path);
  LeaveCriticalSection(PendingLock());
}

// The stamp of the file at path now; false when it cannot be opened.
bool StampNow(const std::string& path, DWORD share, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileInformationByHandle(h, info) != 0;
  CloseHandle(h);
  return ok;
}

// Opens a file on disk for reading; a folder, a device or a pipe under a
// file's name is no workbook, and reading it could wait for ever.
HANDLE OpenDiskFile(const std::string& path, std::string* why) {
  DWORD attrs = GetFileAttributesA(path.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    *why = path + " is not a workbook: it is a folder";
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *why = "cannot open " + LastError(path);
    return INVALID_HANDLE_VALUE;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    *why = path + " is not a workbook: it is a device or a pipe";
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

}  // namespace

bool ReadFileHead(const std::string& path, size_t n, std::string* head, std::string* why) {
  HANDLE h = OpenDiskFile(path, why);
  if (h == INVALID_HANDLE_VALUE) return false;
  head->assign(n, '\0');
  DWORD got = 0;
  if (!ReadFile(h, &(*head)[0], static_cast<DWORD>(n), &got, nullptr)) got = 0;
  CloseHandle(h);
  head->resize(got);
  return true;
}

bool ReadWholeFile(const std::string& path, size_t max_size, std::string* data, std::string* why) {
  HANDLE h = OpenDiskFile(path, why);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    CloseHandle(h);
    *why = "cannot read " + LastError(path);
    return false;
  }
  unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > max_size) {
    CloseHandle(h);
    *why = path + " is too large for the built-in engine";
    return false;
  }
  data->assign(static_cast<size_t>(size), '\0');
  size_t got = 0;
  while (got < data->size()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(data->size() - got > 0x10000000 ? 0x10000000 : data->size() - got);
    if (!ReadFile(h, &(*data)[got], want, &n, nullptr) || n == 0) {
      CloseHandle(h);
      *why = "cannot read " + LastError(path);
      return false;
    }
    got += n;
  }
  CloseHandle(h);
  g_read.Remember(AbsolutePath(path), StampOf(info));
  return true;
}

namespace {

class HandleSink : public ByteSink {
 public:
  explicit HandleSink(HANDLE h) : h_(h) {}
  bool Write(const char* data, size_t size) override {
    while (size > 0) {
      DWORD n = 0;
      DWORD want = static_cast<DWORD>(size > 0x10000000 ? 0x10000000 : size);
      if (!WriteFile(h_, data, want, &n, nullptr) || n == 0) return failed_ = true, false;
      data += n;
      size -= n;
    }
    return true;
  }
  // Goes back to at, writes, and returns to the end for the writes after.
  bool WriteAt(uint64_t at, const char* data, size_t size) override {
    LARGE_INTEGER to, zero;
    to.QuadPart = static_cast<LONGLONG>(at);
    zero.QuadPart = 0;
    if (!SetFilePointerEx(h_, to, nullptr, FILE_BEGIN)) return failed_ = true, false;
    bool ok = Write(data, size);
    if (!SetFilePointerEx(h_, zero, nullptr, FILE_END)) return failed_ = true, false;
    return ok;
  }
  bool failed() const { return failed_; }

 private:
  HANDLE h_;
  bool failed_ = false;
};

}  // namespace

bool SaveOverFileWith(const std::string& path, const std::function<bool(ByteSink*, std::string*)>& write,
                      std::string* why) {
  const std::string cannot = "cannot save ";
  DWORD attrs = GetFileAttributesA(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    *why = cannot + LastError(path);
    return false;
  }
  if (attrs & FILE_ATTRIBUTE_READONLY) {
    *why = cannot + path + ": the file is read-only";
    return false;
  }
  // Another program holding the file open would make the replacement fail;
  // find out before writing anything. The run's own hold on the workbook
  // shares everything, and so does this look.
  HANDLE probe = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    *why = cannot + LastError(path);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  bool have_info = GetFileInformationByHandle(probe, &info) != 0;
  CloseHandle(probe);
  if (!have_info) {
    *why = cannot + LastError(path);
    return false;
  }
  if (info.nNumberOfLinks > 1) {
    *why = cannot + path + ": the file has " + std::to_string(info.nNumberOfLinks) +
           " hard links, which a save would split";
    return false;
  }
  const std::string key = AbsolutePath(path);
  Stamp expected = StampOf(info);
  g_read.Recall(key, &expected);
  const std::string changed = cannot + path + ": the file was changed by another program during the run";
  if (!SameStamp(expected, StampOf(info))) {
    *why = changed;
    return false;
  }

  // ".NAME.cellsweep-XXXXXX" beside the workbook, a name the walk knows to skip.
  std::string dir = path;
  size_t cut = dir.find_last_of("\\/");
  std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
  dir = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned long long seed = GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
                           (static_cast<unsigned long long>(GetCurrentThreadId()) << 16);
  std::string tmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
    std::string suffix;
    for (int i = 0; i < 6; ++i) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      suffix += kLetters[(seed >> 33) % 62];
    }
    tmp = dir + "." + base + ".cellsweep-" + suffix;
    // Deletion shared: an interrupted run removes the file while this
    // handle is still open.
    h = CreateFileA(tmp.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) {
    *why = cannot + path + ": no temporary file in its folder (" + LastError(tmp) + ")";
    return false;
  }
  AddPending(tmp);
  bool ok = true;
  std::string own_reason;  // the content's own, said as it stands
  {
    HandleSink sink(h);
    if (!write(&sink, &own_reason)) {
      ok = false;
      if (sink.failed() || own_reason.empty()) own_reason.clear();
    }
  }
  if (ok && !FlushFileBuffers(h)) ok = false;
  std::string err = ok ? "" : LastError(path);
  CloseHandle(h);
  // Last look before the replacement: another program may have saved the
  // workbook while this one was being written.
  BY_HANDLE_FILE_INFORMATION now;
  if (ok && (!StampNow(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &now) ||
             !SameStamp(expected, StampOf(now)))) {
    ok = false;
    err = path + ": the file was changed by another program during the run";
  }
  // The system's replace call keeps the workbook's attributes, security and
  // creation time: only the content is new.
  if (ok && !ReplaceFileW(AnsiToWide(path).c_str(), AnsiToWide(tmp).c_str(), nullptr,
                          REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    ok = false;
    err = LastError(path);
  }
  if (!ok) {
    DeleteFileA(tmp.c_str());
    DropPending(tmp);
    *why = own_reason.empty() ? cannot + err : own_reason;
    return false;
  }
  DropPending(tmp);
  if (StampNow(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &now)) g_read.Remember(key, StampOf(now));
  return true;
}

void RemoveUnfinishedSave() {
  EnterCriticalSection(PendingLock());
  for (const std::string& path : g_pending) DeleteFileA(path.c_str());
  g_pending.clear();
  LeaveCriticalSection(PendingLock());
}

namespace sys {

Outcome CreateNewFile(const std::string& path, Handle* h, std::string* why) {
  // Shared for deletion only: held against every other open, and an
  // interrupted run removes it while the handle is still open.
  HANDLE file = CreateFileW(AnsiToWide(path).c_str(), GENERIC_WRITE | GENERIC_READ, FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return Outcome::kBusy;
    *why = LastError(path);
    return Outcome::kFailed;
  }
  AddPending(path);
  *h = reinterpret_cast<Handle>(file);
  return Outcome::kDone;
}

void ForgetUnfinished(const std::string& path) { DropPending(path); }

}  // namespace sys

std::string AbsolutePath(const std::string& path) {
  char buf[MAX_PATH * 2];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof buf, buf, nullptr);
  if (n == 0 || n >= sizeof buf) return path;
  return std::string(buf, n);
}

}  // namespace xlsx
