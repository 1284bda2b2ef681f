#pragma once
// Temporary folder trees for the walk tests, and what a walk of them must give.

#include <string>
#include <vector>

// A fresh, empty folder under the system's temporary folder; removed by the destructor.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  const std::string& root() const { return root_; }
  // Creates a file (and its folders); rel uses '/' between parts.
  std::string AddFile(const std::string& rel);
  std::string AddFolder(const std::string& rel);
  std::string Path(const std::string& rel) const;

 private:
  std::string root_;
};

// Full paths of every file under folder, found independently of the walk:
// each folder's files in the order the file system reports them, then each
// sub-folder's subtree (std::filesystem, not the tool's directory search).
std::vector<std::string> ExpectedWalk(const std::string& folder);

// Marks a file hidden (and system, where the system has such flags).
void MakeHidden(const std::string& path);

// A chain of folders under parent whose deeper paths are past the system's
// path limit (4,096 bytes on Linux, MAX_PATH on Windows), with a file at the
// bottom. Returns the path of the first folder of the chain the walk cannot
// search for being too long.
std::string MakeTooLongFolder(const std::string& parent);
// Removes the chain (the tree's own clean-up cannot reach that deep).
void RemoveTooLongFolder(const std::string& parent);
