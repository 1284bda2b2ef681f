#pragma once
// --backup DIR: before a workbook is saved, its bytes as they are go to the
// same relative path under DIR, so every change can be undone by hand.

#include <string>

class BackupFolder {
 public:
  // dir: where the copies go. base: the walked folder, whose files keep their
  // path below it; empty for listed files, which keep their whole absolute
  // path below dir (C:\a\b.xlsx becomes DIR\C\a\b.xlsx). Texts in the tool's
  // encoding.
  BackupFolder(const std::string& dir, const std::string& base);

  // Copies path into its place under dir, folders made as needed. An existing
  // copy is never overwritten: "name (1).xlsx", "name (2).xlsx"... instead.
  // False with the reason when no copy could be made.
  bool Copy(const std::string& path, std::string* reason);

  // Where a copy of path goes when nothing is in the way.
  std::string Target(const std::string& path) const;

 private:
  std::string dir_;
  std::string base_;
};

// "name (n).ext" for the last part of path (n >= 1); the extension is what
// follows the last dot of the file name, if any.
std::string NumberedName(const std::string& path, int n);
