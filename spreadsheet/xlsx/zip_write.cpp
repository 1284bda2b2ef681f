// Writing a zip package: entries copied still compressed or deflated anew,
// then the central directory and the end records.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "spreadsheet/xlsx/codec.h"
#include "spreadsheet/xlsx/zip.h"
#include "spreadsheet/xlsx/zip_format.h"

namespace xlsx {

using namespace zipfmt;

namespace {

// The fields a local header and its central directory record share, from
// the flags to the name's length; sizes as the record gives them (kNo32
// when they are in its zip64 field).
void SetLocalFields(Fixed<local::kFixed>* h, const ZipEntry& e, uint32_t compressed_size, uint32_t size) {
  h->Set16(local::kFlags, Utf8Flag(e));
  h->Set16(local::kMethod, e.method);
  h->Set16(local::kTime, e.mod_time);
  h->Set16(local::kDate, e.mod_date);
  h->Set32(local::kCrc, e.crc);
  h->Set32(local::kCompressedSize, compressed_size);
  h->Set32(local::kSize, size);
  h->Set16(local::kNameLength, static_cast<uint32_t>(e.name.size()));
}

void SetCentralFields(Fixed<central::kFixed>* h, const ZipEntry& e, uint32_t compressed_size, uint32_t size) {
  h->Set16(central::kFlags, Utf8Flag(e));
  h->Set16(central::kMethod, e.method);
  h->Set16(central::kTime, e.mod_time);
  h->Set16(central::kDate, e.mod_date);
  h->Set32(central::kCrc, e.crc);
  h->Set32(central::kCompressedSize, compressed_size);
  h->Set32(central::kSize, size);
  h->Set16(central::kNameLength, static_cast<uint32_t>(e.name.size()));
}

// An extra field's tag and length.
void AppendExtraHead(std::string* s, uint16_t tag, uint32_t length) {
  Fixed<extra::kFixed> x;
  x.Set16(extra::kTag, tag);
  x.Set16(extra::kLength, length);
  x.AppendTo(s);
}

}  // namespace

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
  Fixed<local::kFixed> h;
  h.Set32(0, local::kSignature);
  h.Set16(local::kVersion, zip64 ? kZip64Version : kPlainVersion);
  if (zip64) {
    // The local zip64 field holds both sizes, whichever is large.
    SetLocalFields(&h, e, kNo32, kNo32);
    h.Set16(local::kExtraLength, extra::kFixed + 16);
    h.AppendTo(&out_);
    out_ += e.name;
    AppendExtraHead(&out_, extra::kZip64Tag, 16);
    out_ += Le(e.size, 8);
    out_ += Le(e.compressed_size, 8);
  } else {
    SetLocalFields(&h, e, static_cast<uint32_t>(e.compressed_size), static_cast<uint32_t>(e.size));
    h.AppendTo(&out_);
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
  // The crc and both sizes lie side by side in the local header.
  std::string fields = Le(e.crc, 4) + Le(zip64 ? kNo32 : static_cast<uint32_t>(e.compressed_size), 4) +
                       Le(zip64 ? kNo32 : static_cast<uint32_t>(e.size), 4);
  std::string sizes = Le(e.size, 8) + Le(e.compressed_size, 8);
  auto patch = [&](uint64_t at, const std::string& bytes) {
    if (at >= flushed_) {
      out_.replace(static_cast<size_t>(at - flushed_), bytes.size(), bytes);
      return true;
    }
    return sink_->WriteAt(at, bytes.data(), bytes.size());
  };
  if (!patch(header + local::kCrc, fields) ||
      (zip64 && !patch(header + local::kFixed + name.size() + extra::kFixed, sizes))) {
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
  size_t at = zip64 ? header + local::kFixed + name.size() + extra::kFixed + 8 : header + local::kCompressedSize;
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
    Fixed<central::kFixed> h;
    h.Set32(0, central::kSignature);
    h.Set16(central::kMadeBy, version);
    h.Set16(central::kVersion, version);
    SetCentralFields(&h, e, big_packed ? kNo32 : static_cast<uint32_t>(e.compressed_size),
                     big_size ? kNo32 : static_cast<uint32_t>(e.size));
    h.Set16(central::kExtraLength, big ? extra::kFixed + 8 * big : 0);
    h.Set32(central::kLocalOffset, big_offset ? kNo32 : static_cast<uint32_t>(offset));
    h.AppendTo(&out_);
    out_ += e.name;
    if (big) {
      AppendExtraHead(&out_, extra::kZip64Tag, 8 * big);
      if (big_size) out_ += Le(e.size, 8);
      if (big_packed) out_ += Le(e.compressed_size, 8);
      if (big_offset) out_ += Le(offset, 8);
    }
  }
  const uint64_t cd_size = Position() - cd_start;
  const uint64_t count = written_.size();
  const bool many = count >= zip64_entries_, big_cd_size = cd_size >= zip64_bytes_,
             big_cd_start = cd_start >= zip64_bytes_;
  if (many || big_cd_size || big_cd_start) {
    const uint64_t at = Position();
    Fixed<end64::kFixed> z;
    z.Set32(0, end64::kSignature);
    z.Set64(end64::kLength, end64::kFixed - end64::kMadeBy);
    z.Set16(end64::kMadeBy, kZip64Version);
    z.Set16(end64::kVersion, kZip64Version);
    z.Set64(end64::kDiskCount, count);
    z.Set64(end64::kCount, count);
    z.Set64(end64::kDirectorySize, cd_size);
    z.Set64(end64::kDirectoryOffset, cd_start);
    z.AppendTo(&out_);
    Fixed<locator::kFixed> l;
    l.Set32(0, locator::kSignature);
    l.Set64(locator::kEnd64Offset, at);
    l.Set32(locator::kDisks, 1);
    l.AppendTo(&out_);
  }
  Fixed<end::kFixed> r;
  r.Set32(0, end::kSignature);
  r.Set16(end::kDiskCount, many ? 0xffff : static_cast<uint32_t>(count));
  r.Set16(end::kCount, many ? 0xffff : static_cast<uint32_t>(count));
  r.Set32(end::kDirectorySize, big_cd_size ? kNo32 : static_cast<uint32_t>(cd_size));
  r.Set32(end::kDirectoryOffset, big_cd_start ? kNo32 : static_cast<uint32_t>(cd_start));
  r.AppendTo(&out_);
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
