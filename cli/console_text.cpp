#include "cli/console_text.h"

#include "cli/console_platform.h"

void WriteText(std::FILE* stream, const std::string& utf8) {
  std::string out = TextForStream(stream, utf8);
  std::fwrite(out.data(), 1, out.size(), stream);
}

namespace {

// Width of the character starting at s[i]; *next gets the index after it.
int CharWidth(const std::string& s, size_t i, size_t* next) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  unsigned cp = n == 1 ? c : c & (0x7F >> n);
  for (size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  *next = i + n < s.size() ? i + n : s.size();
  // Hangul, CJK, full-width forms and the rest from U+1100 up are drawn double width
  // by the terminals this runs in; close enough for fitting a progress line.
  return cp >= 0x1100 ? 2 : 1;
}

}  // namespace

int DisplayWidth(const std::string& utf8) {
  int width = 0;
  for (size_t i = 0; i < utf8.size();) width += CharWidth(utf8, i, &i);
  return width;
}

std::string FitTail(const std::string& utf8, int columns) {
  if (DisplayWidth(utf8) <= columns) return utf8;
  if (columns <= 3) return std::string(columns > 0 ? columns : 0, '.');
  // Walk backwards over character starts, so that the cut never splits a character.
  int width = 0;
  size_t start = utf8.size();
  while (start > 0) {
    size_t prev = start - 1;
    while (prev > 0 && (static_cast<unsigned char>(utf8[prev]) & 0xC0) == 0x80) --prev;
    size_t after;
    int w = CharWidth(utf8, prev, &after);
    if (width + w > columns - 3) break;
    width += w;
    start = prev;
  }
  return "..." + utf8.substr(start);
}

namespace {

// Bytes of the well-formed UTF-8 character at s[i] (its code point in *cp):
// 0 for a byte that begins none (a stray or cut-off byte, an overlong form, a
// surrogate, a code point past U+10FFFF).
size_t WholeCharLength(const std::string& s, size_t i, unsigned* cp) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  const size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  unsigned code = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    const unsigned char t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return 0;
    code = (code << 6) | (t & 0x3F);
  }
  if ((len == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
      (len == 4 && (code < 0x10000 || code > 0x10FFFF))) {
    return 0;
  }
  *cp = code;
  return len;
}

void AppendEscaped(std::string* out, unsigned char b) {
  static const char kHex[] = "0123456789abcdef";
  *out += "\\x";
  *out += kHex[b >> 4];
  *out += kHex[b & 0xF];
}

// A byte that starts no whole character as \xNN; with controls, also line
// breaks, tabs and control characters made visible.
std::string Visible(const std::string& utf8, bool controls) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    unsigned cp = 0;
    const size_t len = WholeCharLength(utf8, i, &cp);
    if (len == 0) {
      AppendEscaped(&out, static_cast<unsigned char>(utf8[i]));
      ++i;
      continue;
    }
    if (!controls) {
      out.append(utf8, i, len);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) {
      // Control characters, the C1 ones (CSI and its kind) among them.
      for (size_t k = 0; k < len; ++k) AppendEscaped(&out, static_cast<unsigned char>(utf8[i + k]));
    } else {
      out.append(utf8, i, len);
    }
    i += len;
  }
  return out;
}

}  // namespace

std::string OneLine(const std::string& utf8) { return Visible(utf8, true); }

std::string ValidUtf8(const std::string& utf8) { return Visible(utf8, false); }
