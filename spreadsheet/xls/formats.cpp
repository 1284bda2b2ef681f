#include "spreadsheet/xls/formats.h"

#include <array>

#include "spreadsheet/core/number_format.h"
#include "spreadsheet/xls/bytes.h"

namespace xls {

namespace {
constexpr size_t kXfSize = 20;
constexpr size_t kXfExtIndex = 14;  // ixfe within XFEXT: after the 12-byte FRT header and 2 reserved
}

uint32_t XfChecksum(const std::vector<std::string>& xfs, size_t count) {
  // Made once, before any thread can read it: workbooks are saved on several threads.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t v = i << 24;
      for (int b = 0; b < 8; ++b) v = (v & 0x80000000u) ? (v << 1) ^ 0xAFu : v << 1;
      t[i] = v;
    }
    return t;
  }();
  uint32_t crc = 0;
  for (size_t i = 0; i < count && i < xfs.size(); ++i)
    for (unsigned char c : xfs[i]) crc = (crc << 8) ^ table[(crc >> 24) ^ c];
  return crc;
}

void Formats::OnFormat(const unsigned char* d, size_t size) {
  if (size < 5) return;
  int id = Get16(d);
  size_t cch = Get16(d + 2);
  bool high = (d[4] & 1) != 0;
  size_t avail = (size - 5) / (high ? 2 : 1);
  if (cch > avail) cch = avail;
  codes_[id] = Utf16ToUtf8(d + 5, cch, !high);
}

void Formats::OnXf(const unsigned char* d, size_t size) {
  std::string x(reinterpret_cast<const char*>(d), size < kXfSize ? size : kXfSize);
  x.resize(kXfSize, '\0');
  xfs_.push_back(std::move(x));
  original_ = xfs_.size();
}

void Formats::OnXfExt(const unsigned char* d, size_t size) {
  if (size < kXfExtIndex + 2) return;
  ext_[Get16(d + kXfExtIndex)] = std::string(reinterpret_cast<const char*>(d), size);
}

void Formats::OnXfCrc(const unsigned char* d, size_t size) {
  if (size < 20) return;
  crc_.assign(reinterpret_cast<const char*>(d), size);
  crc_ok_ = Get16(d + 14) == xfs_.size() && Get32(d + 16) == XfChecksum(xfs_, xfs_.size());
}

bool Formats::IsDate(uint32_t xf) const {
  if (xf >= xfs_.size()) return false;
  int id = Get16(xfs_[xf], 2);
  auto it = codes_.find(id);
  if (it != codes_.end()) return engine::IsDateFormatCode(it->second);
  return engine::IsBuiltinDateFormat(id);
}

std::string Formats::Key(size_t xf) const {
  std::string k = xfs_[xf];
  auto e = ext_.find(xf);
  if (e != ext_.end()) {
    std::string ext = e->second;
    Put16(&ext, kXfExtIndex, 0);
    k += ext;
  }
  return k;
}

bool Formats::Derive(uint32_t xf, int horizontal, int shrink, uint32_t* out, std::string* why) {
  if (xf >= xfs_.size()) {
    if (why) *why = "a cell refers to cell format " + std::to_string(xf) + ", which the workbook does not have";
    return false;
  }
  std::string x = xfs_[xf];
  const bool style = (x[4] & 0x04) != 0;
  if (style) {
    // A cell formatted straight from a style gets a cell format under it.
    uint16_t flags = Get16(x, 4);
    flags = static_cast<uint16_t>((flags & 0x000B) | (xf << 4));
    Put16(&x, 4, flags);
    x[9] = static_cast<char>(x[9] | 0xFC);  // a style's attributes, held by the cell format itself
  }
  if (horizontal >= 0) x[6] = static_cast<char>((x[6] & ~0x07) | (horizontal & 0x07));
  if (shrink >= 0) x[8] = static_cast<char>(shrink ? (x[8] | 0x10) : (x[8] & ~0x10));
  x[9] = static_cast<char>(x[9] | 0x10);  // the alignment is the cell's own
  if (!style && x == xfs_[xf]) {
    *out = xf;
    return true;
  }
  std::string key = x;
  auto e = ext_.find(xf);
  std::string ext;
  if (e != ext_.end()) {
    ext = e->second;
    Put16(&ext, kXfExtIndex, 0);
    key += ext;
  }
  if (!keyed_) {
    for (size_t i = 0; i < xfs_.size(); ++i)
      if (!(xfs_[i][4] & 0x04)) by_key_.emplace(Key(i), static_cast<uint32_t>(i));
    keyed_ = true;
  }
  auto found = by_key_.find(key);
  if (found != by_key_.end()) {
    *out = found->second;
    return true;
  }
  if (xfs_.size() >= kMaxXf) {
    if (why) *why = "the workbook already holds the most cell formats a .xls file may have (" +
                    std::to_string(kMaxXf) + ")";
    return false;
  }
  uint32_t index = static_cast<uint32_t>(xfs_.size());
  xfs_.push_back(x);
  if (!ext.empty()) {
    Put16(&ext, kXfExtIndex, index);
    ext_[index] = ext;
  }
  by_key_.emplace(key, index);
  *out = index;
  return true;
}

std::vector<std::string> Formats::NewXfs() const {
  return std::vector<std::string>(xfs_.begin() + static_cast<long>(original_), xfs_.end());
}

std::vector<std::string> Formats::NewXfExts() const {
  std::vector<std::string> out;
  for (auto it = ext_.lower_bound(original_); it != ext_.end(); ++it) out.push_back(it->second);
  return out;
}

std::string Formats::XfCrc() const {
  if (crc_.empty()) return std::string();
  std::string c = crc_;
  Put16(&c, 14, static_cast<uint32_t>(xfs_.size()));
  // A checksum that did not match before is not ours to mend.
  if (crc_ok_) Put32(&c, 16, XfChecksum(xfs_, xfs_.size()));
  return c;
}

}  // namespace xls
