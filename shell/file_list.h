#pragma once
// The process-wide list of collected file paths: appended to, never shrunk.

#include <string>
#include <vector>

class FileListType {
 public:
  void Append(const std::string& path);
  int Count() const;
  // Entry number n, 1 to Count(); any other number is a fatal error.
  const std::string& At(int number) const;
  // For the exit routine only.
  void Free();

 private:
  std::vector<std::string> entries_;
};

extern FileListType FileList;

// A folder the walk could not read (no permission, a path too long for the
// system...), with the reason. Like FileList, appended to by every walk; each
// batch reports them with its failed files.
struct UnreadFolder {
  std::string path;
  std::string reason;
};
extern std::vector<UnreadFolder> UnreadFolders;
