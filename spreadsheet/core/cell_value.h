#pragma once
// A cell value as every workbook format hands it out. Texts are UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

enum class ValueKind : uint8_t { Blank, Number, Text, Logical, Error, Date };

struct CellValue {
  ValueKind kind = ValueKind::Blank;
  double number = 0;  // Number, Date (OLE serial), Logical (0/1), Error (error number)
  std::string text;   // Text
};

// The most a cell's text holds, in UTF-16 code units, as the spreadsheet
// application counts its characters.
constexpr size_t kMaxCellTextUnits = 32767;

// The length of a UTF-8 text in UTF-16 code units: two for a character
// beyond U+FFFF, one for any other (a lone surrogate's three-byte form too).
inline size_t Utf16Length(std::string_view utf8) {
  size_t units = 0;
  for (char c : utf8) {
    const unsigned char b = static_cast<unsigned char>(c);
    if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace engine
