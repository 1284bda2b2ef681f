#pragma once
// Files told apart by what they are, not by how their paths are spelt, and
// held against the tool's other runs from a workbook's read to its save.
// Paths are in the tool's text encoding.

#include <cstdint>
#include <string>

namespace xlsx {

// Which file a path names: the device and inode on POSIX, the volume serial
// number and file index on Windows. Two names of one file (links, hard
// links, "\\?\" or "." spellings) have one identity.
struct FileIdentity {
  unsigned long long volume = 0;
  unsigned long long index = 0;
};
inline bool operator==(const FileIdentity& a, const FileIdentity& b) {
  return a.volume == b.volume && a.index == b.index;
}
inline bool operator!=(const FileIdentity& a, const FileIdentity& b) { return !(a == b); }
inline bool operator<(const FileIdentity& a, const FileIdentity& b) {
  return a.volume != b.volume ? a.volume < b.volume : a.index < b.index;
}

// The identity of the file at path, links followed; false with the reason
// when there is no such file or it cannot be looked at.
bool IdentifyFile(const std::string& path, FileIdentity* id, std::string* why);

enum class HoldResult { kHeld, kInUse, kFailed };

// A hold on one file that every run of the tool honours: an advisory lock
// (flock) on POSIX, a byte-range lock past any content on Windows, on a
// handle open for reading that lets others read, write and rename the file.
// Let go when the hold ends.
class FileHold {
 public:
  FileHold() = default;
  ~FileHold() { Release(); }
  FileHold(const FileHold&) = delete;
  FileHold& operator=(const FileHold&) = delete;

  bool held() const { return handle_ != -1; }
  void Release();

 private:
  friend HoldResult HoldFile(const std::string& path, int wait_ms, FileHold* hold, std::string* why);
  std::intptr_t handle_ = -1;
};

// Holds the file at path (links followed), waiting up to wait_ms for another
// holder to let it go; kInUse when it did not. What is held is the file the
// path names once the hold is had: a file put in its place meanwhile (by the
// save of the run that held it) is held instead, so a save never starts from
// a file that another run has already replaced. kFailed with the reason when
// the file cannot be opened or held (no such file, not a plain file, a file
// system without locks).
HoldResult HoldFile(const std::string& path, int wait_ms, FileHold* hold, std::string* why);

// How long a workbook another run holds is waited for.
constexpr int kWorkbookWaitMs = 5000;

// Holds the workbook at path for its read and save. False with the reason
// when it must be left alone: "open in the spreadsheet application" (the
// application's owner file "~$NAME" lies beside it), "in use by another run"
// (held past kWorkbookWaitMs). A workbook that cannot be held otherwise is
// not refused here: its read says what is wrong with it.
bool HoldWorkbook(const std::string& path, FileHold* hold, std::string* why);

// Whether the spreadsheet application has the workbook at path open: its
// owner file "~$NAME" lies beside it.
bool OpenInSpreadsheetApplication(const std::string& path);

enum class LeftoverResult { kRemoved, kRestored, kInUse, kKept };

// The temporary file of a save (IsTemporarySaveName) at path: removed when no
// running save holds it (a run killed in the middle of a save left it), kept
// while its save or its workbook is held; kKept too for what is no temporary
// file of ours (a link, a folder) or cannot be removed.
// A workbook moved aside by a save (IsAsideSaveName), held by no run: put
// back at its own name (kRestored) when nothing is there (the run was killed
// before the new file took its place), removed when the workbook is there
// (the save was done); never put over anything.
LeftoverResult RemoveLeftoverSave(const std::string& path);

}  // namespace xlsx
