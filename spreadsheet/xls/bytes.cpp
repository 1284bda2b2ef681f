#include "spreadsheet/xls/bytes.h"

#include "text/utf8.h"

namespace xls {

std::string Utf16ToUtf8(const unsigned char* p, size_t units, bool compressed) {
  std::u16string wide(units, u'\0');
  for (size_t i = 0; i < units; ++i) wide[i] = compressed ? p[i] : Get16(p + 2 * i);
  std::string out;
  out.reserve(units);
  AppendUtf16(&out, wide.data(), wide.size());
  return out;
}

std::string Utf8ToUtf16(const std::string& s, size_t* units) {
  const std::u16string wide = Utf16Of(s);
  std::string out;
  out.reserve(2 * wide.size());
  for (char16_t u : wide) Add16(&out, u);
  *units = wide.size();
  return out;
}

}  // namespace xls
