#include "spreadsheet/xls/bytes.h"

#include "text/utf8.h"

namespace xls {

std::string Utf16ToUtf8(const unsigned char* p, size_t units, bool compressed) {
  std::string out;
  out.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    unsigned long u = compressed ? p[i] : Get16(p + 2 * i);
    if (!compressed && u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      unsigned long lo = Get16(p + 2 * (i + 1));
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        AppendUtf8(&out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    AppendUtf8(&out, u);
  }
  return out;
}

std::string Utf8ToUtf16(const std::string& s, size_t* units) {
  std::string out;
  size_t n = 0;
  auto unit = [&](unsigned long u) {
    Add16(&out, static_cast<uint32_t>(u));
    ++n;
  };
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    unsigned long cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07, len = 4;
    }
    bool ok = len > 1 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (len > 1 && !ok) {
      cp = 0xFFFD;
      len = 1;
    }
    i += len;
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? 0xFFFD : cp);
    }
  }
  *units = n;
  return out;
}

}  // namespace xls
