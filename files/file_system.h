#pragma once
// The calls the file layer's portable parts (file_hold.cpp, new_file.cpp)
// make of the system, one set for POSIX and one for Windows. A handle is a
// file descriptor or a HANDLE; kNoHandle is neither. Paths and reasons are in
// the tool's text encoding.

#include <cstddef>
#include <cstdint>
#include <string>

#include "files/file_hold.h"

namespace xlsx {

// Where the name of path begins: after its last separator.
size_t NameStart(const std::string& path);

namespace sys {

using Handle = std::intptr_t;
constexpr Handle kNoHandle = -1;

enum class Outcome { kDone, kBusy, kFailed };

// Opens the plain file at path for holding, its last link followed or not;
// removable: it may be removed through the handle. kBusy when the sharing of
// another program's open forbids this one (Windows).
Outcome OpenToHold(const std::string& path, bool follow_link, bool removable, Handle* h, std::string* why);
// Takes the hold on an open file without waiting; kBusy when another has it.
Outcome TryHold(Handle h, std::string* why);
// Closes a file, letting go of its hold.
void CloseFile(Handle h);

bool IdentityOfHandle(Handle h, FileIdentity* id);
bool IdentityOfPath(const std::string& path, bool follow_link, FileIdentity* id, std::string* why);
// Removes the file at path, which h (opened removable) has open and holds.
bool RemoveHeldFile(Handle h, const std::string& path, std::string* why);
// Whether anything is at path (a link counts, whatever it points to).
bool PathExists(const std::string& path);
// Whether c is a path separator.
bool IsSeparator(char c);

// Makes path as a new file, open for writing and held; never through a link
// and never over anything at path: kBusy when the name is taken. The name is
// remembered for RemoveUnfinishedSave until ForgetUnfinished.
Outcome CreateNewFile(const std::string& path, Handle* h, std::string* why);
void ForgetUnfinished(const std::string& path);
Handle OpenToRead(const std::string& path, std::string* why);
// Bytes read into buf (0 at the end), -1 on failure with the reason.
long long ReadSome(Handle h, char* buf, size_t size, std::string* why);
bool WriteAll(Handle h, const char* data, size_t size, std::string* why);
// Gives the file to what the file from has of time stamps (and on POSIX of
// permissions).
bool KeepStampsOf(Handle from, Handle to, std::string* why);
bool SyncFile(Handle h, std::string* why);
// Renames from to to, replacing what is at to.
bool RenameOver(const std::string& from, const std::string& to, std::string* why);
// Renames from to to unless something is at to: kBusy then.
Outcome RenameIfFree(const std::string& from, const std::string& to, std::string* why);
void RemoveFile(const std::string& path);

}  // namespace sys
}  // namespace xlsx
