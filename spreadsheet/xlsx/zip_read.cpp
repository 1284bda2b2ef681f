// Reading a zip package: the end records, the central directory with each
// entry's local header checked against it, and inflating an entry.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <unordered_map>

#include "spreadsheet/xlsx/codec.h"
#include "spreadsheet/xlsx/zip.h"
#include "spreadsheet/xlsx/zip_format.h"
#include "text/ascii.h"

namespace xlsx {

using namespace zipfmt;

namespace {

// Part names are compared as the package's readers compare them: letter case
// aside, and with the backslashes some writers put in entry names taken for
// the slashes they stand for.
char Lower(char c) { return c == '\\' ? '/' : AsciiLower(c); }

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string Folded(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = Lower(c);
  return out;
}

// Where the central directory is, as the end records give it.
struct Directory {
  uint64_t count = 0, size = 0, offset = 0;
  uint64_t limit = 0;  // where it must end: before the zip64 end record, else before the end record
};

// Whether the bytes are a zip at all, and not the other kind of workbook.
bool CheckZip(const unsigned char* p, size_t n, std::string* why) {
  if (n >= 8 && std::memcmp(p, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0) {
    *why = "the file is an OLE compound file (an encrypted workbook or the old .xls format), not an .xlsx package";
    return false;
  }
  if (n < end::kFixed || p[0] != 'P' || p[1] != 'K') {
    *why = "not a workbook: neither a zip package (.xlsx/.xlsm) nor a compound file (.xls)";
    return false;
  }
  return true;
}

// The end record, within the last 64 KiB and its own size (its comment is at
// most 65535 bytes); n when there is none.
size_t FindEnd(const unsigned char* p, size_t n) {
  size_t lowest = n > end::kFixed + 65535 ? n - end::kFixed - 65535 : 0;
  for (size_t i = n - end::kFixed + 1; i-- > lowest;)
    if (p[i] == 'P' && p[i + 1] == 'K' && p[i + 2] == 5 && p[i + 3] == 6) return i;
  return n;
}

// The zip64 end record, found through its locator just before the end
// record, holds the counts and offsets that may not fit the end record.
bool ReadZip64End(const unsigned char* p, size_t eocd, Directory* dir, std::string* why) {
  const size_t at_locator = eocd - locator::kFixed;
  const unsigned char* l = p + at_locator;
  uint64_t at = Rd64(l + locator::kEnd64Offset);
  if (Rd32(l + locator::kDisk) != 0 || Rd32(l + locator::kDisks) > 1) {
    *why = "multi-volume zip packages are not supported";
    return false;
  }
  if (at > at_locator || at_locator - at < end64::kFixed || Rd32(p + at) != end64::kSignature) {
    *why = "the zip package is damaged (its zip64 end record is not where its locator points)";
    return false;
  }
  const unsigned char* z = p + at;
  // The record's length counts what follows its first 12 bytes; it runs up
  // to the locator, as the format lays them out.
  if (Rd64(z + end64::kLength) != at_locator - at - end64::kMadeBy) {
    *why = "the zip package is damaged (its zip64 end record has a wrong length)";
    return false;
  }
  if (Rd32(z + end64::kDisk) != 0 || Rd32(z + end64::kDirectoryDisk) != 0 ||
      Rd64(z + end64::kDiskCount) != Rd64(z + end64::kCount)) {
    *why = "multi-volume zip packages are not supported";
    return false;
  }
  uint64_t count64 = Rd64(z + end64::kCount), size64 = Rd64(z + end64::kDirectorySize),
           off64 = Rd64(z + end64::kDirectoryOffset);
  // A field of the end record that is not the zip64 mark must say what the
  // zip64 record says, or readers would disagree on the directory.
  if ((dir->count != 0xffff && dir->count != count64) || (dir->size != kNo32 && dir->size != size64) ||
      (dir->offset != kNo32 && dir->offset != off64)) {
    *why = "the zip package is damaged (its zip64 end record disagrees with its end record)";
    return false;
  }
  dir->count = count64;
  dir->size = size64;
  dir->offset = off64;
  dir->limit = at;
  return true;
}

// The central directory's place and count from the end records, checked
// against the archive's bounds.
bool ReadEndRecords(const unsigned char* p, size_t n, Directory* dir, std::string* why) {
  const size_t eocd = FindEnd(p, n);
  if (eocd == n) {
    *why = "the zip package is damaged or truncated (no end of central directory)";
    return false;
  }
  const unsigned char* e = p + eocd;
  uint16_t count16 = Rd16(e + end::kCount);
  if (Rd16(e + end::kDisk) != 0 || Rd16(e + end::kDirectoryDisk) != 0 || Rd16(e + end::kDiskCount) != count16) {
    *why = "multi-volume zip packages are not supported";
    return false;
  }
  dir->count = count16;
  dir->size = Rd32(e + end::kDirectorySize);
  dir->offset = Rd32(e + end::kDirectoryOffset);
  dir->limit = eocd;
  if (eocd >= locator::kFixed && Rd32(p + eocd - locator::kFixed) == locator::kSignature) {
    if (!ReadZip64End(p, eocd, dir, why)) return false;
  } else if (dir->size == kNo32 || dir->offset == kNo32) {
    *why = "the zip package is damaged or truncated (its zip64 end record is missing)";
    return false;
  }
  // A count of 0xFFFF with no zip64 record is taken as it stands: writers
  // write 65,535 entries so, and the directory's own walk checks it.
  if (dir->offset > dir->limit || dir->size > dir->limit - dir->offset) {
    *why = "the zip package is damaged or truncated (central directory out of bounds)";
    return false;
  }
  if (dir->count > dir->size / central::kFixed) {
    *why = "the zip package is damaged (its end record counts more entries than its central directory holds)";
    return false;
  }
  return true;
}

// One central directory record at pos: the entry, where its local header
// is, and where the next record starts.
bool ReadCentralEntry(const unsigned char* p, size_t pos, size_t cd_end, ZipEntry* e, uint64_t* local,
                      size_t* next, std::string* why) {
  if (cd_end - pos < central::kFixed || Rd32(p + pos) != central::kSignature) {
    *why = "the zip package is damaged (bad central directory entry)";
    return false;
  }
  const unsigned char* c = p + pos;
  uint16_t flags = Rd16(c + central::kFlags);
  e->method = Rd16(c + central::kMethod);
  e->mod_time = Rd16(c + central::kTime);
  e->mod_date = Rd16(c + central::kDate);
  e->crc = Rd32(c + central::kCrc);
  e->compressed_size = Rd32(c + central::kCompressedSize);
  e->size = Rd32(c + central::kSize);
  uint16_t name_len = Rd16(c + central::kNameLength), extra_len = Rd16(c + central::kExtraLength),
           comment_len = Rd16(c + central::kCommentLength);
  *local = Rd32(c + central::kLocalOffset);
  *next = pos + central::kFixed + name_len + extra_len + comment_len;
  if (*next > cd_end) {
    *why = "the zip package is damaged (bad central directory entry)";
    return false;
  }
  e->name.assign(reinterpret_cast<const char*>(c + central::kFixed), name_len);
  e->utf8_name = (flags & kUtf8Name) != 0;
  if (flags & kEncrypted) {
    *why = "the zip package is encrypted";
    return false;
  }
  if (e->method != 0 && e->method != 8) {
    *why = "zip entry " + e->name + " uses a compression method the engine does not read";
    return false;
  }
  // A size or offset marked 0xFFFFFFFF is in the zip64 extra field, which
  // holds those marked, in this order, and no others.
  const bool big_size = e->size == kNo32, big_packed = e->compressed_size == kNo32, big_local = *local == kNo32;
  if (big_size || big_packed || big_local) {
    size_t have = 0;
    const unsigned char* z = FindZip64Extra(c + central::kFixed + name_len, extra_len, &have);
    if (z == nullptr || have < 8u * (big_size + big_packed + big_local)) {
      *why = "the zip package is damaged (the zip64 extra field of " + e->name + " is missing or too short)";
      return false;
    }
    if (big_size) e->size = Rd64(z), z += 8;
    if (big_packed) e->compressed_size = Rd64(z), z += 8;
    if (big_local) *local = Rd64(z);
  }
  return true;
}

// The entry's local header at offset local, checked against its directory
// record; sets where its data starts.
bool CheckLocalHeader(const unsigned char* p, size_t n, uint64_t local, ZipEntry* e, std::string* why) {
  if (local > n || n - local < local::kFixed || Rd32(p + local) != local::kSignature) {
    *why = "the zip package is damaged (bad local header for " + e->name + ")";
    return false;
  }
  const unsigned char* h = p + local;
  const size_t name_len = e->name.size();
  uint16_t local_name_len = Rd16(h + local::kNameLength), local_extra_len = Rd16(h + local::kExtraLength);
  // Readers that walk the local headers must find the same name as those
  // that read the directory.
  if (local_name_len != name_len || n - local - local::kFixed < name_len ||
      std::memcmp(h + local::kFixed, e->name.data(), name_len) != 0) {
    *why = "the zip package is damaged (the local header of " + e->name + " names another entry)";
    return false;
  }
  uint64_t data_off = local + local::kFixed + local_name_len + local_extra_len;
  if (data_off > n || e->compressed_size > n - data_off) {
    *why = "the zip package is damaged or truncated (" + e->name + " runs past the end)";
    return false;
  }
  // And the same sizes, when the local header gives them in its zip64
  // extra field (it may leave them to a data descriptor).
  if (!(Rd16(h + local::kFlags) & kDataDescriptor) &&
      (Rd32(h + local::kCompressedSize) == kNo32 || Rd32(h + local::kSize) == kNo32)) {
    size_t have = 0;
    const unsigned char* z = FindZip64Extra(h + local::kFixed + name_len, local_extra_len, &have);
    if (z == nullptr || have < 16 || Rd64(z) != e->size || Rd64(z + 8) != e->compressed_size) {
      *why = "the zip package is damaged (the local header of " + e->name +
             " gives other zip64 sizes than the central directory)";
      return false;
    }
  }
  e->data_offset = data_off;
  return true;
}

// Declared sizes bound what inflating may produce (a part that inflates to
// more or less than it declares is refused as damaged), so they are judged
// before any memory is taken for them.
bool CheckInflation(const std::vector<ZipEntry>& entries, size_t n, std::string* why) {
  uint64_t inflated = 0;
  for (const ZipEntry& e : entries) {
    inflated = e.size > UINT64_MAX - inflated ? UINT64_MAX : inflated + e.size;
    if (e.method == 8 && e.size > kInflationFloor && e.size / kMostInflation >= e.compressed_size) {
      *why = "zip entry " + e.name + " inflates " + std::to_string(e.size / (e.compressed_size ? e.compressed_size : 1)) +
             " times (" + std::to_string(e.size) + " bytes from " + std::to_string(e.compressed_size) +
             "), far more than any workbook's parts: the package is refused as a decompression bomb";
      return false;
    }
  }
  if (inflated > kInflationFloor && inflated / kMostInflation >= n) {
    *why = "the package inflates to " + std::to_string(inflated) + " bytes from " + std::to_string(n) +
           ", far more than any workbook: it is refused as a decompression bomb";
    return false;
  }
  return true;
}

}  // namespace

bool ZipReader::Open(const std::string* data, std::string* why) {
  data_ = data;
  entries_.clear();
  const size_t n = data->size();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data->data());
  Directory dir;
  if (!CheckZip(p, n, why) || !ReadEndRecords(p, n, &dir, why)) return false;
  size_t pos = static_cast<size_t>(dir.offset);
  const size_t cd_end = static_cast<size_t>(dir.offset + dir.size);
  entries_.reserve(static_cast<size_t>(dir.count));
  std::unordered_map<std::string, size_t> seen;  // folded name -> entry
  seen.reserve(static_cast<size_t>(dir.count));
  for (uint64_t i = 0; i < dir.count; ++i) {
    ZipEntry e;
    uint64_t local = 0;
    size_t next = 0;
    if (!ReadCentralEntry(p, pos, cd_end, &e, &local, &next, why) || !CheckLocalHeader(p, n, local, &e, why))
      return false;
    auto dup = seen.emplace(Folded(e.name), entries_.size());
    if (!dup.second) {
      const std::string& other = entries_[dup.first->second].name;
      *why = "the zip package holds two entries named " + other + (other == e.name ? "" : " and " + e.name) +
             ": which one is the part is ambiguous";
      return false;
    }
    if (e.method == 0 && e.compressed_size != e.size) {
      *why = "the zip package is damaged (stored entry " + e.name + " has inconsistent sizes)";
      return false;
    }
    entries_.push_back(std::move(e));
    pos = next;
  }
  // Entries past the count would be read by some readers and not by others,
  // and lost when the package is written back.
  if (pos != cd_end) {
    *why = "the zip package is damaged (its central directory holds more than its end record counts)";
    return false;
  }
  return CheckInflation(entries_, n, why);
}

int ZipReader::Find(const std::string& name) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].name == name) return static_cast<int>(i);
  for (size_t i = 0; i < entries_.size(); ++i)
    if (SameNoCase(entries_[i].name, name)) return static_cast<int>(i);
  return -1;
}

bool ZipReader::Extract(int index, std::string* out, std::string* why) const {
  const ZipEntry& e = entries_[index];
  // Deflate cannot expand more than about 1032 to 1: a larger declared size is
  // a lie, and believing it would allocate memory the data can never fill.
  if (e.method == 8 && e.size > e.compressed_size * 1032 + 1024) {
    *why = "zip entry " + e.name + " declares a size too large to read";
    return false;
  }
  // No size is too large as such (Open has refused what inflates out of all
  // proportion); what this system cannot hold is refused, not a crash.
  if (e.size > out->max_size()) {
    *why = "zip entry " + e.name + " inflates to " + std::to_string(e.size) +
           " bytes, more than this system can hold in memory";
    return false;
  }
  try {
    out->assign(static_cast<size_t>(e.size), '\0');
  } catch (const std::bad_alloc&) {
    out->clear();
    *why = "not enough memory to inflate zip entry " + e.name + " (" + std::to_string(e.size) + " bytes)";
    return false;
  }
  const char* src = data_->data() + e.data_offset;
  if (e.method == 0) {
    std::memcpy(&(*out)[0], src, static_cast<size_t>(e.size));
  } else if (!codec::Inflate(src, static_cast<size_t>(e.compressed_size), &(*out)[0], out->size())) {
    *why = "the zip package is damaged (" + e.name + " does not inflate to its declared size)";
    out->clear();
    return false;
  }
  uint32_t crc = codec::Crc32(out->data(), out->size());
  if (crc != e.crc) {
    *why = "the zip package is damaged (checksum mismatch in " + e.name + ")";
    out->clear();
    return false;
  }
  return true;
}

}  // namespace xlsx
