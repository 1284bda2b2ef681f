#include "tests/collect/tree.h"

// A dot name is what hides a file here; the tests already give one.
void MakeHidden(const std::string&) {}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {
const std::string kLink(200, 'd');
constexpr int kLevels = 22;  // 22 x 201 bytes: past 4,096 whatever the parent
}  // namespace

std::string MakeTooLongFolder(const std::string& parent) {
  // Made one level at a time relative to the level above: no call ever sees
  // the whole path.
  int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY);
  std::string path = parent;
  std::string first;
  for (int i = 0; i < kLevels && fd >= 0; ++i) {
    mkdirat(fd, kLink.c_str(), 0755);
    path += "/" + kLink;
    if (first.empty() && path.size() + 1 >= 4096) first = path;
    int next = openat(fd, kLink.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  if (fd >= 0) {
    int f = openat(fd, "deep.txt", O_WRONLY | O_CREAT, 0644);
    if (f >= 0) close(f);
    close(fd);
  }
  return first;
}

void RemoveTooLongFolder(const std::string& parent) {
  std::vector<int> fds = {open(parent.c_str(), O_RDONLY | O_DIRECTORY)};
  while (fds.back() >= 0 && fds.size() <= kLevels) fds.push_back(openat(fds.back(), kLink.c_str(), O_RDONLY | O_DIRECTORY));
  if (fds.back() >= 0) unlinkat(fds.back(), "deep.txt", 0);
  for (size_t i = fds.size() - 1; i-- > 0;) {
    if (fds[i] >= 0) unlinkat(fds[i], kLink.c_str(), AT_REMOVEDIR);
  }
  for (int fd : fds)
    if (fd >= 0) close(fd);
}
