#include <windows.h>

#include "text/encoding.h"
#include "text/utf8.h"

namespace {

// CP_ACP (the window's) or CP_UTF8 (the console's); chosen once, at start.
UINT g_code_page = CP_ACP;

std::wstring Widen(const char* s, size_t length, UINT code_page) {
  if (s == nullptr || length == 0) return std::wstring();
  int n = MultiByteToWideChar(code_page, 0, s, static_cast<int>(length), nullptr, 0);
  std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(code_page, 0, s, static_cast<int>(length), &w[0], n);
  return w;
}

std::string Narrow(const wchar_t* w, size_t length, UINT code_page) {
  if (w == nullptr || length == 0) return std::string();
  int n = WideCharToMultiByte(code_page, 0, w, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(code_page, 0, w, static_cast<int>(length), &s[0], n, nullptr, nullptr);
  return s;
}

}  // namespace

void UseUtf8Texts() { g_code_page = CP_UTF8; }
bool TextsAreUtf8() { return g_code_page == CP_UTF8; }

std::string FromUtf8(const std::string& utf8) {
  if (TextsAreUtf8()) return utf8;
  std::wstring w = Widen(utf8.data(), utf8.size(), CP_UTF8);
  return Narrow(w.data(), w.size(), CP_ACP);
}

std::string ToUtf8(const std::string& text) {
  if (TextsAreUtf8()) return text;
  std::wstring w = Widen(text.data(), text.size(), CP_ACP);
  return Narrow(w.data(), w.size(), CP_UTF8);
}

std::wstring TextToWide(const std::string& text) { return Widen(text.data(), text.size(), g_code_page); }
std::string WideToText(const wchar_t* text, size_t length) { return Narrow(text, length, g_code_page); }

bool WideFitsText(const wchar_t* text, size_t length) {
  if (text == nullptr || length == 0) return true;
  if (TextsAreUtf8()) {
    // Only a lone surrogate has no UTF-8 form.
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(length), nullptr, 0, nullptr,
                               nullptr) > 0;
  }
  // No best-fit look-alikes: a name so changed would name another file.
  BOOL used_default = FALSE;
  int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, static_cast<int>(length), nullptr, 0, nullptr,
                              &used_default);
  return n > 0 && !used_default;
}

std::string AnsiToText(const std::string& ansi) {
  if (!TextsAreUtf8()) return ansi;
  std::wstring w = Widen(ansi.data(), ansi.size(), CP_ACP);
  return Narrow(w.data(), w.size(), CP_UTF8);
}

size_t InvalidTextAt(const std::string& text) {
  if (TextsAreUtf8()) return InvalidUtf8At(text);
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const size_t len = IsDBCSLeadByte(static_cast<BYTE>(text[i])) ? 2 : 1;
    // A lead byte cut off by the end, or bytes the code page has no character for.
    if (i + len > n ||
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data() + i, static_cast<int>(len), nullptr, 0) <= 0) {
      return i;
    }
    i += len;
  }
  return std::string::npos;
}

std::string TextEncodingName() { return TextsAreUtf8() ? "UTF-8" : "code page " + std::to_string(GetACP()); }
