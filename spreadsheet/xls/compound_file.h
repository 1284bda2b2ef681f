#pragma once
// The compound file container of .xls workbooks: its allocation tables and
// directory are read with every bound checked; a save writes every stream
// back with the same content except the one replaced, the tables rebuilt and
// the sector size kept.

#include <cstdint>
#include <string>
#include <vector>

namespace xls {

class CompoundFile {
 public:
  // Reads the container from bytes held by the caller (kept alive while this
  // object is used). False with the reason for anything damaged.
  bool Open(const std::string& file, std::string* why);

  // Index of the stream named name (ASCII, any case) directly in the root
  // storage, or -1.
  int FindRootStream(const char* name) const;
  // The content of a stream found above.
  bool ReadStream(int entry, std::string* out, std::string* why) const;

  // The whole file again with the stream at entry holding data instead.
  bool Rebuild(int entry, const std::string& data, std::string* out, std::string* why) const;

 private:
  struct Entry {
    std::string name;  // UTF-16 code units folded to ASCII where they are ASCII
    uint8_t type = 0;  // 1 storage, 2 stream, 5 root
    uint32_t left = 0, right = 0, child = 0;
    uint32_t start = 0;
    uint64_t size = 0;
    bool reachable = false;
  };
  bool Chain(const std::vector<uint32_t>& table, uint32_t start, size_t limit, std::vector<uint32_t>* out,
             std::string* why, const char* what) const;
  bool ReadRegular(uint32_t start, uint64_t size, std::string* out, std::string* why, const char* what) const;
  bool Walk(uint32_t root, std::string* why);
  bool CheckOverlap(const std::vector<uint32_t>& fat_ids, uint32_t dir, uint32_t mini_fat, std::string* why) const;
  // The steps of Rebuild.
  struct Layout;
  uint32_t SectorsFor(uint64_t bytes) const;
  void PlaceSectors(Layout* l) const;
  void WriteFile(const Layout& l, uint64_t total, std::string* out) const;

  const std::string* file_ = nullptr;
  uint32_t sector_size_ = 512;
  uint16_t major_ = 3;
  uint32_t mini_cutoff_ = 4096;
  size_t sector_count_ = 0;  // sectors present in the file
  std::vector<uint32_t> fat_;
  std::vector<uint32_t> mini_fat_;
  std::string mini_stream_;
  std::string directory_;  // the directory entries as read
  std::vector<Entry> entries_;
};

}  // namespace xls
