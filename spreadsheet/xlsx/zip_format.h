#pragma once
// The zip records a package is made of, as byte offsets of their fields:
// the reader reads and the writer writes them by these names. Not for use
// outside spreadsheet/xlsx/zip_*.cpp.

#include <cstddef>
#include <cstdint>
#include <string>

#include "spreadsheet/xlsx/zip.h"

namespace xlsx {
namespace zipfmt {

// The local header before each entry's data.
namespace local {
constexpr uint32_t kSignature = 0x04034b50;
constexpr size_t kVersion = 4, kFlags = 6, kMethod = 8, kTime = 10, kDate = 12, kCrc = 14,
                 kCompressedSize = 18, kSize = 22, kNameLength = 26, kExtraLength = 28;
constexpr size_t kFixed = 30;  // then the name and the extra fields
}  // namespace local

// An entry's record in the central directory.
namespace central {
constexpr uint32_t kSignature = 0x02014b50;
constexpr size_t kMadeBy = 4, kVersion = 6, kFlags = 8, kMethod = 10, kTime = 12, kDate = 14, kCrc = 16,
                 kCompressedSize = 20, kSize = 24, kNameLength = 28, kExtraLength = 30, kCommentLength = 32,
                 kDisk = 34, kInternal = 36, kExternal = 38, kLocalOffset = 42;
constexpr size_t kFixed = 46;  // then the name, the extra fields and the comment
}  // namespace central

// The end of central directory record.
namespace end {
constexpr uint32_t kSignature = 0x06054b50;
constexpr size_t kDisk = 4, kDirectoryDisk = 6, kDiskCount = 8, kCount = 10, kDirectorySize = 12,
                 kDirectoryOffset = 16, kCommentLength = 20;
constexpr size_t kFixed = 22;  // then the comment, at most 65535 bytes
}  // namespace end

// The zip64 end of central directory record.
namespace end64 {
constexpr uint32_t kSignature = 0x06064b50;
// The record's length counts what follows kMadeBy's offset.
constexpr size_t kLength = 4, kMadeBy = 12, kVersion = 14, kDisk = 16, kDirectoryDisk = 20, kDiskCount = 24,
                 kCount = 32, kDirectorySize = 40, kDirectoryOffset = 48;
constexpr size_t kFixed = 56;  // without extensible data
}  // namespace end64

// The zip64 end locator, just before the end record.
namespace locator {
constexpr uint32_t kSignature = 0x07064b50;
constexpr size_t kDisk = 4, kEnd64Offset = 8, kDisks = 16;
constexpr size_t kFixed = 20;
}  // namespace locator

// An extra field: its tag and length, then its data.
namespace extra {
constexpr uint16_t kZip64Tag = 1;
constexpr size_t kTag = 0, kLength = 2, kFixed = 4;
}  // namespace extra

// General purpose flags.
constexpr uint16_t kEncrypted = 0x0001;
constexpr uint16_t kDataDescriptor = 0x0008;
constexpr uint16_t kUtf8Name = 0x0800;

// A 32-bit size or offset of this value is in the zip64 records instead.
constexpr uint32_t kNo32 = 0xffffffffu;
// What zip64 records need, and what writes them.
constexpr uint16_t kZip64Version = 45;
constexpr uint16_t kPlainVersion = 20;

inline uint16_t Rd16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Rd32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Rd64(const unsigned char* p) { return Rd32(p) | (static_cast<uint64_t>(Rd32(p + 4)) << 32); }

// The fixed part of a record being written: fields set at their offsets,
// then appended whole.
template <size_t N>
class Fixed {
 public:
  void Set16(size_t at, uint32_t v) { Set(at, v, 2); }
  void Set32(size_t at, uint32_t v) { Set(at, v, 4); }
  void Set64(size_t at, uint64_t v) { Set(at, v, 8); }
  void AppendTo(std::string* s) const { s->append(reinterpret_cast<const char*>(b_), N); }

 private:
  void Set(size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b_[at + i] = static_cast<unsigned char>((v >> (8 * i)) & 0xff);
  }
  unsigned char b_[N] = {};
};

// Little-endian bytes of a value, for patching a field written already.
inline std::string Le(uint64_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return s;
}

// The UTF-8 flag as the entry carried it: the same name bytes keep the same
// meaning for every reader.
inline uint16_t Utf8Flag(const ZipEntry& e) { return e.utf8_name ? kUtf8Name : 0; }

// The zip64 extended information in a block of extra fields: its data and
// length, or nullptr when there is none. A field running past the block
// ends the walk (some writers pad the block with zeros).
inline const unsigned char* FindZip64Extra(const unsigned char* block, size_t len, size_t* field_len) {
  size_t i = 0;
  while (len - i >= extra::kFixed) {
    uint16_t tag = Rd16(block + i + extra::kTag), size = Rd16(block + i + extra::kLength);
    if (len - i - extra::kFixed < size) return nullptr;
    if (tag == extra::kZip64Tag) {
      *field_len = size;
      return block + i + extra::kFixed;
    }
    i += extra::kFixed + size;
  }
  return nullptr;
}

}  // namespace zipfmt
}  // namespace xlsx
