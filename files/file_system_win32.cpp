#include <windows.h>

#include "files/wide_path.h"
#include "files/file_system.h"

namespace xlsx {
namespace sys {
namespace {

HANDLE Native(Handle h) { return reinterpret_cast<HANDLE>(h); }
Handle Ours(HANDLE h) { return reinterpret_cast<Handle>(h); }

// The one way a path reaches the wide calls: WidePath.
std::wstring Wide(const std::string& path) { return WidePath(path); }

std::string Reason(const std::string& path, DWORD code) { return path + ": " + SystemErrorWords(path, code); }

// The hold: one byte far past any content a file may have, so that locking
// it keeps no program from reading or writing the file itself.
OVERLAPPED HoldRange() {
  OVERLAPPED at = {};
  at.Offset = 0;
  at.OffsetHigh = 0x40000000;
  return at;
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileIdentity id;
  id.volume = info.dwVolumeSerialNumber;
  id.index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return id;
}

}  // namespace

Outcome OpenToHold(const std::string& path, bool follow_link, bool removable, Handle* h, std::string* why) {
  // Shares everything, deletion included: the holder's own save renames a
  // new file over this one while the hold lasts.
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ | (removable ? DELETE : 0),
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    *why = Reason(path, code);
    return code == ERROR_SHARING_VIOLATION ? Outcome::kBusy : Outcome::kFailed;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CloseHandle(file);
    *why = path + ": not a plain file";
    return Outcome::kFailed;
  }
  *h = Ours(file);
  return Outcome::kDone;
}

Outcome TryHold(Handle h, std::string* why) {
  OVERLAPPED at = HoldRange();
  if (LockFileEx(Native(h), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return Outcome::kDone;
  const DWORD code = GetLastError();
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return Outcome::kBusy;
  *why = "the file cannot be held: system error " + std::to_string(code);
  return Outcome::kFailed;
}

void CloseFile(Handle h) {
  if (h == kNoHandle) return;
  // Let go at once rather than when the system gets round to it.
  OVERLAPPED at = HoldRange();
  UnlockFileEx(Native(h), 0, 1, 0, &at);
  CloseHandle(Native(h));
}

bool IdentityOfHandle(Handle h, FileIdentity* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(Native(h), &info)) return false;
  *id = IdentityOf(info);
  return true;
}

bool IdentityOfPath(const std::string& path, bool follow_link, FileIdentity* id, std::string* why) {
  // No access asked for: a file another program keeps to itself still has an identity.
  HANDLE file = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *why = Reason(path, GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(file, &info) != 0;
  if (!ok) *why = Reason(path, GetLastError());
  CloseHandle(file);
  if (ok) *id = IdentityOf(info);
  return ok;
}

bool RemoveHeldFile(Handle h, const std::string& path, std::string* why) {
  FILE_DISPOSITION_INFO gone = {};
  gone.DeleteFile = TRUE;
  if (SetFileInformationByHandle(Native(h), FileDispositionInfo, &gone, sizeof gone)) return true;
  *why = Reason(path, GetLastError());
  return false;
}

bool PathExists(const std::string& path) { return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

Handle OpenToRead(const std::string& path, std::string* why) {
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *why = Reason(path, GetLastError());
    return kNoHandle;
  }
  return Ours(file);
}

long long ReadSome(Handle h, char* buf, size_t size, std::string* why) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(size > 0x10000000 ? 0x10000000 : size);
  if (ReadFile(Native(h), buf, want, &got, nullptr)) return got;
  *why = "cannot read: system error " + std::to_string(GetLastError());
  return -1;
}

bool WriteAll(Handle h, const char* data, size_t size, std::string* why) {
  while (size > 0) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(size > 0x10000000 ? 0x10000000 : size);
    if (!WriteFile(Native(h), data, want, &put, nullptr) || put == 0) {
      *why = Reason("cannot write", GetLastError());
      return false;
    }
    data += put;
    size -= put;
  }
  return true;
}

bool KeepStampsOf(Handle from, Handle to, std::string* why) {
  FILE_BASIC_INFO info;
  if (!GetFileInformationByHandleEx(Native(from), FileBasicInfo, &info, sizeof info)) {
    *why = "cannot read its time stamps: system error " + std::to_string(GetLastError());
    return false;
  }
  // Shown or hidden as the file was; a copy is never made read-only.
  info.FileAttributes &= FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(Native(to), FileBasicInfo, &info, sizeof info)) {
    *why = "cannot keep its time stamps: system error " + std::to_string(GetLastError());
    return false;
  }
  return true;
}

bool SyncFile(Handle h, std::string* why) {
  if (FlushFileBuffers(Native(h))) return true;
  *why = "cannot write it through to the disk: system error " + std::to_string(GetLastError());
  return false;
}

bool RenameOver(const std::string& from, const std::string& to, std::string* why) {
  if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  *why = Reason(to, GetLastError());
  return false;
}

Outcome RenameIfFree(const std::string& from, const std::string& to, std::string* why) {
  if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) return Outcome::kDone;
  const DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return Outcome::kBusy;
  *why = Reason(to, code);
  return Outcome::kFailed;
}

void RemoveFile(const std::string& path) { DeleteFileW(Wide(path).c_str()); }

}  // namespace sys
}  // namespace xlsx
