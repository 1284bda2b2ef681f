#include "cli/backup.h"

#include <string>
#include <vector>

#include "cli/file_ops.h"
#include "collect/directory_search.h"
#include "files/new_file.h"
#include "text/char_rules.h"

namespace {

// Byte positions of the path separators of path, at character boundaries (a
// double-byte character may end in 0x5C).
std::vector<size_t> Separators(const std::string& path) {
  std::vector<size_t> at;
  const TextRules& rules = CurrentTextRules();
  for (size_t i = 0; i < path.size();) {
    size_t n = rules.CharLength(path, i);
    if (n == 1 && IsPathSeparator(path[i])) at.push_back(i);
    i += n;
  }
  return at;
}

// The part of an absolute path below its root: "/a/b" gives "a/b", "C:\a"
// gives "C\a", "\\server\share\a" gives "server\share\a".
std::string BelowRoot(const std::string& path) {
  std::string p = path;
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) p.erase(1, 1);
  size_t i = 0;
  while (i < p.size() && IsPathSeparator(p[i])) ++i;
  return p.substr(i);
}

}  // namespace

BackupFolder::BackupFolder(const std::string& dir, const std::string& base) : dir_(dir), base_(base) {
  if (!base_.empty() && !EndsWithSeparator(base_)) base_ += kPathSeparator;
  if (!dir_.empty() && !EndsWithSeparator(dir_)) dir_ += kPathSeparator;
}

std::string BackupFolder::Target(const std::string& path) const {
  std::string relative;
  if (!base_.empty() && path.compare(0, base_.size(), base_) == 0) {
    relative = path.substr(base_.size());
  } else {
    relative = BelowRoot(AbsolutePath(path));
  }
  return dir_ + relative;
}

bool BackupFolder::Copy(const std::string& path, std::string* reason) {
  std::string target = Target(path);
  std::vector<size_t> seps = Separators(target);
  std::string error;
  if (!seps.empty() && seps.back() > 0 && !MakeFolders(target.substr(0, seps.back()), &error)) {
    *reason = "backup not made: " + error;
    return false;
  }
  // Copied whole under a temporary name, then given the first free name: a
  // copy cut off never lies under a workbook's name, and is removed.
  xlsx::NewFile copy;
  if (!copy.Create(target, &error) || !copy.CopyFrom(path, &error)) {
    *reason = "backup not made: " + error;
    return false;
  }
  for (int n = 0; n < 10000; ++n) {
    std::string to = n == 0 ? target : NumberedName(target, n);
    xlsx::NewFile::Placed placed = copy.Place(to, false, &error);
    if (placed == xlsx::NewFile::Placed::kPlaced) return true;
    if (placed == xlsx::NewFile::Placed::kFailed) {
      *reason = "backup not made: " + error;
      return false;
    }
  }
  *reason = "backup not made: too many backups of " + target;
  return false;
}

std::string NumberedName(const std::string& path, int n) {
  std::vector<size_t> seps = Separators(path);
  size_t name_at = seps.empty() ? 0 : seps.back() + 1;
  // The last dot of the name, at a character boundary, not its first byte.
  size_t dot = std::string::npos;
  const TextRules& rules = CurrentTextRules();
  for (size_t i = name_at; i < path.size();) {
    size_t len = rules.CharLength(path, i);
    if (len == 1 && path[i] == '.' && i > name_at) dot = i;
    i += len;
  }
  std::string number = " (" + std::to_string(n) + ")";
  if (dot == std::string::npos) return path + number;
  return path.substr(0, dot) + number + path.substr(dot);
}
