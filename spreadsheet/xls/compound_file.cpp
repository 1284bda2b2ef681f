#include "spreadsheet/xls/compound_file.h"

#include <algorithm>

#include "spreadsheet/xls/bytes.h"
#include "spreadsheet/xls/fail.h"
#include "text/ascii.h"

namespace xls {

namespace {

constexpr uint32_t kFree = 0xFFFFFFFFu;
constexpr uint32_t kEnd = 0xFFFFFFFEu;
constexpr uint32_t kFatSect = 0xFFFFFFFDu;
constexpr uint32_t kDifSect = 0xFFFFFFFCu;
constexpr uint32_t kNoEntry = 0xFFFFFFFFu;
constexpr uint32_t kMiniSector = 64;
const unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

bool CompoundFile::Open(const std::string& file, std::string* why) {
  file_ = &file;
  const std::string damaged = "a damaged OLE compound file: ";
  if (file.size() < 512 || std::memcmp(file.data(), kSignature, 8) != 0)
    return Fail(why, "not a compound file (no OLE signature)");
  const unsigned char* h = U(file);
  major_ = Get16(h + 26);
  const uint16_t shift = Get16(h + 30);
  if (Get16(h + 28) != 0xFFFE) return Fail(why, damaged + "bad byte-order mark");
  if (!((major_ == 3 && shift == 9) || (major_ == 4 && shift == 12)))
    return Fail(why, damaged + "unsupported version " + std::to_string(major_) + " / sector shift " +
                         std::to_string(shift));
  if (Get16(h + 32) != 6) return Fail(why, damaged + "mini sector size is not 64 bytes");
  sector_size_ = 1u << shift;
  mini_cutoff_ = Get32(h + 56);
  if (mini_cutoff_ != 4096) return Fail(why, damaged + "mini stream cutoff is not 4096");
  if (file.size() <= sector_size_) return Fail(why, damaged + "no sectors after the header");
  sector_count_ = (file.size() - sector_size_ + sector_size_ - 1) / sector_size_;

  const uint32_t fat_sectors = Get32(h + 44);
  const uint32_t per_sector = sector_size_ / 4;
  if (fat_sectors > sector_count_) return Fail(why, damaged + "more FAT sectors than the file holds");
  // The FAT's own sectors: 109 in the header, the rest along the DIFAT chain.
  std::vector<uint32_t> fat_ids;
  for (uint32_t i = 0; i < 109 && fat_ids.size() < fat_sectors; ++i) fat_ids.push_back(Get32(h + 76 + 4 * i));
  uint32_t difat = Get32(h + 68);
  const uint32_t difat_count = Get32(h + 72);
  std::vector<bool> seen(sector_count_, false);
  for (uint32_t k = 0; fat_ids.size() < fat_sectors; ++k) {
    if (k >= difat_count || difat >= sector_count_ || seen[difat])
      return Fail(why, damaged + "the DIFAT chain is broken");
    seen[difat] = true;
    size_t off = static_cast<size_t>(difat + 1) * sector_size_;
    if (off + sector_size_ > file.size()) return Fail(why, damaged + "a DIFAT sector lies past the end");
    for (uint32_t i = 0; i + 1 < per_sector && fat_ids.size() < fat_sectors; ++i)
      fat_ids.push_back(Get32(h + off + 4 * i));
    difat = Get32(h + off + 4 * (per_sector - 1));
  }
  fat_.clear();
  fat_.reserve(static_cast<size_t>(fat_sectors) * per_sector);
  for (uint32_t id : fat_ids) {
    if (id >= sector_count_) return Fail(why, damaged + "a FAT sector lies past the end");
    size_t off = static_cast<size_t>(id + 1) * sector_size_;
    for (uint32_t i = 0; i < per_sector; ++i)
      fat_.push_back(off + 4 * i + 4 <= file.size() ? Get32(h + off + 4 * i) : kFree);
  }

  if (!ReadRegular(Get32(h + 48), UINT64_MAX, &directory_, why, "directory")) return false;
  const size_t count = directory_.size() / 128;
  if (count == 0) return Fail(why, damaged + "empty directory");
  entries_.assign(count, Entry());
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* e = U(directory_) + 128 * i;
    Entry& en = entries_[i];
    uint16_t name_bytes = std::min<uint16_t>(Get16(e + 64), 64);
    for (size_t k = 0; k + 1 < name_bytes; k += 2) {
      uint16_t u = Get16(e + k);
      if (u == 0) break;
      en.name.push_back(u < 0x80 ? static_cast<char>(u) : '?');
    }
    en.type = e[66];
    en.left = Get32(e + 68);
    en.right = Get32(e + 72);
    en.child = Get32(e + 76);
    en.start = Get32(e + 116);
    en.size = major_ == 3 ? Get32(e + 120) : (static_cast<uint64_t>(Get32(e + 124)) << 32 | Get32(e + 120));
  }
  if (entries_[0].type != 5) return Fail(why, damaged + "no root entry");
  if (!Walk(entries_[0].child, why)) return false;
  entries_[0].reachable = true;

  mini_stream_.clear();
  mini_fat_.clear();
  if (entries_[0].size > 0 &&
      !ReadRegular(entries_[0].start, entries_[0].size, &mini_stream_, why, "mini stream"))
    return false;
  const uint32_t mini_fat_sectors = Get32(h + 64);
  if (mini_fat_sectors > 0) {
    std::string raw;
    if (!ReadRegular(Get32(h + 60), UINT64_MAX, &raw, why, "mini FAT")) return false;
    for (size_t i = 0; i + 4 <= raw.size(); i += 4) mini_fat_.push_back(Get32(raw, i));
  }
  return CheckOverlap(fat_ids, Get32(h + 48), mini_fat_sectors ? Get32(h + 60) : kEnd, why);
}

// A sector claimed twice (by two streams, or by a stream and the tables)
// would make a rewrite keep only one reading of it: refused as damage.
bool CompoundFile::CheckOverlap(const std::vector<uint32_t>& fat_ids, uint32_t dir, uint32_t mini_fat,
                                std::string* why) const {
  std::vector<bool> used(sector_count_, false);
  auto claim = [&](uint32_t s) {
    if (s >= used.size() || used[s]) return false;
    used[s] = true;
    return true;
  };
  for (uint32_t s : fat_ids)
    if (!claim(s)) return Fail(why, "a damaged OLE compound file: a FAT sector is used twice");
  std::vector<uint32_t> starts{dir, mini_fat};
  if (entries_[0].size > 0) starts.push_back(entries_[0].start);
  for (size_t i = 1; i < entries_.size(); ++i)
    if (entries_[i].reachable && entries_[i].type == 2 && entries_[i].size >= mini_cutoff_)
      starts.push_back(entries_[i].start);
  std::vector<uint32_t> chain;
  for (uint32_t start : starts) {
    if (start == kEnd) continue;
    if (!Chain(fat_, start, sector_count_, &chain, why, "stream")) return false;
    for (uint32_t s : chain)
      if (!claim(s)) return Fail(why, "a damaged OLE compound file: two streams share a sector");
  }
  // The same for the mini stream's 64-byte sectors.
  std::vector<bool> mini_used(mini_fat_.size(), false);
  for (size_t i = 1; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (!e.reachable || e.type != 2 || e.size == 0 || e.size >= mini_cutoff_) continue;
    if (!Chain(mini_fat_, e.start, mini_stream_.size() / kMiniSector, &chain, why, "mini stream")) return false;
    for (uint32_t s : chain) {
      if (mini_used[s]) return Fail(why, "a damaged OLE compound file: two streams share a mini sector");
      mini_used[s] = true;
    }
  }
  return true;
}

bool CompoundFile::Walk(uint32_t first, std::string* why) {
  std::vector<uint32_t> stack;
  if (first != kNoEntry) stack.push_back(first);
  size_t visits = 0;
  while (!stack.empty()) {
    uint32_t i = stack.back();
    stack.pop_back();
    if (i >= entries_.size() || i == 0 || entries_[i].reachable || ++visits > entries_.size())
      return Fail(why, "a damaged OLE compound file: the directory tree is broken");
    Entry& e = entries_[i];
    e.reachable = true;
    if (e.type != 1 && e.type != 2) return Fail(why, "a damaged OLE compound file: a directory entry of unknown type");
    for (uint32_t next : {e.left, e.right, e.type == 1 ? e.child : kNoEntry})
      if (next != kNoEntry) stack.push_back(next);
  }
  return true;
}

bool CompoundFile::Chain(const std::vector<uint32_t>& table, uint32_t start, size_t limit,
                         std::vector<uint32_t>* out, std::string* why, const char* what) const {
  out->clear();
  std::vector<bool> seen(table.size(), false);
  for (uint32_t cur = start; cur != kEnd;) {
    if (cur >= table.size() || cur >= limit)
      return Fail(why, std::string("a damaged OLE compound file: the ") + what + " chain runs past the file");
    if (seen[cur]) return Fail(why, std::string("a damaged OLE compound file: the ") + what + " chain loops");
    seen[cur] = true;
    out->push_back(cur);
    cur = table[cur];
  }
  return true;
}

bool CompoundFile::ReadRegular(uint32_t start, uint64_t size, std::string* out, std::string* why,
                               const char* what) const {
  std::vector<uint32_t> chain;
  if (!Chain(fat_, start, sector_count_, &chain, why, what)) return false;
  const uint64_t capacity = static_cast<uint64_t>(chain.size()) * sector_size_;
  if (size != UINT64_MAX && size > capacity)
    return Fail(why, std::string("a damaged OLE compound file: the ") + what + " is longer than its sectors");
  const size_t want = static_cast<size_t>(size == UINT64_MAX ? capacity : size);
  out->clear();
  out->reserve(want);
  for (uint32_t s : chain) {
    if (out->size() >= want) break;
    size_t off = static_cast<size_t>(s + 1) * sector_size_;
    size_t n = std::min<size_t>(sector_size_, want - out->size());
    size_t have = off < file_->size() ? std::min(n, file_->size() - off) : 0;
    out->append(*file_, off, have);
    out->append(n - have, '\0');  // a short last sector reads as zeros
  }
  return true;
}

int CompoundFile::FindRootStream(const char* name) const {
  if (entries_.empty()) return -1;
  // Children of the root: walk the root's tree only, not nested storages.
  std::vector<uint32_t> stack{entries_[0].child};
  size_t visits = 0;
  while (!stack.empty() && visits++ <= entries_.size()) {
    uint32_t i = stack.back();
    stack.pop_back();
    if (i >= entries_.size()) continue;
    const Entry& e = entries_[i];
    const std::string& n = e.name;
    if (EqualsIgnoreAsciiCase(n, name) && e.type == 2) return static_cast<int>(i);
    if (e.left != kNoEntry) stack.push_back(e.left);
    if (e.right != kNoEntry) stack.push_back(e.right);
  }
  return -1;
}

bool CompoundFile::ReadStream(int entry, std::string* out, std::string* why) const {
  if (entry < 0 || static_cast<size_t>(entry) >= entries_.size()) return Fail(why, "no such stream");
  const Entry& e = entries_[static_cast<size_t>(entry)];
  if (e.size == 0) {
    out->clear();
    return true;
  }
  if (e.size >= mini_cutoff_) return ReadRegular(e.start, e.size, out, why, "stream");
  std::vector<uint32_t> chain;
  if (!Chain(mini_fat_, e.start, mini_stream_.size() / kMiniSector, &chain, why, "mini stream"))
    return false;
  if (static_cast<uint64_t>(chain.size()) * kMiniSector < e.size)
    return Fail(why, "a damaged OLE compound file: a stream is longer than its mini sectors");
  out->clear();
  for (uint32_t s : chain) {
    size_t n = std::min<size_t>(kMiniSector, static_cast<size_t>(e.size) - out->size());
    out->append(mini_stream_, static_cast<size_t>(s) * kMiniSector, n);
    if (out->size() == e.size) break;
  }
  return true;
}

bool CompoundFile::Rebuild(int entry, const std::string& data, std::string* out, std::string* why) const {
  const size_t n = entries_.size();
  std::vector<std::string> content(n);
  for (size_t i = 1; i < n; ++i) {
    if (!entries_[i].reachable || entries_[i].type != 2) continue;
    if (static_cast<int>(i) == entry) content[i] = data;
    else if (!ReadStream(static_cast<int>(i), &content[i], why)) return false;
  }
  const uint32_t ss = sector_size_;
  const uint32_t per = ss / 4;
  auto sectors_for = [&](uint64_t bytes) { return static_cast<uint32_t>((bytes + ss - 1) / ss); };

  // Small streams go to the mini stream, 64 bytes a sector.
  std::string mini;
  std::vector<uint32_t> mini_fat;
  std::vector<uint32_t> start(n, kEnd);
  for (size_t i = 1; i < n; ++i) {
    if (content[i].empty() || content[i].size() >= mini_cutoff_) continue;
    uint32_t first = static_cast<uint32_t>(mini.size() / kMiniSector);
    uint32_t count = static_cast<uint32_t>((content[i].size() + kMiniSector - 1) / kMiniSector);
    start[i] = first;
    for (uint32_t k = 0; k < count; ++k) mini_fat.push_back(k + 1 < count ? first + k + 1 : kEnd);
    mini += content[i];
    mini.append(count * kMiniSector - content[i].size(), '\0');
  }
  const uint32_t dir_sectors = sectors_for(directory_.size());
  const uint32_t minifat_sectors = sectors_for(mini_fat.size() * 4);
  uint64_t data_sectors = dir_sectors + minifat_sectors + sectors_for(mini.size());
  for (size_t i = 1; i < n; ++i)
    if (content[i].size() >= mini_cutoff_) data_sectors += sectors_for(content[i].size());
  uint64_t fat_sectors = 1, difat_sectors = 0;
  for (int round = 0; round < 64; ++round) {
    uint64_t total = data_sectors + fat_sectors + difat_sectors;
    uint64_t f = (total + per - 1) / per;
    uint64_t d = f > 109 ? (f - 109 + per - 2) / (per - 1) : 0;
    if (f == fat_sectors && d == difat_sectors) break;
    fat_sectors = f;
    difat_sectors = d;
  }
  const uint64_t total = data_sectors + fat_sectors + difat_sectors;
  if (total >= 0xFFFFFFF0u / 2) return Fail(why, "the workbook is too large for a compound file");

  std::vector<uint32_t> fat(static_cast<size_t>(fat_sectors) * per, kFree);
  uint32_t next = 0;
  for (uint64_t k = 0; k < fat_sectors; ++k) fat[next++] = kFatSect;
  const uint32_t difat_first = next;
  for (uint64_t k = 0; k < difat_sectors; ++k) fat[next++] = kDifSect;
  std::string body;  // the sectors after the FAT and DIFAT, in order
  auto place = [&](const std::string& bytes) -> uint32_t {
    if (bytes.empty()) return kEnd;
    uint32_t first = next, count = sectors_for(bytes.size());
    for (uint32_t k = 0; k < count; ++k, ++next) fat[next] = k + 1 < count ? next + 1 : kEnd;
    body += bytes;
    body.append(static_cast<size_t>(count) * ss - bytes.size(), '\0');
    return first;
  };
  std::string dir = directory_;
  const uint32_t dir_first = next;
  body.append(dir.size(), '\0');  // filled below, once every start is known
  for (uint32_t k = 0; k < dir_sectors; ++k, ++next) fat[next] = k + 1 < dir_sectors ? next + 1 : kEnd;
  std::string mf;
  for (uint32_t v : mini_fat) Add32(&mf, v);
  while (mf.size() % ss) Add32(&mf, kFree);
  const uint32_t minifat_first = place(mf);
  const uint32_t mini_first = place(mini);
  for (size_t i = 1; i < n; ++i)
    if (content[i].size() >= mini_cutoff_) start[i] = place(content[i]);
  start[0] = mini_first;

  for (size_t i = 0; i < n; ++i) {
    if (entries_[i].type != 2 && entries_[i].type != 5) continue;
    uint64_t size = i == 0 ? mini.size() : content[i].size();
    Put32(&dir, 128 * i + 116, size ? start[i] : kEnd);
    Put32(&dir, 128 * i + 120, static_cast<uint32_t>(size));
    Put32(&dir, 128 * i + 124, static_cast<uint32_t>(size >> 32));
  }
  body.replace(0, dir.size(), dir);

  std::string header(file_->substr(0, 512));
  Put32(&header, 40, major_ == 4 ? dir_sectors : 0);
  Put32(&header, 44, static_cast<uint32_t>(fat_sectors));
  Put32(&header, 48, dir_first);
  Put32(&header, 60, minifat_sectors ? minifat_first : kEnd);
  Put32(&header, 64, minifat_sectors);
  Put32(&header, 68, difat_sectors ? difat_first : kEnd);
  Put32(&header, 72, static_cast<uint32_t>(difat_sectors));
  for (uint32_t i = 0; i < 109; ++i) Put32(&header, 76 + 4 * i, i < fat_sectors ? i : kFree);
  header.append(ss - 512, '\0');

  out->clear();
  out->reserve(static_cast<size_t>(total + 1) * ss);
  *out += header;
  for (uint32_t v : fat) Add32(out, v);
  uint32_t fat_id = 109;
  for (uint64_t k = 0; k < difat_sectors; ++k) {
    for (uint32_t i = 0; i + 1 < per; ++i, ++fat_id) Add32(out, fat_id < fat_sectors ? fat_id : kFree);
    Add32(out, k + 1 < difat_sectors ? difat_first + static_cast<uint32_t>(k) + 1 : kEnd);
  }
  *out += body;
  return true;
}

}  // namespace xls
