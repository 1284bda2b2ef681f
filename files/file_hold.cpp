#include "files/file_hold.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "files/file_io.h"
#include "files/file_system.h"
#include "text/char_rules.h"

namespace xlsx {

size_t NameStart(const std::string& path) {
  // Stepping by characters: a double-byte character may end in the byte 0x5C.
  const TextRules& rules = CurrentTextRules();
  size_t start = 0;
  for (size_t i = 0; i < path.size();) {
    const size_t n = rules.CharLength(path, i);
    if (n == 1 && sys::IsSeparator(path[i])) start = i + 1;
    i += n;
  }
  return start;
}

bool IdentifyFile(const std::string& path, FileIdentity* id, std::string* why) {
  return sys::IdentityOfPath(path, true, id, why);
}

void FileHold::Release() {
  if (handle_ == sys::kNoHandle) return;
  sys::CloseFile(handle_);
  handle_ = sys::kNoHandle;
}

HoldResult HoldFile(const std::string& path, int wait_ms, FileHold* hold, std::string* why) {
  hold->Release();
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::milliseconds(wait_ms);
  // A file another program keeps to itself (Windows sharing) is no hold of
  // a run: looked at again only briefly (a save by rename shuts others out
  // for an instant), then left to its read to report.
  const auto shut_out_deadline = start + std::chrono::milliseconds(std::min(wait_ms, 1000));
  auto pause = std::chrono::milliseconds(1);
  bool held_elsewhere = false;
  int replaced = 0;
  sys::Handle h = sys::kNoHandle;
  auto fail = [&h]() {
    sys::CloseFile(h);
    return HoldResult::kFailed;
  };
  for (;;) {
    if (h == sys::kNoHandle) {
      sys::Outcome opened = sys::OpenToHold(path, true, false, &h, why);
      if (opened == sys::Outcome::kFailed) return HoldResult::kFailed;
      if (opened == sys::Outcome::kBusy) h = sys::kNoHandle;
    }
    if (h != sys::kNoHandle) {
      sys::Outcome took = sys::TryHold(h, why);
      if (took == sys::Outcome::kFailed) return fail();
      held_elsewhere = took == sys::Outcome::kBusy;
      // A holder replaces the file by a rename before it lets go: by now the
      // path may name another file, which is the one to hold.
      FileIdentity opened_id, named_id;
      if (!sys::IdentityOfHandle(h, &opened_id)) {
        *why = "cannot look at " + path;
        return fail();
      }
      if (!sys::IdentityOfPath(path, true, &named_id, why)) return fail();
      if (opened_id == named_id) {
        if (took == sys::Outcome::kDone) {
          hold->handle_ = h;
          return HoldResult::kHeld;
        }
      } else {
        sys::CloseFile(h);
        h = sys::kNoHandle;
        if (++replaced < 100) continue;  // the new file is opened at once
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (held_elsewhere ? now >= deadline : now >= shut_out_deadline) {
      sys::CloseFile(h);
      if (!held_elsewhere) return HoldResult::kFailed;
      *why = "in use by another run";
      return HoldResult::kInUse;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

bool OpenInSpreadsheetApplication(const std::string& path) {
  const size_t at = NameStart(path);
  if (at >= path.size()) return false;
  return sys::PathExists(path.substr(0, at) + "~$" + path.substr(at));
}

bool HoldWorkbook(const std::string& path, FileHold* hold, std::string* why) {
  if (OpenInSpreadsheetApplication(path)) {
    *why = "open in the spreadsheet application";
    return false;
  }
  std::string reason;
  if (HoldFile(path, kWorkbookWaitMs, hold, &reason) == HoldResult::kInUse) {
    *why = reason;
    return false;
  }
  return true;
}

LeftoverResult RemoveLeftoverSave(const std::string& path) {
  const size_t at = NameStart(path);
  const std::string name = path.substr(at);
  const size_t temporary = SaveNameWorkbookLength(name, ".cellsweep-");
  const size_t aside = SaveNameWorkbookLength(name, ".cellsweep-replaced-");
  if (temporary == 0 && aside == 0) return LeftoverResult::kKept;
  std::string why;
  // A save makes its temporary file while its workbook is held, before it
  // can hold the file itself: a held workbook may be saving into it.
  const std::string workbook = path.substr(0, at) + name.substr(1, temporary != 0 ? temporary : aside);
  FileHold workbook_hold;
  if (HoldFile(workbook, 0, &workbook_hold, &why) == HoldResult::kInUse) return LeftoverResult::kInUse;
  // A workbook moved aside is still held by the run saving it.
  sys::Handle h = sys::kNoHandle;
  sys::Outcome opened = sys::OpenToHold(path, false, true, &h, &why);
  if (opened == sys::Outcome::kBusy) return LeftoverResult::kInUse;
  if (opened == sys::Outcome::kFailed) return LeftoverResult::kKept;
  sys::Outcome took = sys::TryHold(h, &why);
  LeftoverResult result = took == sys::Outcome::kBusy ? LeftoverResult::kInUse : LeftoverResult::kKept;
  if (took == sys::Outcome::kDone) {
    FileIdentity held, named;
    if (temporary != 0 || sys::PathExists(workbook)) {
      if (sys::RemoveHeldFile(h, path, &why)) result = LeftoverResult::kRemoved;
    } else if (sys::IdentityOfHandle(h, &held) && sys::IdentityOfPath(path, false, &named, &why) &&
               held == named && sys::RenameIfFree(path, workbook, &why) == sys::Outcome::kDone) {
      result = LeftoverResult::kRestored;
    }
  }
  sys::CloseFile(h);
  return result;
}

}  // namespace xlsx
