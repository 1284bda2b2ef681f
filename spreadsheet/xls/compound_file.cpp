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

// The file header's fields, read and written by these names.
namespace hdr {
constexpr size_t kMajor = 26, kByteOrder = 28, kSectorShift = 30, kMiniShift = 32, kDirSectors = 40,
                 kFatSectors = 44, kDirStart = 48, kMiniCutoff = 56, kMiniFatStart = 60, kMiniFatSectors = 64,
                 kDifatStart = 68, kDifatSectors = 72, kDifat = 76;
constexpr uint32_t kDifatInHeader = 109;  // FAT sector ids the header holds itself
constexpr size_t kSize = 512;
}  // namespace hdr

// A directory entry's fields.
namespace dirent {
constexpr size_t kNameBytes = 64, kType = 66, kLeft = 68, kRight = 72, kChild = 76, kStart = 116, kSizeLow = 120,
                 kSizeHigh = 124;
constexpr size_t kSize = 128;
}  // namespace dirent

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

bool CompoundFile::Open(const std::string& file, std::string* why) {
  file_ = &file;
  const std::string damaged = "a damaged OLE compound file: ";
  if (file.size() < hdr::kSize || std::memcmp(file.data(), kSignature, 8) != 0)
    return Fail(why, "not a compound file (no OLE signature)");
  const unsigned char* h = U(file);
  major_ = Get16(h + hdr::kMajor);
  const uint16_t shift = Get16(h + hdr::kSectorShift);
  if (Get16(h + hdr::kByteOrder) != 0xFFFE) return Fail(why, damaged + "bad byte-order mark");
  if (!((major_ == 3 && shift == 9) || (major_ == 4 && shift == 12)))
    return Fail(why, damaged + "unsupported version " + std::to_string(major_) + " / sector shift " +
                         std::to_string(shift));
  if (Get16(h + hdr::kMiniShift) != 6) return Fail(why, damaged + "mini sector size is not 64 bytes");
  sector_size_ = 1u << shift;
  mini_cutoff_ = Get32(h + hdr::kMiniCutoff);
  if (mini_cutoff_ != 4096) return Fail(why, damaged + "mini stream cutoff is not 4096");
  if (file.size() <= sector_size_) return Fail(why, damaged + "no sectors after the header");
  sector_count_ = (file.size() - sector_size_ + sector_size_ - 1) / sector_size_;

  const uint32_t fat_sectors = Get32(h + hdr::kFatSectors);
  const uint32_t per_sector = sector_size_ / 4;
  if (fat_sectors > sector_count_) return Fail(why, damaged + "more FAT sectors than the file holds");
  // The FAT's own sectors: 109 in the header, the rest along the DIFAT chain.
  std::vector<uint32_t> fat_ids;
  for (uint32_t i = 0; i < hdr::kDifatInHeader && fat_ids.size() < fat_sectors; ++i) fat_ids.push_back(Get32(h + hdr::kDifat + 4 * i));
  uint32_t difat = Get32(h + hdr::kDifatStart);
  const uint32_t difat_count = Get32(h + hdr::kDifatSectors);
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

  if (!ReadRegular(Get32(h + hdr::kDirStart), UINT64_MAX, &directory_, why, "directory")) return false;
  const size_t count = directory_.size() / dirent::kSize;
  if (count == 0) return Fail(why, damaged + "empty directory");
  entries_.assign(count, Entry());
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* e = U(directory_) + dirent::kSize * i;
    Entry& en = entries_[i];
    uint16_t name_bytes = std::min<uint16_t>(Get16(e + dirent::kNameBytes), 64);
    for (size_t k = 0; k + 1 < name_bytes; k += 2) {
      uint16_t u = Get16(e + k);
      if (u == 0) break;
      en.name.push_back(u < 0x80 ? static_cast<char>(u) : '?');
    }
    en.type = e[dirent::kType];
    en.left = Get32(e + dirent::kLeft);
    en.right = Get32(e + dirent::kRight);
    en.child = Get32(e + dirent::kChild);
    en.start = Get32(e + dirent::kStart);
    en.size = major_ == 3 ? Get32(e + dirent::kSizeLow) : (static_cast<uint64_t>(Get32(e + dirent::kSizeHigh)) << 32 | Get32(e + dirent::kSizeLow));
  }
  if (entries_[0].type != 5) return Fail(why, damaged + "no root entry");
  if (!Walk(entries_[0].child, why)) return false;
  entries_[0].reachable = true;

  mini_stream_.clear();
  mini_fat_.clear();
  if (entries_[0].size > 0 &&
      !ReadRegular(entries_[0].start, entries_[0].size, &mini_stream_, why, "mini stream"))
    return false;
  const uint32_t mini_fat_sectors = Get32(h + hdr::kMiniFatSectors);
  if (mini_fat_sectors > 0) {
    std::string raw;
    if (!ReadRegular(Get32(h + hdr::kMiniFatStart), UINT64_MAX, &raw, why, "mini FAT")) return false;
    for (size_t i = 0; i + 4 <= raw.size(); i += 4) mini_fat_.push_back(Get32(raw, i));
  }
  return CheckOverlap(fat_ids, Get32(h + hdr::kDirStart), mini_fat_sectors ? Get32(h + hdr::kMiniFatStart) : kEnd, why);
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

namespace {

// Small streams go to the mini stream, 64 bytes a sector: their starts there,
// the mini stream and its allocation table.
void LayOutMini(const std::vector<std::string>& content, uint32_t cutoff, std::string* mini,
                std::vector<uint32_t>* mini_fat, std::vector<uint32_t>* start) {
  for (size_t i = 1; i < content.size(); ++i) {
    if (content[i].empty() || content[i].size() >= cutoff) continue;
    uint32_t first = static_cast<uint32_t>(mini->size() / kMiniSector);
    uint32_t count = static_cast<uint32_t>((content[i].size() + kMiniSector - 1) / kMiniSector);
    (*start)[i] = first;
    for (uint32_t k = 0; k < count; ++k) mini_fat->push_back(k + 1 < count ? first + k + 1 : kEnd);
    *mini += content[i];
    mini->append(count * kMiniSector - content[i].size(), '\0');
  }
}

// How many FAT and DIFAT sectors a file of data_sectors needs, counting
// their own sectors too.
void CountTableSectors(uint64_t data_sectors, uint32_t per, uint64_t* fat_sectors, uint64_t* difat_sectors) {
  *fat_sectors = 1;
  *difat_sectors = 0;
  for (int round = 0; round < 64; ++round) {
    uint64_t total = data_sectors + *fat_sectors + *difat_sectors;
    uint64_t f = (total + per - 1) / per;
    uint64_t d = f > hdr::kDifatInHeader ? (f - hdr::kDifatInHeader + per - 2) / (per - 1) : 0;
    if (f == *fat_sectors && d == *difat_sectors) break;
    *fat_sectors = f;
    *difat_sectors = d;
  }
}

}  // namespace

// Where the rebuilt file's parts go, as Rebuild lays them out.
struct CompoundFile::Layout {
  std::vector<std::string> content;  // every stream's bytes, by entry
  std::string mini;
  std::vector<uint32_t> mini_fat;
  std::vector<uint32_t> start;  // each stream's first sector (in the mini stream for small ones)
  uint32_t dir_sectors = 0, minifat_sectors = 0;
  uint64_t fat_sectors = 0, difat_sectors = 0;
  std::vector<uint32_t> fat;
  uint32_t difat_first = 0, dir_first = 0, minifat_first = 0;
  std::string body;  // the sectors after the FAT and DIFAT, in order
};

bool CompoundFile::Rebuild(int entry, const std::string& data, std::string* out, std::string* why) const {
  Layout l;
  const size_t n = entries_.size();
  l.content.resize(n);
  for (size_t i = 1; i < n; ++i) {
    if (!entries_[i].reachable || entries_[i].type != 2) continue;
    if (static_cast<int>(i) == entry) l.content[i] = data;
    else if (!ReadStream(static_cast<int>(i), &l.content[i], why)) return false;
  }
  l.start.assign(n, kEnd);
  LayOutMini(l.content, mini_cutoff_, &l.mini, &l.mini_fat, &l.start);
  l.dir_sectors = SectorsFor(directory_.size());
  l.minifat_sectors = SectorsFor(l.mini_fat.size() * 4);
  uint64_t data_sectors = l.dir_sectors + l.minifat_sectors + SectorsFor(l.mini.size());
  for (size_t i = 1; i < n; ++i)
    if (l.content[i].size() >= mini_cutoff_) data_sectors += SectorsFor(l.content[i].size());
  CountTableSectors(data_sectors, sector_size_ / 4, &l.fat_sectors, &l.difat_sectors);
  const uint64_t total = data_sectors + l.fat_sectors + l.difat_sectors;
  if (total >= 0xFFFFFFF0u / 2) return Fail(why, "the workbook is too large for a compound file");
  PlaceSectors(&l);
  WriteFile(l, total, out);
  return true;
}

uint32_t CompoundFile::SectorsFor(uint64_t bytes) const {
  return static_cast<uint32_t>((bytes + sector_size_ - 1) / sector_size_);
}

// The tables' sectors first, then the directory, the mini FAT, the mini
// stream and the large streams, each chained in the FAT; the directory
// entries given their streams' new starts and sizes.
void CompoundFile::PlaceSectors(Layout* l) const {
  const uint32_t ss = sector_size_;
  const uint32_t per = ss / 4;
  l->fat.assign(static_cast<size_t>(l->fat_sectors) * per, kFree);
  std::vector<uint32_t>& fat = l->fat;
  uint32_t next = 0;
  for (uint64_t k = 0; k < l->fat_sectors; ++k) fat[next++] = kFatSect;
  l->difat_first = next;
  for (uint64_t k = 0; k < l->difat_sectors; ++k) fat[next++] = kDifSect;
  std::string& body = l->body;
  auto place = [&](const std::string& bytes) -> uint32_t {
    if (bytes.empty()) return kEnd;
    uint32_t first = next, count = SectorsFor(bytes.size());
    for (uint32_t k = 0; k < count; ++k, ++next) fat[next] = k + 1 < count ? next + 1 : kEnd;
    body += bytes;
    body.append(static_cast<size_t>(count) * ss - bytes.size(), '\0');
    return first;
  };
  std::string dir = directory_;
  l->dir_first = next;
  body.append(dir.size(), '\0');  // filled below, once every start is known
  for (uint32_t k = 0; k < l->dir_sectors; ++k, ++next) fat[next] = k + 1 < l->dir_sectors ? next + 1 : kEnd;
  std::string mf;
  for (uint32_t v : l->mini_fat) Add32(&mf, v);
  while (mf.size() % ss) Add32(&mf, kFree);
  l->minifat_first = place(mf);
  const uint32_t mini_first = place(l->mini);
  for (size_t i = 1; i < entries_.size(); ++i)
    if (l->content[i].size() >= mini_cutoff_) l->start[i] = place(l->content[i]);
  l->start[0] = mini_first;

  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].type != 2 && entries_[i].type != 5) continue;
    uint64_t size = i == 0 ? l->mini.size() : l->content[i].size();
    Put32(&dir, dirent::kSize * i + dirent::kStart, size ? l->start[i] : kEnd);
    Put32(&dir, dirent::kSize * i + dirent::kSizeLow, static_cast<uint32_t>(size));
    Put32(&dir, dirent::kSize * i + dirent::kSizeHigh, static_cast<uint32_t>(size >> 32));
  }
  body.replace(0, dir.size(), dir);
}

// The header (the one read, with the tables' places), the FAT, the DIFAT
// and the body.
void CompoundFile::WriteFile(const Layout& l, uint64_t total, std::string* out) const {
  const uint32_t ss = sector_size_;
  const uint32_t per = ss / 4;
  std::string header(file_->substr(0, hdr::kSize));
  Put32(&header, hdr::kDirSectors, major_ == 4 ? l.dir_sectors : 0);
  Put32(&header, hdr::kFatSectors, static_cast<uint32_t>(l.fat_sectors));
  Put32(&header, hdr::kDirStart, l.dir_first);
  Put32(&header, hdr::kMiniFatStart, l.minifat_sectors ? l.minifat_first : kEnd);
  Put32(&header, hdr::kMiniFatSectors, l.minifat_sectors);
  Put32(&header, hdr::kDifatStart, l.difat_sectors ? l.difat_first : kEnd);
  Put32(&header, hdr::kDifatSectors, static_cast<uint32_t>(l.difat_sectors));
  for (uint32_t i = 0; i < hdr::kDifatInHeader; ++i)
    Put32(&header, hdr::kDifat + 4 * i, i < l.fat_sectors ? i : kFree);
  header.append(ss - hdr::kSize, '\0');

  out->clear();
  out->reserve(static_cast<size_t>(total + 1) * ss);
  *out += header;
  for (uint32_t v : l.fat) Add32(out, v);
  uint32_t fat_id = hdr::kDifatInHeader;
  for (uint64_t k = 0; k < l.difat_sectors; ++k) {
    for (uint32_t i = 0; i + 1 < per; ++i, ++fat_id) Add32(out, fat_id < l.fat_sectors ? fat_id : kFree);
    Add32(out, k + 1 < l.difat_sectors ? l.difat_first + static_cast<uint32_t>(k) + 1 : kEnd);
  }
  *out += l.body;
}

}  // namespace xls
