#pragma once
// Cell formats of a BIFF8 workbook: number formats (for telling dates),
// the XF records with their XFEXT extensions, and the centred / shrink-to-fit
// formats derived from a cell's own.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace xls {

// The most XF records a workbook may hold.
constexpr size_t kMaxXf = 4050;

class Formats {
 public:
  void OnFormat(const unsigned char* data, size_t size);
  void OnXf(const unsigned char* data, size_t size);
  void OnXfExt(const unsigned char* data, size_t size);
  void OnXfCrc(const unsigned char* data, size_t size);

  size_t count() const { return xfs_.size(); }
  bool IsDate(uint32_t xf) const;

  // The format for a cell formatted with xf after an alignment edit:
  // horizontal is an alc value (0-7) or -1 to keep, shrink 0/1 or -1. An
  // identical existing format is reused; a new one is added otherwise.
  bool Derive(uint32_t xf, int horizontal, int shrink, uint32_t* out, std::string* why);

  // What a save adds: XF record data in order after the last one, and the
  // XFEXT record data that go with them.
  size_t original_count() const { return original_; }
  std::vector<std::string> NewXfs() const;
  std::vector<std::string> NewXfExts() const;
  // The XFCRC record data for the formats after the save (empty when the
  // workbook has none).
  std::string XfCrc() const;

 private:
  std::string Key(size_t xf) const;
  std::vector<std::string> xfs_;      // 20-byte XF data
  std::map<size_t, std::string> ext_;  // xf -> XFEXT data
  std::unordered_map<std::string, uint32_t> by_key_;  // cell formats by content
  bool keyed_ = false;
  std::map<int, std::string> codes_;  // format id -> code (UTF-8)
  size_t original_ = 0;
  std::string crc_;  // XFCRC data as read
  bool crc_ok_ = false;
};

// The checksum of the XF data kept in XFCRC.
uint32_t XfChecksum(const std::vector<std::string>& xfs, size_t count);

}  // namespace xls
