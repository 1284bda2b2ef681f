#include "cli/change_report.h"

#include "cli/console_text.h"
#include "files/new_file.h"
#include "text/encoding.h"

namespace {

const char kHeader[] = "file,sheet,cell,old text,new text,failure";

// Paths and reasons as the console shows them; sheet names and cell texts
// keep their line breaks (quoted), but no byte that is not UTF-8.
std::string PathField(const std::string& text) { return OneLine(ToUtf8(text)); }
std::string TextField(const std::string& text) { return ValidUtf8(ToUtf8(text)); }

}  // namespace

void ChangeReport::FileStarted(int, int, const std::string&) { pending_.clear(); }

void ChangeReport::CellNewText(const std::string& path, const std::string& sheet, const std::string& cell,
                               const std::string& old_text, const std::string& new_text) {
  pending_.push_back(
      {PathField(path), TextField(sheet), TextField(cell), TextField(old_text), TextField(new_text), ""});
}

void ChangeReport::FileFinished(int, const std::string& path, int, const std::string& failure) {
  if (failure.empty()) {
    rows_.insert(rows_.end(), pending_.begin(), pending_.end());
  } else {
    rows_.push_back({PathField(path), "", "", "", "", PathField(failure)});
  }
  pending_.clear();
}

std::string ChangeReport::Csv() const {
  std::string out = "\xEF\xBB\xBF";
  out += kHeader;
  out += "\r\n";
  for (const auto& row : rows_) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) out += ',';
      out += CsvField(row[i]);
    }
    out += "\r\n";
  }
  return out;
}

std::string CsvField(const std::string& utf8) {
  if (utf8.find_first_of(",\"\r\n") == std::string::npos) return utf8;
  std::string out = "\"";
  for (char c : utf8) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string* error) {
  xlsx::NewFile file;
  return file.Create(path, error) && file.Write(bytes, error) &&
         file.Place(path, true, error) == xlsx::NewFile::Placed::kPlaced;
}

bool CanWriteBeside(const std::string& path, std::string* error) {
  // A file of its own made and removed again: nothing at path or beside it
  // is opened, let alone cut short.
  xlsx::NewFile file;
  return file.Create(path, error);
}
