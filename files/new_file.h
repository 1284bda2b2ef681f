#pragma once
// A file written whole under a temporary name of its own beside where it
// goes, then put there in one step: the report and the backup copies. The
// temporary name (".NAME.cellsweep-XXXXXX", so that the walk skips it) is
// made afresh, never through a link nor over a file that is there; the file
// is held while it is written (a later run removes it only once its writer
// is gone) and removed when the run is interrupted or the file is dropped.
// Paths are in the tool's text encoding; reasons too.

#include <cstdint>
#include <string>

namespace xlsx {

class NewFile {
 public:
  NewFile() = default;
  // Removes the temporary file unless it was put in place.
  ~NewFile() { Drop(); }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Makes the temporary file in the folder of target.
  bool Create(const std::string& target, std::string* why);
  bool Write(const std::string& bytes, std::string* why);
  // Writes the content of the file at source, keeping its time of last
  // change (and on POSIX its permissions).
  bool CopyFrom(const std::string& source, std::string* why);

  enum class Placed { kPlaced, kTaken, kFailed };
  // Writes the file through to the disk and puts it at path (in the folder
  // given to Create): over what is there when replace is true; otherwise
  // kTaken, the file kept for another try, when path is taken.
  Placed Place(const std::string& path, bool replace, std::string* why);

  // Removes the temporary file, if any.
  void Drop();

 private:
  bool synced_ = false;
  std::string temp_;
  std::intptr_t handle_ = -1;
};

}  // namespace xlsx
