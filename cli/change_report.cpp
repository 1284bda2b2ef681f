#include "cli/change_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/file_ops.h"
#include "text/encoding.h"

namespace {

const char kHeader[] = "file,sheet,cell,old text,new text,failure";

std::string TempBeside(const std::string& path) { return path + ".cellsweep-tmp"; }

}  // namespace

void ChangeReport::FileStarted(int, int, const std::string&) { pending_.clear(); }

void ChangeReport::CellNewText(const std::string& path, const std::string& sheet, const std::string& cell,
                               const std::string& old_text, const std::string& new_text) {
  pending_.push_back({ToUtf8(path), ToUtf8(sheet), ToUtf8(cell), ToUtf8(old_text), ToUtf8(new_text), ""});
}

void ChangeReport::FileFinished(int, const std::string& path, int, const std::string& failure) {
  if (failure.empty()) {
    rows_.insert(rows_.end(), pending_.begin(), pending_.end());
  } else {
    rows_.push_back({ToUtf8(path), "", "", "", "", ToUtf8(failure)});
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
  std::string temp = TempBeside(path);
  std::FILE* f = OpenFile(temp, "wb");
  if (f == nullptr) {
    *error = temp + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fflush(f) == 0 && ok;
  int err = errno;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    *error = temp + ": " + std::strerror(err != 0 ? err : EIO);
    RemoveFile(temp);
    return false;
  }
  if (!ReplaceWithFile(temp, path, error)) {
    RemoveFile(temp);
    return false;
  }
  return true;
}

bool CanWriteBeside(const std::string& path, std::string* error) {
  std::string temp = TempBeside(path);
  std::FILE* f = OpenFile(temp, "wb");
  if (f == nullptr) {
    *error = temp + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(f);
  RemoveFile(temp);
  return true;
}
