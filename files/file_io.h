#pragma once
// Whole-file reads and the safe replacement of a workbook file. Paths are in
// the tool's text encoding (the ANSI code page on Windows, UTF-8 on Linux).

#include <functional>
#include <string>

#include "files/byte_sink.h"

namespace xlsx {

// Reads a file whole; refuses files larger than max_size and anything that is
// not a plain file (a named pipe, a device, a folder), without waiting on it.
// What was read (identity, size, time stamp) is remembered for SaveOverFile.
bool ReadWholeFile(const std::string& path, size_t max_size, std::string* data, std::string* why);

// Reads at most n bytes from the start of a plain file (fewer when it is
// shorter), refusing, without waiting, what ReadWholeFile refuses.
bool ReadFileHead(const std::string& path, size_t n, std::string* head, std::string* why);

// Replaces the file at path by data: written to a temporary file in the same
// folder (".NAME.cellsweep-XXXXXX"), then put in its place in one step, so a
// failure at any point leaves the workbook whole. The new file keeps the
// owner, group, mode, extended attributes and ACLs of the one it replaces
// (on Windows its attributes and security). Refused, leaving the file as it
// was: a read-only or locked file, a file with other hard links, a file whose
// owner or attributes cannot be kept, and a file that is no longer the one
// ReadWholeFile read at that path (another program saved it meanwhile).
// SaveOverFileWith writes the new content through write into the temporary
// file as it is made (the save fails, leaving the file as it was, when write
// does); SaveOverFile writes data.
bool SaveOverFileWith(const std::string& path, const std::function<bool(ByteSink*, std::string*)>& write,
                      std::string* why);
inline bool SaveOverFile(const std::string& path, const std::string& data, std::string* why) {
  return SaveOverFileWith(
      path, [&data](ByteSink* sink, std::string*) { return sink->Write(data.data(), data.size()); }, why);
}

// Removes the temporary file of a save in progress, if any. Safe to call from
// a signal handler (POSIX) or a console control handler (Windows): an
// interrupted run leaves no half-written file beside the workbook.
void RemoveUnfinishedSave();

// The length of the workbook's name within a name of the form "." + that
// name + mark + six letters or digits; 0 when the name is not of that form.
inline size_t SaveNameWorkbookLength(const std::string& name, const std::string& mark) {
  const size_t tail = mark.size() + 6;
  if (name.size() < tail + 2 || name[0] != '.') return 0;
  if (name.compare(name.size() - tail, mark.size(), mark) != 0) return 0;
  for (size_t i = name.size() - 6; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return 0;
  }
  return name.size() - tail - 1;
}

// Whether a file name (no folder) is one of SaveOverFile's temporary files:
// "." + the workbook's name + ".cellsweep-" + six letters or digits.
inline bool IsTemporarySaveName(const std::string& name) {
  return SaveNameWorkbookLength(name, ".cellsweep-") != 0;
}

// Whether a file name (no folder) is that of a workbook a save moved aside
// to put the new file at its name (Windows, where a workbook held open
// cannot always be replaced in one step): "." + the workbook's name +
// ".cellsweep-replaced-" + six letters or digits.
inline bool IsAsideSaveName(const std::string& name) {
  return SaveNameWorkbookLength(name, ".cellsweep-replaced-") != 0;
}

// The absolute form of a path (as given when it cannot be resolved).
std::string AbsolutePath(const std::string& path);

}  // namespace xlsx
