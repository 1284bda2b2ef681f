#include <windows.h>

#include <cstring>
#include <set>
#include <vector>

#include "files/file_security_win32.h"
#include "files/wide_path.h"
#include "files/windows_names.h"
#include "files/file_io.h"
#include "files/file_system.h"
#include "text/encoding.h"

// Every path reaches the system through WidePath: wide, absolute and verbatim,
// so that no name is trimmed, taken for a device or cut to its code page.

namespace xlsx {
namespace {

std::string Failure(const std::string& path, DWORD code) { return path + ": " + SystemErrorWords(path, code); }
std::string LastError(const std::string& path) { return Failure(path, GetLastError()); }

FileStamp StampOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileStamp stamp;
  stamp.id.volume = info.dwVolumeSerialNumber;
  stamp.id.index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  stamp.size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp.written = static_cast<long long>((static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                         info.ftLastWriteTime.dwLowDateTime);
  return stamp;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// The temporary files of the saves in progress (several at once when
// workbooks are saved on several threads), for RemoveUnfinishedSave, which a
// console control handler calls on its own thread.
CRITICAL_SECTION* PendingLock() {
  static CRITICAL_SECTION lock;
  static const bool ready = (InitializeCriticalSection(&lock), true);
  (void)ready;
  return &lock;
}
std::set<std::wstring> g_pending;

void AddPending(const std::wstring& path) {
  EnterCriticalSection(PendingLock());
  g_pending.insert(path);
  LeaveCriticalSection(PendingLock());
}

void DropPending(const std::wstring& path) {
  EnterCriticalSection(PendingLock());
  g_pending.erase(path);
  LeaveCriticalSection(PendingLock());
}

// What the file at path is now; false with the system's error code when it
// cannot be opened with the given sharing.
bool InfoNow(const std::wstring& path, DWORD share, BY_HANDLE_FILE_INFORMATION* info, DWORD* error) {
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return false;
  }
  bool ok = GetFileInformationByHandle(h, info) != 0;
  *error = ok ? 0 : GetLastError();
  CloseHandle(h);
  return ok;
}

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A name Windows cannot hold (a file made on another system): said in words
// before any call takes the name apart.
std::string NameProblem(const std::string& path) {
  std::string problem = WindowsNameProblem(path);
  // In the window's texts a "?" also stands for a character of the name that
  // the ANSI code page has not (on a volume without short names to reach it by).
  if (!problem.empty() && !TextsAreUtf8() && problem.find("holds \"?\"") != std::string::npos) {
    problem += ", or it holds a character that " + TextEncodingName() + " cannot show";
  }
  return problem;
}

bool NameAllowed(const std::string& path, const std::string& doing, std::string* why) {
  const std::string problem = NameProblem(path);
  if (problem.empty()) return true;
  *why = doing + path + ": " + problem;
  return false;
}

// Opens a file on disk for reading; a folder, a device or a pipe under a
// file's name is no workbook, and reading it could wait for ever.
HANDLE OpenDiskFile(const std::string& path, std::string* why) {
  if (!NameAllowed(path, "cannot open ", why)) return INVALID_HANDLE_VALUE;
  const std::wstring wide = WidePath(path);
  DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    *why = path + " is not a workbook: it is a folder";
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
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

// The last name of a path (after its last '\').
std::wstring LastName(const std::wstring& path) {
  size_t cut = path.find_last_of(L'\\');
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// The file a save replaces, named as the file itself is named. The path may
// reach it through a symbolic link (a save over the link would make the link
// a plain file and leave its target as it was) or through a short 8.3 name (a
// save through it would rename the file to that name). The system's final
// path of the open file names the target by its long name; a lookup of the
// last name gives its long form. Each is taken only if it is the same file,
// as Wine's final path drops a last dot or space from a name.
std::wstring FileToSave(const std::wstring& given, const BY_HANDLE_FILE_INFORMATION& info) {
  std::vector<std::wstring> candidates;
  HANDLE h = CreateFileW(given.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    std::wstring final_path(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, &final_path[0], static_cast<DWORD>(final_path.size()), 0);
    if (n >= final_path.size()) {
      final_path.resize(n + 1);
      n = GetFinalPathNameByHandleW(h, &final_path[0], static_cast<DWORD>(final_path.size()), 0);
    }
    CloseHandle(h);
    if (n > 0 && n < final_path.size()) {
      final_path.resize(n);
      candidates.push_back(final_path);
    }
  }
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(given.c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    FindClose(search);
    const std::wstring long_name = found.cFileName;
    const std::wstring short_name = LastName(given);
    if (!long_name.empty() && long_name != short_name) {
      candidates.push_back(given.substr(0, given.size() - short_name.size()) + long_name);
    }
  }
  for (const std::wstring& candidate : candidates) {
    BY_HANDLE_FILE_INFORMATION other;
    DWORD error = 0;
    if (InfoNow(candidate, kShareAll, &other, &error) && SameFile(info, other)) return candidate;
  }
  return given;
}

// The attributes a saved workbook keeps of the file it replaces; the archive
// flag is set, as on any changed file.
const DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
DWORD KeptAttributes(DWORD original) { return (original & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE; }

DWORD AttributesOf(HANDLE h) {
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return INVALID_FILE_ATTRIBUTES;
  return basic.FileAttributes;
}

// Whether the file at h goes when its last handle closes. Set while the new
// file is written, so that a run ended in any way (a kill, a closed console)
// leaves nothing behind; cleared just before it is put in place.
bool RemoveOnClose(HANDLE h, bool remove) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

enum class Rename { kNoReplace, kReplace, kReplaceOpen };

// Renames the open file h to path (verbatim). kReplaceOpen asks Windows 10's
// newer call to replace a file that handles still have open, as POSIX does
// (Wine and older systems refuse it).
bool RenameByHandle(HANDLE h, const std::wstring& path, Rename how) {
  // The rename takes the system's own form of the path: "\??\" for "\\?\".
  const std::wstring name = path.compare(0, 4, L"\\\\?\\") == 0 ? L"\\??\\" + path.substr(4) : path;
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + (name.size() + 1) * sizeof(wchar_t), '\0');
  FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::copy(name.begin(), name.end(), rename->FileName);
  FILE_INFO_BY_HANDLE_CLASS kind = FileRenameInfo;
  if (how == Rename::kReplaceOpen) {
    // Its flags take the place of ReplaceIfExists (named here: the headers
    // name them only for builds aimed at Windows 10).
    kind = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);  // FileRenameInfoEx
    const DWORD flags = 0x1 | 0x2;                        // replace if it exists, POSIX semantics
    std::memcpy(buffer.data(), &flags, sizeof flags);
  } else {
    rename->ReplaceIfExists = how == Rename::kReplace ? TRUE : FALSE;
  }
  return SetFileInformationByHandle(h, kind, rename, static_cast<DWORD>(buffer.size())) != 0;
}

// Puts the new file (h) in the place of the workbook at target, which is the
// file info describes; false with the system's error code. In one rename
// where the system can. Wine and Windows before 10 replace no file that is
// open, even by the run's own hold on it, and even where every handle lets
// it be renamed: then the workbook is moved aside (to aside, a name no walk
// takes for a temporary file: were the run to end just there, the workbook
// would be found under it), the new file takes its name, and the old one
// goes when the last handle on it closes. Should the new file not take the
// name, the workbook is put back.
bool PutInPlace(HANDLE h, const std::wstring& target, const std::wstring& aside,
                const BY_HANDLE_FILE_INFORMATION& info, DWORD* error) {
  if (RenameByHandle(h, target, Rename::kReplaceOpen) || RenameByHandle(h, target, Rename::kReplace)) return true;
  *error = GetLastError();
  if (*error != ERROR_ACCESS_DENIED) return false;
  HANDLE old = CreateFileW(target.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (old == INVALID_HANDLE_VALUE) {
    *error = GetLastError();  // a program that opened it without letting it be renamed
    return false;
  }
  BY_HANDLE_FILE_INFORMATION now;
  if (!GetFileInformationByHandle(old, &now) || !SameFile(now, info)) {
    CloseHandle(old);
    *error = ERROR_FILE_INVALID;  // another file at its name by now: never moved aside
    return false;
  }
  if (!RenameByHandle(old, aside, Rename::kNoReplace)) {
    *error = GetLastError();
    CloseHandle(old);
    return false;
  }
  if (!RenameByHandle(h, target, Rename::kNoReplace)) {
    *error = GetLastError();
    RenameByHandle(old, target, Rename::kNoReplace);
    CloseHandle(old);
    return false;
  }
  RemoveOnClose(old, true);
  CloseHandle(old);
  return true;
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
  RememberRead(AbsolutePath(path), StampOf(info));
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

void RemoveUnfinishedSave() {
  EnterCriticalSection(PendingLock());
  for (const std::wstring& path : g_pending) DeleteFileW(path.c_str());
  g_pending.clear();
  LeaveCriticalSection(PendingLock());
}

namespace sys {

struct Save {
  std::wstring given;
  BY_HANDLE_FILE_INFORMATION info;
  std::wstring target;
  std::vector<char> security;
  std::wstring dir, name, suffix, tmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  bool marked = false;
  DWORD attributes = 0;
};

bool LookBeforeSave(const std::string& path, std::shared_ptr<Save>* save, SaveLook* look, std::string* reason) {
  *reason = NameProblem(path);
  if (!reason->empty()) return false;
  auto s = std::make_shared<Save>();
  s->given = WidePath(path);
  // Another program holding the file open against writing would make the
  // replacement fail; find out before writing anything. The run's own hold
  // on the workbook shares everything, and so does this look.
  HANDLE probe = CreateFileW(s->given.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    DWORD attrs = GetFileAttributesW(s->given.c_str());
    *reason = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) ? "the file is read-only"
                                                                                     : SystemErrorWords(path, error);
    return false;
  }
  bool have_info = GetFileInformationByHandle(probe, &s->info) != 0;
  CloseHandle(probe);
  if (!have_info) {
    *reason = SystemErrorWords(path, GetLastError());
    return false;
  }
  if (s->info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
    *reason = "the file is read-only";
    return false;
  }
  look->key = AbsolutePath(path);
  look->stamp = StampOf(s->info);
  look->links = s->info.nNumberOfLinks;
  *save = s;
  return true;
}

bool ReadWhatIsKept(Save* s, const std::string& path, std::string* reason) {
  s->target = FileToSave(s->given, s->info);
  if (!SecurityOfPath(s->target, &s->security)) {
    *reason = "its security cannot be read (" + SystemErrorWords(path, GetLastError()) + ")";
    return false;
  }
  return true;
}

bool CreateSaveFile(Save* s, const std::string& path, std::string* reason) {
  // ".NAME.cellsweep-XXXXXX" beside the file, a name the walk knows to skip.
  s->name = LastName(s->target);
  s->dir = s->target.substr(0, s->target.size() - s->name.size());
  static const wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned long long seed = GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
                            (static_cast<unsigned long long>(GetCurrentThreadId()) << 16);
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD create_error = 0;
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
    s->suffix.clear();
    for (int i = 0; i < 6; ++i) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      s->suffix += kLetters[(seed >> 33) % 62];
    }
    s->tmp = s->dir + L"." + s->name + L".cellsweep-" + s->suffix;
    // Owner and access list are given from this handle; deletion is shared,
    // so that an interrupted run can remove the file while it is open.
    const DWORD access_needed = GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE | READ_CONTROL | WRITE_DAC;
    for (DWORD access : {access_needed | WRITE_OWNER, access_needed}) {
      h = CreateFileW(s->tmp.c_str(), access, FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      create_error = GetLastError();
      if (h != INVALID_HANDLE_VALUE || create_error != ERROR_ACCESS_DENIED) break;
    }
    if (h == INVALID_HANDLE_VALUE && create_error != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) {
    *reason = "no temporary file in its folder (" + SystemErrorWords(path, create_error) + ")";
    return false;
  }
  s->h = h;
  AddPending(s->tmp);
  s->marked = RemoveOnClose(h, true);
  return true;
}

bool WriteSaveFile(Save* s, const std::string& path, const std::function<bool(ByteSink*, std::string*)>& write,
                   std::string* reason, bool* own) {
  HandleSink sink(s->h);
  std::string content_reason;
  if (write(&sink, &content_reason)) return true;
  const DWORD error = GetLastError();
  *own = !sink.failed() && !content_reason.empty();
  *reason = *own ? content_reason : SystemErrorWords(path, error);
  return false;
}

bool CompleteSaveFile(Save* s, const std::string& path, std::string* reason) {
  if (!FlushFileBuffers(s->h)) {
    *reason = SystemErrorWords(path, GetLastError());
    return false;
  }
  // The workbook's attributes, creation time and security, checked on the new
  // file before it takes the workbook's place.
  s->attributes = KeptAttributes(s->info.dwFileAttributes);
  FILE_BASIC_INFO basic = {};
  basic.CreationTime.LowPart = s->info.ftCreationTime.dwLowDateTime;
  basic.CreationTime.HighPart = static_cast<LONG>(s->info.ftCreationTime.dwHighDateTime);
  basic.FileAttributes = s->attributes;
  if (!SetFileInformationByHandle(s->h, FileBasicInfo, &basic, sizeof basic) || AttributesOf(s->h) != s->attributes) {
    *reason = "its attributes (hidden, system) cannot be kept";
    return false;
  }
  return KeepSecurity(s->h, s->security, reason);
}

Outcome StampBeforePlacing(Save* s, const std::string& path, FileStamp* stamp, std::string* reason) {
  BY_HANDLE_FILE_INFORMATION now;
  DWORD error = 0;
  if (!InfoNow(s->target, kShareAll, &now, &error)) {
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) return Outcome::kFailed;
    *reason = SystemErrorWords(path, error);
    return Outcome::kBusy;
  }
  *stamp = StampOf(now);
  return Outcome::kDone;
}

Outcome PutSaveInPlace(Save* s, const std::string& path, std::string* reason) {
  // Never put in place a file still marked to go when it is closed.
  if (s->marked && !RemoveOnClose(s->h, false)) {
    *reason = SystemErrorWords(path, GetLastError());
    return Outcome::kFailed;
  }
  DWORD error = 0;
  // The aside name is one the walk knows (IsAsideSaveName): a run killed
  // between the two renames has its workbook put back by the next walk.
  if (PutInPlace(s->h, s->target, s->dir + L"." + s->name + L".cellsweep-replaced-" + s->suffix, s->info, &error)) {
    return Outcome::kDone;
  }
  if (error == ERROR_FILE_INVALID) return Outcome::kBusy;
  // A program that opened the workbook without letting others replace it.
  if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) error = ERROR_SHARING_VIOLATION;
  *reason = SystemErrorWords(path, error);
  return Outcome::kFailed;
}

void EndSave(Save* s, bool placed) {
  if (!placed) {
    // Closing the handle removes the file; removed by name as well where the
    // system kept no such mark.
    RemoveOnClose(s->h, true);
    CloseHandle(s->h);
    DeleteFileW(s->tmp.c_str());
    DropPending(s->tmp);
    return;
  }
  CloseHandle(s->h);
  DropPending(s->tmp);
  // The name the file now has may carry its own attributes (Wine hides a name
  // that begins with a dot, and shows one that does not): the workbook's are
  // given again where they did not follow the rename.
  DWORD after = GetFileAttributesW(s->target.c_str());
  if (after != INVALID_FILE_ATTRIBUTES && (after & kKeptAttributes) != (s->attributes & kKeptAttributes)) {
    SetFileAttributesW(s->target.c_str(), s->attributes);
  }
}

bool SavedStamp(Save* s, FileStamp* stamp) {
  BY_HANDLE_FILE_INFORMATION now;
  DWORD error = 0;
  if (!InfoNow(s->target, kShareAll, &now, &error)) return false;
  *stamp = StampOf(now);
  return true;
}

Outcome CreateNewFile(const std::string& path, Handle* h, std::string* why) {
  // Shared for deletion only: held against every other open, and an
  // interrupted run removes it while the handle is still open.
  const std::wstring wide = WidePath(path);
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE | GENERIC_READ, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return Outcome::kBusy;
    *why = Failure(path, code);
    return Outcome::kFailed;
  }
  AddPending(wide);
  *h = reinterpret_cast<Handle>(file);
  return Outcome::kDone;
}

void ForgetUnfinished(const std::string& path) { DropPending(WidePath(path)); }

}  // namespace sys

std::string AbsolutePath(const std::string& path) {
  // From the wide form, so that a last dot or space is kept, not trimmed.
  const std::wstring wide = WidePath(path);
  if (wide.empty() || wide.compare(0, 4, L"\\\\?\\") != 0) return path;
  return PlainPath(wide);
}

}  // namespace xlsx
