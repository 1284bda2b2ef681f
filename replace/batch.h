#pragma once
// The batch replacement over FileList, for the window's batch button and the console.

#include <functional>
#include <string>
#include <vector>

#include "replace/match.h"

struct BatchFailure {
  std::string path;
  std::string reason;
};

struct BatchReport {
  int files = 0;            // files in the run (FileList's count at its start)
  int changed = 0;          // files with at least one rewritten cell, saved (or that would be, dry run)
  int unchanged = 0;        // files opened, no cell matched, not written
  long long cells_rewritten = 0;
  std::vector<BatchFailure> failures;  // files that could not be opened or saved
  bool ignored = false;     // a batch was already running, or the user cancelled
  bool interrupted = false; // stop_requested ended the run before its last file
  // Files taken in hand (all of them unless the run was interrupted).
  int processed() const { return changed + unchanged + static_cast<int>(failures.size()); }
};

class BatchObserver {
 public:
  virtual ~BatchObserver() = default;
  virtual void FileStarted(int /*number*/, int /*count*/, const std::string& /*path*/) {}
  // A cell about to be rewritten (or that would be, in a dry run).
  virtual void CellMatched(const std::string& /*path*/, const std::string& /*sheet*/,
                           const std::string& /*cell*/, const std::string& /*old_text*/) {}
  // Right after CellMatched: the text the cell becomes.
  virtual void CellNewText(const std::string& /*path*/, const std::string& /*sheet*/,
                           const std::string& /*cell*/, const std::string& /*old_text*/,
                           const std::string& /*new_text*/) {}
  virtual void FileFinished(int /*number*/, const std::string& /*path*/, int /*cells*/,
                            const std::string& /*failure*/) {}
};

struct BatchOptions {
  bool dry_run = false;              // everything but the save
  bool ask_on_empty_search = true;   // OK/Cancel box before running with an empty search text
  bool show_end_box = true;          // "已经完毕！" at the end
  BatchObserver* observer = nullptr;
  // After each save, let window messages run this long before closing: the
  // window's button gives the spreadsheet application half a second to settle.
  int wait_after_save_ms = 0;
  // Which cells match and what they become; the default is the button's rule.
  MatchRule match;
  // Write the new value only, leaving the cell's format as it was.
  bool keep_format = false;
  // Called just before a changed workbook is saved; false with a reason
  // leaves the workbook unsaved and reported as failed.
  std::function<bool(const std::string& path, std::string* reason)> before_save;
  // Files processed at once, each on its own thread with its own application
  // and workbook objects. Above 1 only for the built-in engine (a spreadsheet
  // application is driven from one thread) and a caller whose window is not
  // needed while the run lasts: the search and replacement texts are read
  // once at the start, no window messages run, and before_save is called
  // from the workers. The observer still hears every file in order, from the
  // calling thread, with the same events as with one job.
  int jobs = 1;
  // Asked before each file is begun: true ends the run there (the files in
  // hand are finished; the rest are not opened) and marks the report
  // interrupted. Called from the workers too.
  std::function<bool()> stop_requested;
};

// The batch button's handler.
void RunBatchReplace();

// The batch itself: the loops over FileList, with the options and a report.
BatchReport RunBatch(const BatchOptions& options);
