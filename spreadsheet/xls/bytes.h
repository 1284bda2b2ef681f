#pragma once
// Little-endian field access and UTF-16 conversion for the binary formats.

#include <cstdint>
#include <cstring>
#include <string>

namespace xls {

inline uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t Get16(const std::string& s, size_t at) {
  return Get16(reinterpret_cast<const unsigned char*>(s.data()) + at);
}
inline uint32_t Get32(const std::string& s, size_t at) {
  return Get32(reinterpret_cast<const unsigned char*>(s.data()) + at);
}
inline void Put16(std::string* s, size_t at, uint32_t v) {
  (*s)[at] = static_cast<char>(v & 0xFF);
  (*s)[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string* s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void Add16(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void Add32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline double GetDouble(const unsigned char* p) {
  uint64_t bits = static_cast<uint64_t>(Get32(p)) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
inline void AddDouble(std::string* s, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof d);
  Add32(s, static_cast<uint32_t>(bits));
  Add32(s, static_cast<uint32_t>(bits >> 32));
}

// UTF-16LE code units (compressed: one byte each, the high byte zero) to UTF-8.
// A lone surrogate keeps its own 3-byte form (see text/utf8.h).
std::string Utf16ToUtf8(const unsigned char* p, size_t units, bool compressed);
// UTF-8 to UTF-16LE bytes; *units gets the count of code units. A lone
// surrogate's 3-byte form is its unit again; malformed bytes become U+FFFD.
std::string Utf8ToUtf16(const std::string& utf8, size_t* units);

}  // namespace xls
