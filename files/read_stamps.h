#pragma once
// What was read of each workbook file (its identity, size and time stamp, in
// the system's own terms), by absolute path: the engine reads a workbook by
// the path it was given and saves it by its absolute form, and a save checks
// the file is still the one read. Under a lock, as workbooks are read and
// saved on several threads at once.

#include <map>
#include <mutex>
#include <string>

namespace xlsx {

template <typename Stamp>
class ReadStamps {
 public:
  void Remember(const std::string& key, const Stamp& stamp) {
    std::lock_guard<std::mutex> lock(lock_);
    stamps_[key] = stamp;
  }
  // False when nothing was read at key.
  bool Recall(const std::string& key, Stamp* stamp) const {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = stamps_.find(key);
    if (it == stamps_.end()) return false;
    *stamp = it->second;
    return true;
  }

 private:
  mutable std::mutex lock_;
  std::map<std::string, Stamp> stamps_;
};

}  // namespace xlsx
