#pragma once
// --report FILE: a record of every change of the run, as a CSV the
// spreadsheet application opens with Chinese intact (UTF-8 with a byte order
// mark, RFC 4180 quoting, CRLF line ends): one row per rewritten cell (in a
// dry run, per cell that would be), one per failed file with its reason.

#include <string>
#include <vector>

#include "replace/batch.h"

class ChangeReport : public BatchObserver {
 public:
  // A file's cells become rows only once the file is done and did not fail:
  // the cells of a workbook that was not saved changed nothing.
  void FileStarted(int number, int count, const std::string& path) override;
  void CellNewText(const std::string& path, const std::string& sheet, const std::string& cell,
                   const std::string& old_text, const std::string& new_text) override;
  void FileFinished(int number, const std::string& path, int cells, const std::string& failure) override;

  // The whole file: the header and the rows so far.
  std::string Csv() const;

 private:
  std::vector<std::vector<std::string>> rows_;     // UTF-8
  std::vector<std::vector<std::string>> pending_;  // the current file's cells
};

// One CSV field: quoted when it holds a comma, a quote or a line break, with
// its quotes doubled.
std::string CsvField(const std::string& utf8);

// Writes bytes to path through a new temporary file of its own beside it,
// put in path's place in one step (replacing a link there, never writing
// through it), so that path is either whole or as it was. path in the tool's
// encoding; false with the reason (in the tool's encoding) on failure.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string* error);
// Whether a file can be made beside path (checked before a long run); what
// the check makes, it removes.
bool CanWriteBeside(const std::string& path, std::string* error);
