#include "spreadsheet/xlsx/zip.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <unordered_map>

#include "spreadsheet/xlsx/codec.h"
#include "text/ascii.h"

namespace xlsx {
namespace {

uint16_t Rd16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Rd32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Rd64(const unsigned char* p) { return Rd32(p) | (static_cast<uint64_t>(Rd32(p + 4)) << 32); }
void Put16(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v & 0xff));
  s->push_back(static_cast<char>((v >> 8) & 0xff));
}
void Put32(std::string* s, uint32_t v) {
  Put16(s, v & 0xffff);
  Put16(s, v >> 16);
}
void Put64(std::string* s, uint64_t v) {
  Put32(s, static_cast<uint32_t>(v));
  Put32(s, static_cast<uint32_t>(v >> 32));
}

// A 32-bit size or offset of this value is in the zip64 records instead.
constexpr uint32_t kNo32 = 0xffffffffu;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr size_t kZip64EndSize = 56;  // without extensible data
constexpr size_t kZip64LocatorSize = 20;
// What zip64 records need, and what writes them.
constexpr uint16_t kZip64Version = 45;
constexpr uint16_t kPlainVersion = 20;

// The zip64 extended information (tag 0x0001) in a block of extra fields:
// its data and length, or nullptr when there is none. A field running past
// the block ends the walk (some writers pad the block with zeros).
const unsigned char* FindZip64Extra(const unsigned char* extra, size_t len, size_t* field_len) {
  size_t i = 0;
  while (len - i >= 4) {
    uint16_t tag = Rd16(extra + i), size = Rd16(extra + i + 2);
    if (len - i - 4 < size) return nullptr;
    if (tag == 1) {
      *field_len = size;
      return extra + i + 4;
    }
    i += 4 + size;
  }
  return nullptr;
}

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

// The UTF-8 flag as the entry carried it: the same name bytes keep the same
// meaning for every reader.
uint16_t Utf8Flag(const ZipEntry& e) { return e.utf8_name ? 0x800 : 0; }

// The fields a local header and its central directory record share, from
// the flags to the name's length, in that order; sizes as the record gives
// them (kNo32 when they are in its zip64 field).
void PutEntryFields(std::string* s, const ZipEntry& e, uint32_t compressed_size, uint32_t size) {
  Put16(s, Utf8Flag(e));
  Put16(s, e.method);
  Put16(s, e.mod_time);
  Put16(s, e.mod_date);
  Put32(s, e.crc);
  Put32(s, compressed_size);
  Put32(s, size);
  Put16(s, static_cast<uint32_t>(e.name.size()));
}

}  // namespace

bool ZipReader::Open(const std::string* data, std::string* why) {
  data_ = data;
  entries_.clear();
  const size_t n = data->size();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data->data());
  if (n >= 8 && std::memcmp(p, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0) {
    *why = "the file is an OLE compound file (an encrypted workbook or the old .xls format), not an .xlsx package";
    return false;
  }
  if (n < 22 || p[0] != 'P' || p[1] != 'K') {
    *why = "not a workbook: neither a zip package (.xlsx/.xlsm) nor a compound file (.xls)";
    return false;
  }
  // The end record is within the last 64 KiB + 22 bytes (its comment is at most 65535 bytes).
  size_t eocd = n;
  size_t lowest = n > 22 + 65535 ? n - 22 - 65535 : 0;
  for (size_t i = n - 22 + 1; i-- > lowest;) {
    if (p[i] == 'P' && p[i + 1] == 'K' && p[i + 2] == 5 && p[i + 3] == 6) {
      eocd = i;
      break;
    }
  }
  if (eocd == n) {
    *why = "the zip package is damaged or truncated (no end of central directory)";
    return false;
  }
  uint16_t disk = Rd16(p + eocd + 4), cd_disk = Rd16(p + eocd + 6);
  uint16_t count16 = Rd16(p + eocd + 10);
  if (disk != 0 || cd_disk != 0 || Rd16(p + eocd + 8) != count16) {
    *why = "multi-volume zip packages are not supported";
    return false;
  }
  uint64_t count = count16, cd_size = Rd32(p + eocd + 12), cd_off = Rd32(p + eocd + 16);
  // Where the central directory must end: before the zip64 end record when
  // there is one, else before the end record.
  uint64_t cd_limit = eocd;
  if (eocd >= kZip64LocatorSize && Rd32(p + eocd - kZip64LocatorSize) == kZip64LocatorSig) {
    // The zip64 end record, found through its locator just before the end
    // record, holds the counts and offsets that may not fit the end record.
    const size_t locator = eocd - kZip64LocatorSize;
    const unsigned char* l = p + locator;
    uint64_t at = Rd64(l + 8);
    if (Rd32(l + 4) != 0 || Rd32(l + 16) > 1) {
      *why = "multi-volume zip packages are not supported";
      return false;
    }
    if (at > locator || locator - at < kZip64EndSize || Rd32(p + at) != kZip64EndSig) {
      *why = "the zip package is damaged (its zip64 end record is not where its locator points)";
      return false;
    }
    const unsigned char* z = p + at;
    // The record's length counts what follows its first 12 bytes; it runs up
    // to the locator, as the format lays them out.
    if (Rd64(z + 4) != locator - at - 12) {
      *why = "the zip package is damaged (its zip64 end record has a wrong length)";
      return false;
    }
    if (Rd32(z + 16) != 0 || Rd32(z + 20) != 0 || Rd64(z + 24) != Rd64(z + 32)) {
      *why = "multi-volume zip packages are not supported";
      return false;
    }
    uint64_t count64 = Rd64(z + 32), size64 = Rd64(z + 40), off64 = Rd64(z + 48);
    // A field of the end record that is not the zip64 mark must say what the
    // zip64 record says, or readers would disagree on the directory.
    if ((count != 0xffff && count != count64) || (cd_size != kNo32 && cd_size != size64) ||
        (cd_off != kNo32 && cd_off != off64)) {
      *why = "the zip package is damaged (its zip64 end record disagrees with its end record)";
      return false;
    }
    count = count64;
    cd_size = size64;
    cd_off = off64;
    cd_limit = at;
  } else if (cd_size == kNo32 || cd_off == kNo32) {
    *why = "the zip package is damaged or truncated (its zip64 end record is missing)";
    return false;
  }
  // A count of 0xFFFF with no zip64 record is taken as it stands: writers
  // write 65,535 entries so, and the directory's own walk checks it.
  if (cd_off > cd_limit || cd_size > cd_limit - cd_off) {
    *why = "the zip package is damaged or truncated (central directory out of bounds)";
    return false;
  }
  if (count > cd_size / 46) {
    *why = "the zip package is damaged (its end record counts more entries than its central directory holds)";
    return false;
  }
  size_t pos = static_cast<size_t>(cd_off);
  const size_t cd_end = static_cast<size_t>(cd_off + cd_size);
  entries_.reserve(static_cast<size_t>(count));
  std::unordered_map<std::string, size_t> seen;  // folded name -> entry
  seen.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    if (cd_end - pos < 46 || Rd32(p + pos) != 0x02014b50) {
      *why = "the zip package is damaged (bad central directory entry)";
      return false;
    }
    ZipEntry e;
    uint16_t flags = Rd16(p + pos + 8);
    e.method = Rd16(p + pos + 10);
    e.mod_time = Rd16(p + pos + 12);
    e.mod_date = Rd16(p + pos + 14);
    e.crc = Rd32(p + pos + 16);
    e.compressed_size = Rd32(p + pos + 20);
    e.size = Rd32(p + pos + 24);
    uint16_t name_len = Rd16(p + pos + 28), extra_len = Rd16(p + pos + 30),
             comment_len = Rd16(p + pos + 32);
    uint64_t local = Rd32(p + pos + 42);
    size_t next = pos + 46 + name_len + extra_len + comment_len;
    if (next > cd_end) {
      *why = "the zip package is damaged (bad central directory entry)";
      return false;
    }
    e.name.assign(reinterpret_cast<const char*>(p + pos + 46), name_len);
    e.utf8_name = (flags & 0x800) != 0;
    if (flags & 1) {
      *why = "the zip package is encrypted";
      return false;
    }
    if (e.method != 0 && e.method != 8) {
      *why = "zip entry " + e.name + " uses a compression method the engine does not read";
      return false;
    }
    // A size or offset marked 0xFFFFFFFF is in the zip64 extra field, which
    // holds those marked, in this order, and no others.
    const bool big_size = e.size == kNo32, big_packed = e.compressed_size == kNo32, big_local = local == kNo32;
    if (big_size || big_packed || big_local) {
      size_t have = 0;
      const unsigned char* z = FindZip64Extra(p + pos + 46 + name_len, extra_len, &have);
      if (z == nullptr || have < 8u * (big_size + big_packed + big_local)) {
        *why = "the zip package is damaged (the zip64 extra field of " + e.name + " is missing or too short)";
        return false;
      }
      if (big_size) e.size = Rd64(z), z += 8;
      if (big_packed) e.compressed_size = Rd64(z), z += 8;
      if (big_local) local = Rd64(z);
    }
    if (local > n || n - local < 30 || Rd32(p + local) != 0x04034b50) {
      *why = "the zip package is damaged (bad local header for " + e.name + ")";
      return false;
    }
    uint16_t local_name_len = Rd16(p + local + 26), local_extra_len = Rd16(p + local + 28);
    // Readers that walk the local headers must find the same name as those
    // that read the directory.
    if (local_name_len != name_len || n - local - 30 < name_len ||
        std::memcmp(p + local + 30, e.name.data(), name_len) != 0) {
      *why = "the zip package is damaged (the local header of " + e.name + " names another entry)";
      return false;
    }
    uint64_t data_off = local + 30 + local_name_len + local_extra_len;
    if (data_off > n || e.compressed_size > n - data_off) {
      *why = "the zip package is damaged or truncated (" + e.name + " runs past the end)";
      return false;
    }
    // And the same sizes, when the local header gives them in its zip64
    // extra field (it may leave them to a data descriptor, flag bit 3).
    if (!(Rd16(p + local + 6) & 8) && (Rd32(p + local + 18) == kNo32 || Rd32(p + local + 22) == kNo32)) {
      size_t have = 0;
      const unsigned char* z = FindZip64Extra(p + local + 30 + name_len, local_extra_len, &have);
      if (z == nullptr || have < 16 || Rd64(z) != e.size || Rd64(z + 8) != e.compressed_size) {
        *why = "the zip package is damaged (the local header of " + e.name +
               " gives other zip64 sizes than the central directory)";
        return false;
      }
    }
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
    e.data_offset = data_off;
    entries_.push_back(std::move(e));
    pos = next;
  }
  // Entries past the count would be read by some readers and not by others,
  // and lost when the package is written back.
  if (pos != cd_end) {
    *why = "the zip package is damaged (its central directory holds more than its end record counts)";
    return false;
  }
  // Declared sizes bound what inflating may produce (a part that inflates to
  // more or less than it declares is refused as damaged), so they are judged
  // here, before any memory is taken for them.
  uint64_t inflated = 0;
  for (const ZipEntry& e : entries_) {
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

void ZipWriter::LowerZip64Limits(uint64_t bytes, uint64_t entries) {
  zip64_bytes_ = std::min<uint64_t>(zip64_bytes_, bytes);
  zip64_entries_ = std::min<uint64_t>(zip64_entries_, entries);
}

// With a sink, what is written goes out in pieces of about this size.
constexpr size_t kFlushAt = 256 * 1024;

// A new deflated entry under the name, times and name flag of like.
static bool DeflatedLike(const ZipEntry& like, ZipEntry* e, std::string* why) {
  if (like.name.size() > 0xffff) {
    *why = "cannot write the entry " + like.name.substr(0, 64) + "...: its name is longer than a zip entry's can be";
    return false;
  }
  e->name = like.name;
  e->method = 8;
  e->mod_time = like.mod_time;
  e->mod_date = like.mod_date;
  e->utf8_name = like.utf8_name;
  return true;
}

bool ZipWriter::Flush(size_t at_least) {
  if (sink_failed_) return false;
  if (!sink_ || out_.size() < at_least || out_.empty()) return true;
  if (!sink_->Write(out_.data(), out_.size())) {
    sink_failed_ = true;
    return false;
  }
  flushed_ += out_.size();
  out_.clear();
  return true;
}

void ZipWriter::AddHeader(const ZipEntry& e, bool zip64) {
  offsets_.push_back(Position());
  Put32(&out_, 0x04034b50);
  Put16(&out_, zip64 ? kZip64Version : kPlainVersion);
  if (zip64) {
    // The local zip64 field holds both sizes, whichever is large.
    PutEntryFields(&out_, e, kNo32, kNo32);
    Put16(&out_, 20);
    out_ += e.name;
    Put16(&out_, 1);
    Put16(&out_, 16);
    Put64(&out_, e.size);
    Put64(&out_, e.compressed_size);
  } else {
    PutEntryFields(&out_, e, static_cast<uint32_t>(e.compressed_size), static_cast<uint32_t>(e.size));
    Put16(&out_, 0);
    out_ += e.name;
  }
  written_.push_back(e);
  local_zip64_.push_back(zip64);
}

// An entry read with zip64 records but small enough for the plain ones is
// written plain: the records follow the sizes and offsets written, never the
// form they were read in, so a package that needs no zip64 is written the
// same whatever it was read from.
void ZipWriter::AddRaw(const ZipEntry& entry, const char* compressed) {
  AddHeader(entry, entry.size >= zip64_bytes_ || entry.compressed_size >= zip64_bytes_);
  const size_t n = static_cast<size_t>(entry.compressed_size);
  if (sink_ && n >= kFlushAt) {
    // A large entry goes to the sink as it is, not through the buffer.
    if (!Flush(0)) return;
    if (!sink_->Write(compressed, n)) {
      sink_failed_ = true;
      return;
    }
    flushed_ += n;
    return;
  }
  out_.append(compressed, n);
  Flush(kFlushAt);
}

bool ZipWriter::AddStreamed(const ZipEntry& like, const std::function<bool(codec::DeflateStream*)>& produce,
                            std::string* why) {
  ZipEntry e;
  if (!DeflatedLike(like, &e, why)) return false;
  const std::string& name = e.name;
  // The header comes first, its crc and sizes filled in once known; its form
  // is settled by the guess, with room for growth and deflate's margin.
  const bool zip64 = like.size + like.size / 8 + (64u << 20) >= zip64_bytes_;
  const uint64_t header = Position();
  AddHeader(e, zip64);
  if (!Flush(0)) {
    *why = "cannot write the saved workbook";
    return false;
  }
  codec::DeflateStream d(codec::StreamLevel());
  d.SetDrain([this](const std::string& bytes) {
    if (!sink_) {
      out_ += bytes;
      return true;
    }
    if (!sink_->Write(bytes.data(), bytes.size())) {
      sink_failed_ = true;
      return false;
    }
    flushed_ += bytes.size();
    return true;
  });
  if (!produce(&d)) {
    if (sink_failed_) *why = "cannot write the saved workbook";
    return false;
  }
  e.crc = d.crc();
  e.size = d.size();
  e.compressed_size = d.compressed_size();
  if (!zip64 && (e.size >= zip64_bytes_ || e.compressed_size >= zip64_bytes_)) {
    *why = "cannot write " + name + ": it grew past what its header can hold";
    return false;
  }
  written_.back() = e;
  std::string fields;
  Put32(&fields, e.crc);
  Put32(&fields, zip64 ? kNo32 : static_cast<uint32_t>(e.compressed_size));
  Put32(&fields, zip64 ? kNo32 : static_cast<uint32_t>(e.size));
  std::string sizes;
  Put64(&sizes, e.size);
  Put64(&sizes, e.compressed_size);
  auto patch = [&](uint64_t at, const std::string& bytes) {
    if (at >= flushed_) {
      out_.replace(static_cast<size_t>(at - flushed_), bytes.size(), bytes);
      return true;
    }
    return sink_->WriteAt(at, bytes.data(), bytes.size());
  };
  if (!patch(header + 14, fields) || (zip64 && !patch(header + 30 + name.size() + 4, sizes))) {
    sink_failed_ = true;
    *why = "cannot write the saved workbook";
    return false;
  }
  return Flush(kFlushAt);
}

bool ZipWriter::AddDeflated(const std::string& name, const std::string& content, uint16_t mod_time,
                            uint16_t mod_date, std::string* why) {
  ZipEntry e;
  e.name = name;
  e.mod_time = mod_time;
  e.mod_date = mod_date;
  for (unsigned char c : name)
    if (c >= 0x80) e.utf8_name = true;  // a new name outside ASCII is UTF-8
  return AddDeflated(e, content, why);
}

bool ZipWriter::AddDeflated(const ZipEntry& like, const std::string& content, std::string* why) {
  ZipEntry e;
  if (!DeflatedLike(like, &e, why)) return false;
  const std::string& name = e.name;
  e.size = content.size();
  e.crc = codec::Crc32(content.data(), content.size());
  // Compressed straight into the archive after a header whose compressed
  // size is filled in once known. Whether the header takes the zip64 form is
  // settled before: by the most deflate can make of the content (a block
  // stored adds 5 bytes, and libdeflate's blocks are at least 5,000 bytes
  // long; the margin is wider).
  const uint64_t most = e.size + e.size / 256 + 64;
  const bool zip64 = most >= zip64_bytes_;
  size_t header = out_.size();
  AddHeader(e, zip64);
  size_t data_start = out_.size();
  if (!codec::DeflateAppend(content.data(), content.size(), level_, &out_)) {
    *why = "cannot compress " + name;
    return false;
  }
  uint64_t packed = out_.size() - data_start;
  if (!zip64 && packed >= zip64_bytes_) {
    *why = "cannot write " + name + ": it deflates to more than its header can hold";
    return false;
  }
  written_.back().compressed_size = packed;
  // Patch the compressed size into the local header: at offset 18, or in the
  // zip64 field after the name (its tag, length and size come first).
  size_t at = zip64 ? header + 30 + name.size() + 4 + 8 : header + 18;
  for (int i = 0; i < (zip64 ? 8 : 4); ++i) out_[at + i] = static_cast<char>((packed >> (8 * i)) & 0xff);
  if (!Flush(kFlushAt)) {
    *why = "cannot write the saved workbook";
    return false;
  }
  return true;
}

bool ZipWriter::Finish(std::string* out, std::string* why) {
  const uint64_t cd_start = Position();
  for (size_t i = 0; i < written_.size(); ++i) {
    const ZipEntry& e = written_[i];
    const uint64_t offset = offsets_[i];
    // Only what does not fit 32 bits goes to the zip64 field, in the order
    // the format gives: size, compressed size, local header offset.
    const bool big_size = e.size >= zip64_bytes_, big_packed = e.compressed_size >= zip64_bytes_,
               big_offset = offset >= zip64_bytes_;
    const int big = big_size + big_packed + big_offset;
    const uint16_t version = big || local_zip64_[i] ? kZip64Version : kPlainVersion;
    Put32(&out_, 0x02014b50);
    Put16(&out_, version);
    Put16(&out_, version);
    PutEntryFields(&out_, e, big_packed ? kNo32 : static_cast<uint32_t>(e.compressed_size),
                   big_size ? kNo32 : static_cast<uint32_t>(e.size));
    Put16(&out_, big ? 4 + 8 * big : 0);
    Put16(&out_, 0);
    Put16(&out_, 0);
    Put16(&out_, 0);
    Put32(&out_, 0);
    Put32(&out_, big_offset ? kNo32 : static_cast<uint32_t>(offset));
    out_ += e.name;
    if (big) {
      Put16(&out_, 1);
      Put16(&out_, 8 * big);
      if (big_size) Put64(&out_, e.size);
      if (big_packed) Put64(&out_, e.compressed_size);
      if (big_offset) Put64(&out_, offset);
    }
  }
  const uint64_t cd_size = Position() - cd_start;
  const uint64_t count = written_.size();
  const bool many = count >= zip64_entries_, big_cd_size = cd_size >= zip64_bytes_,
             big_cd_start = cd_start >= zip64_bytes_;
  if (many || big_cd_size || big_cd_start) {
    const uint64_t at = Position();
    Put32(&out_, kZip64EndSig);
    Put64(&out_, kZip64EndSize - 12);
    Put16(&out_, kZip64Version);
    Put16(&out_, kZip64Version);
    Put32(&out_, 0);
    Put32(&out_, 0);
    Put64(&out_, count);
    Put64(&out_, count);
    Put64(&out_, cd_size);
    Put64(&out_, cd_start);
    Put32(&out_, kZip64LocatorSig);
    Put32(&out_, 0);
    Put64(&out_, at);
    Put32(&out_, 1);
  }
  Put32(&out_, 0x06054b50);
  Put16(&out_, 0);
  Put16(&out_, 0);
  Put16(&out_, many ? 0xffff : static_cast<uint32_t>(count));
  Put16(&out_, many ? 0xffff : static_cast<uint32_t>(count));
  Put32(&out_, big_cd_size ? kNo32 : static_cast<uint32_t>(cd_size));
  Put32(&out_, big_cd_start ? kNo32 : static_cast<uint32_t>(cd_start));
  Put16(&out_, 0);
  if (sink_) {
    if (!Flush(0)) {
      *why = "cannot write the saved workbook";
      return false;
    }
    return true;
  }
  out->swap(out_);
  return true;
}

}  // namespace xlsx
