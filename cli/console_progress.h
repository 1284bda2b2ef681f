#pragma once
// Progress of the batch on the console: on a terminal one line redrawn with a
// bar, in a pipe one plain line per file; in a dry run, the cells that would change.

#include <cstdio>
#include <string>
#include <vector>

#include "shell/file_list.h"
#include "replace/batch.h"

class ConsoleProgress : public BatchObserver {
 public:
  // columns: the terminal's width when terminal is true.
  ConsoleProgress(std::FILE* out, bool terminal, int columns, bool quiet, bool dry_run);

  void FileStarted(int number, int count, const std::string& path) override;
  void CellMatched(const std::string& path, const std::string& sheet, const std::string& cell,
                   const std::string& old_text) override;
  void FileFinished(int number, const std::string& path, int cells, const std::string& failure) override;
  // Ends the redrawn line.
  void Finish();

 private:
  void Draw();
  void ClearLine();
  void Line(const std::string& utf8);

  std::FILE* out_;
  bool terminal_;
  int columns_;
  bool quiet_;
  bool dry_run_;
  int number_ = 0;
  int count_ = 0;
  std::string path_;  // UTF-8
  int drawn_ = 0;     // columns of the progress line now on screen
};

// A name of the run's list left out: the file it names was reached before
// under another name (a link, a hard link, the list naming it twice).
struct SameFile {
  std::string path;
  std::string first;
};

// The closing lines: counts, each failed file and each folder the walk could
// not read with its reason, the names left out as the same file as another
// the temporary files of interrupted runs removed and the workbooks they
// left aside put back (when there are), and the end text ("已经完毕！", or for
// an interrupted run how far it came).
std::string FormatSummary(const BatchReport& report, const std::vector<UnreadFolder>& unread, bool dry_run,
                          const std::vector<SameFile>& same = {}, const std::vector<std::string>& removed = {},
                          const std::vector<std::string>& restored = {});
