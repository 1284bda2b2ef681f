#include "spreadsheet/xls/shared_strings.h"

#include <algorithm>

#include "spreadsheet/xls/bytes.h"

namespace xls {

namespace {
const std::string kEmpty;
}

bool SharedStrings::ReadEntry(LogicalReader* r, size_t limit, Entry* e) {
  unsigned char h[3];
  uint32_t ext_size = 0;
  if (!r->Read(h, 3)) return false;
  const uint16_t cch = Get16(h);
  const uint8_t flags = h[2];
  if (flags & 0x08) {
    unsigned char b[2];
    if (!r->Read(b, 2)) return false;
    e->runs = Get16(b);
  }
  if (flags & 0x04) {
    unsigned char b[4];
    if (!r->Read(b, 4)) return false;
    ext_size = Get32(b);
  }
  std::string utf16;
  if (!r->ReadChars(cch, (flags & 1) != 0, &utf16, &e->compressed)) return false;
  if (e->runs) {
    e->rich.resize(4u * e->runs);
    if (!r->Read(&e->rich[0], e->rich.size())) return false;
  }
  if (ext_size) {
    if (ext_size > limit) return false;
    e->ext.resize(ext_size);
    if (!r->Read(&e->ext[0], ext_size)) return false;
  }
  e->utf8 = Utf16ToUtf8(reinterpret_cast<const unsigned char*>(utf16.data()), cch, false);
  if (e->compressed) {
    e->chars.resize(cch);
    for (size_t k = 0; k < cch; ++k) e->chars[k] = utf16[2 * k];
  } else {
    e->chars = std::move(utf16);
  }
  return true;
}

bool SharedStrings::Parse(const std::string& stream, const std::vector<Record>& recs, size_t sst, std::string* why) {
  strings_.clear();
  plain_.clear();
  LogicalReader r(stream, recs, sst);
  unsigned char head[8];
  if (!r.Read(head, 8)) {
    if (why) *why = "a damaged workbook stream: the shared-string table is cut short";
    return false;
  }
  // The records are trusted over the header's count: some writers count
  // more strings than they store, some fewer, and a cell may point at a
  // string past the count. Every whole string the records hold is read;
  // past the count, bytes that make no whole string are left aside.
  const uint32_t counted = Get32(head + 4);
  for (uint32_t i = 0; !r.at_end(); ++i) {
    Entry e;
    if (!ReadEntry(&r, stream.size(), &e)) {
      if (i >= counted) break;
      if (why) *why = "a damaged workbook stream: shared string " + std::to_string(i) + " is cut short";
      return false;
    }
    if (!e.runs && e.ext.empty()) plain_.emplace(e.utf8, static_cast<uint32_t>(strings_.size()));
    strings_.push_back(std::move(e));
  }
  return true;
}

const std::string& SharedStrings::Text(uint32_t i) const { return i < strings_.size() ? strings_[i].utf8 : kEmpty; }

uint32_t SharedStrings::Add(const std::string& utf8) {
  auto it = plain_.find(utf8);
  if (it != plain_.end()) return it->second;
  Entry e;
  e.utf8 = utf8;
  size_t units = 0;
  std::string wide = Utf8ToUtf16(utf8, &units);
  e.compressed = true;
  for (size_t k = 0; k < units; ++k)
    if (wide[2 * k + 1] != 0) e.compressed = false;
  if (e.compressed) {
    for (size_t k = 0; k < units; ++k) e.chars.push_back(wide[2 * k]);
  } else {
    e.chars = std::move(wide);
  }
  uint32_t index = static_cast<uint32_t>(strings_.size());
  strings_.push_back(std::move(e));
  plain_.emplace(utf8, index);
  return index;
}

SharedStrings::Written SharedStrings::Write(uint32_t total) const {
  Written w;
  const size_t count = strings_.size();
  w.per_bucket = static_cast<uint16_t>(std::max<size_t>(8, (count + 127) / 128));
  std::string rec;      // data of the record being filled
  uint16_t type = rt::kSst;
  auto flush = [&]() {
    AppendRecord(&w.records, type, rec);
    rec.clear();
    type = rt::kContinue;
  };
  auto room = [&]() { return kMaxRecordData - rec.size(); };
  Add32(&rec, total);
  Add32(&rec, static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const Entry& e = strings_[i];
    const size_t width = e.compressed ? 1 : 2;
    const size_t cch = e.chars.size() / width;
    const size_t head = 3 + (e.runs ? 2 : 0) + (e.ext.empty() ? 0 : 4);
    // The header and a first character never part.
    if (room() < head + (cch ? width : 0)) flush();
    if (i % w.per_bucket == 0)
      w.buckets.push_back({static_cast<uint32_t>(w.records.size() + 4 + rec.size()), static_cast<uint16_t>(4 + rec.size())});
    Add16(&rec, static_cast<uint32_t>(cch));
    rec.push_back(static_cast<char>((e.compressed ? 0 : 1) | (e.ext.empty() ? 0 : 4) | (e.runs ? 8 : 0)));
    if (e.runs) Add16(&rec, e.runs);
    if (!e.ext.empty()) Add32(&rec, static_cast<uint32_t>(e.ext.size()));
    for (size_t done = 0; done < cch;) {
      size_t k = std::min(cch - done, room() / width);
      if (k == 0) {
        flush();
        rec.push_back(static_cast<char>(e.compressed ? 0 : 1));
        continue;
      }
      rec.append(e.chars, done * width, k * width);
      done += k;
    }
    for (size_t k = 0; k < e.rich.size(); k += 4) {
      if (room() < 4) flush();
      rec.append(e.rich, k, 4);
    }
    if (!e.ext.empty()) {
      if (room() < e.ext.size() && e.ext.size() <= kMaxRecordData) flush();
      for (size_t done = 0; done < e.ext.size();) {
        if (room() == 0) flush();
        size_t k = std::min(e.ext.size() - done, room());
        rec.append(e.ext, done, k);
        done += k;
      }
    }
  }
  flush();
  return w;
}

std::string SharedStrings::ExtSst(const Written& w, uint32_t sst_pos) {
  std::string data;
  Add16(&data, w.per_bucket);
  for (const auto& b : w.buckets) {
    Add32(&data, sst_pos + b.first);
    Add16(&data, b.second);
    Add16(&data, 0);
  }
  std::string out;
  AppendRecord(&out, rt::kExtSst, data);
  return out;
}

}  // namespace xls
