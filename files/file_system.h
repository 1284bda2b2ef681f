#pragma once
// The calls the file layer's portable parts (file_hold.cpp, new_file.cpp,
// save_over.cpp) make of the system, one set for POSIX and one for Windows.
// A handle is a file descriptor or a HANDLE; kNoHandle is neither. Paths and
// reasons are in the tool's text encoding.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "files/byte_sink.h"
#include "files/file_hold.h"

namespace xlsx {

// Where the name of path begins: after its last separator.
size_t NameStart(const std::string& path);

// What a read or a save saw of a file: which file, its size and its last
// write (seconds and nanoseconds on POSIX, the system's time on Windows). A
// save checks that the file is still the one read.
struct FileStamp {
  FileIdentity id;
  unsigned long long size = 0;
  long long written = 0;
  long written_ns = 0;
};
inline bool operator==(const FileStamp& a, const FileStamp& b) {
  return a.id == b.id && a.size == b.size && a.written == b.written && a.written_ns == b.written_ns;
}
inline bool operator!=(const FileStamp& a, const FileStamp& b) { return !(a == b); }

// Remembers what a whole read saw of the file at key (its absolute path).
void RememberRead(const std::string& key, const FileStamp& stamp);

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

// One save over a file (SaveOverFileWith), in the system's own terms: the
// file it replaces, what the new file keeps of it, and the new file.
struct Save;

// What a save learns of the file it replaces at its start.
struct SaveLook {
  std::string key;  // its absolute path, by which its read was remembered
  FileStamp stamp;
  unsigned long long links = 0;
};

// The save's calls, in their order. Paths are as the caller gave them; a
// reason is what follows "cannot save PATH: ".
// Looks at the file at path: refused with the reason when it cannot be saved
// over (not a plain file, read-only, not writable).
bool LookBeforeSave(const std::string& path, std::shared_ptr<Save>* save, SaveLook* look, std::string* reason);
// Finds the file itself that is replaced (on Windows the path may reach it
// through a link or a short name) and reads what the new file keeps of it
// that must be read before anything is written (its security on Windows).
bool ReadWhatIsKept(Save* save, const std::string& path, std::string* reason);
// Makes the new file under a temporary name beside the old, held, and
// remembered for RemoveUnfinishedSave until EndSave.
bool CreateSaveFile(Save* save, const std::string& path, std::string* reason);
// Writes the new content through write; *own when the reason is the
// content's own (said as it stands), not the file's.
bool WriteSaveFile(Save* save, const std::string& path, const std::function<bool(ByteSink*, std::string*)>& write,
                   std::string* reason, bool* own);
// Gives the new file what it keeps of the old (owner, mode, attributes,
// security) and writes it through to the disk.
bool CompleteSaveFile(Save* save, const std::string& path, std::string* reason);
// What the file the save replaces is now: kFailed when it cannot be seen,
// kBusy with the reason when another program's open keeps it from the save.
Outcome StampBeforePlacing(Save* save, const std::string& path, FileStamp* stamp, std::string* reason);
// Puts the new file in the place of the old: kBusy when another file has
// taken the old one's name meanwhile, kFailed with the reason.
Outcome PutSaveInPlace(Save* save, const std::string& path, std::string* reason);
// Ends the save: the new file let go (placed) or removed; forgotten either way.
void EndSave(Save* save, bool placed);
// What the saved file is, for a later save of the same workbook.
bool SavedStamp(Save* save, FileStamp* stamp);

}  // namespace sys
}  // namespace xlsx
