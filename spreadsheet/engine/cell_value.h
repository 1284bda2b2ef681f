#pragma once
// A cell value as every workbook format hands it out. Texts are UTF-8.

#include <cstdint>
#include <string>

namespace engine {

enum class ValueKind : uint8_t { Blank, Number, Text, Logical, Error, Date };

struct CellValue {
  ValueKind kind = ValueKind::Blank;
  double number = 0;  // Number, Date (OLE serial), Logical (0/1), Error (error number)
  std::string text;   // Text
};

}  // namespace engine
