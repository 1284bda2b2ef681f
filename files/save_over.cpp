// The save over a file, the same on every system; the system's part of each
// step is in file_io_posix.cpp and file_io_win32.cpp.

#include "files/file_io.h"
#include "files/file_system.h"
#include "files/read_stamps.h"

namespace xlsx {
namespace {

// What was read of each workbook file.
ReadStamps<FileStamp> g_read;

}  // namespace

void RememberRead(const std::string& key, const FileStamp& stamp) { g_read.Remember(key, stamp); }

bool SaveOverFileWith(const std::string& path, const std::function<bool(ByteSink*, std::string*)>& write,
                      std::string* why) {
  const std::string cannot = "cannot save " + path + ": ";
  std::string reason;
  std::shared_ptr<sys::Save> save;
  sys::SaveLook look;
  if (!sys::LookBeforeSave(path, &save, &look, &reason)) {
    *why = cannot + reason;
    return false;
  }
  // A save by rename gives the path a new file: the other names of the old
  // one would keep the old content.
  if (look.links > 1) {
    *why = cannot + "the file has " + std::to_string(look.links) + " hard links, which a save would split";
    return false;
  }
  FileStamp expected = look.stamp;
  g_read.Recall(look.key, &expected);
  const std::string changed = cannot + "the file was changed by another program during the run";
  if (expected != look.stamp) {
    *why = changed;
    return false;
  }
  if (!sys::ReadWhatIsKept(save.get(), path, &reason) || !sys::CreateSaveFile(save.get(), path, &reason)) {
    *why = cannot + reason;
    return false;
  }
  auto give_up = [&](const std::string& message) {
    sys::EndSave(save.get(), false);
    *why = message;
    return false;
  };
  bool own = false;
  if (!sys::WriteSaveFile(save.get(), path, write, &reason, &own)) return give_up(own ? reason : cannot + reason);
  if (!sys::CompleteSaveFile(save.get(), path, &reason)) return give_up(cannot + reason);
  // Last look before the replacement: another program may have opened or
  // saved the workbook while this one was being written.
  FileStamp now;
  switch (sys::StampBeforePlacing(save.get(), path, &now, &reason)) {
    case sys::Outcome::kDone:
      if (now != expected) return give_up(changed);
      break;
    case sys::Outcome::kBusy:
      return give_up(cannot + reason);
    case sys::Outcome::kFailed:
      return give_up(changed);
  }
  switch (sys::PutSaveInPlace(save.get(), path, &reason)) {
    case sys::Outcome::kDone:
      break;
    case sys::Outcome::kBusy:
      return give_up(changed);
    case sys::Outcome::kFailed:
      return give_up(cannot + reason);
  }
  sys::EndSave(save.get(), true);
  // The saved file is what a later save of the same workbook starts from.
  if (sys::SavedStamp(save.get(), &now)) g_read.Remember(look.key, now);
  return true;
}

}  // namespace xlsx
