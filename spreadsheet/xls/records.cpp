#include "spreadsheet/xls/records.h"

#include <cstring>

#include "spreadsheet/xls/bytes.h"

namespace xls {

bool SplitRecords(const std::string& s, std::vector<Record>* out, size_t* tail_begin, std::string* why) {
  out->clear();
  size_t p = 0;
  while (p + 4 <= s.size()) {
    Record r;
    r.type = Get16(s, p);
    r.size = Get16(s, p + 2);
    r.pos = static_cast<uint32_t>(p);
    if (p + 4 + r.size > s.size() || r.size > kMaxRecordData) break;
    out->push_back(r);
    p += 4 + r.size;
  }
  for (size_t k = p; k < s.size(); ++k)
    if (s[k] != '\0') {
      if (why) *why = "a damaged workbook stream: a record runs past its end at byte " + std::to_string(p);
      return false;
    }
  *tail_begin = p;
  return true;
}

LogicalReader::LogicalReader(const std::string& stream, const std::vector<Record>& recs, size_t first)
    : s_(stream) {
  size_t i = first;
  if (i < recs.size()) segs_.push_back({recs[i].data(), recs[i].size});
  for (++i; i < recs.size() && recs[i].type == rt::kContinue; ++i) segs_.push_back({recs[i].data(), recs[i].size});
  next_ = i;
}

bool LogicalReader::at_end() const {
  for (size_t k = seg_; k < segs_.size(); ++k)
    if ((k == seg_ ? off_ : 0) < segs_[k].second) return false;
  return true;
}

bool LogicalReader::Advance() {
  while (seg_ < segs_.size() && off_ >= segs_[seg_].second) {
    if (seg_ + 1 >= segs_.size()) return false;
    ++seg_;
    off_ = 0;
  }
  return seg_ < segs_.size();
}

bool LogicalReader::Read(void* out, size_t n) {
  unsigned char* o = static_cast<unsigned char*>(out);
  while (n > 0) {
    if (!Advance()) return false;
    size_t k = std::min(n, static_cast<size_t>(segs_[seg_].second) - off_);
    if (o) {
      std::memcpy(o, s_.data() + segs_[seg_].first + off_, k);
      o += k;
    }
    off_ += k;
    n -= k;
  }
  return true;
}

bool LogicalReader::Skip(size_t n) { return Read(nullptr, n); }

bool LogicalReader::ReadChars(size_t n, bool high_byte, std::string* utf16, bool* all_compressed) {
  utf16->clear();
  utf16->reserve(n * 2);
  *all_compressed = !high_byte;
  while (n > 0) {
    if (seg_ < segs_.size() && off_ >= segs_[seg_].second) {
      // A continuation restarts with its own flag byte.
      if (seg_ + 1 >= segs_.size()) return false;
      ++seg_;
      off_ = 0;
      if (segs_[seg_].second == 0) return false;
      high_byte = (s_[segs_[seg_].first] & 1) != 0;
      if (high_byte) *all_compressed = false;
      off_ = 1;
    } else if (seg_ >= segs_.size()) {
      return false;
    }
    size_t room = segs_[seg_].second - off_;
    size_t width = high_byte ? 2 : 1;
    size_t k = std::min(n, room / width);
    if (k == 0) {
      if (room > 0) return false;  // half a character before a boundary
      continue;
    }
    const char* p = s_.data() + segs_[seg_].first + off_;
    if (high_byte) {
      utf16->append(p, 2 * k);
    } else {
      for (size_t i = 0; i < k; ++i) {
        utf16->push_back(p[i]);
        utf16->push_back('\0');
      }
    }
    off_ += k * width;
    n -= k;
  }
  return true;
}

void AppendRecord(std::string* stream, uint16_t type, const std::string& data) {
  Add16(stream, type);
  Add16(stream, static_cast<uint32_t>(data.size()));
  *stream += data;
}

}  // namespace xls
