#pragma once
// The tool's text encoding: the ANSI code page on Windows, UTF-8 elsewhere.
// Source files are UTF-8; texts shown to the user go through FromUtf8.

#include <string>

// UTF-8 to the tool's encoding (identity on Linux). Characters the code page
// cannot hold become "?".
std::string FromUtf8(const std::string& utf8);
// The tool's encoding to UTF-8 (identity on Linux).
std::string ToUtf8(const std::string& text);

// Where a text stops being valid in the tool's encoding: the byte offset of
// the first byte that does not begin a whole, well-formed character (a stray
// or cut-off byte, an overlong form, a surrogate...), or std::string::npos
// when the whole text is valid.
size_t InvalidTextAt(const std::string& text);
// The tool's encoding as the user knows it: "UTF-8", "code page 936".
std::string TextEncodingName();

#ifdef _WIN32
// The ANSI code page to UTF-16 and back, for the calls that take wide texts
// (automation strings, wide Win32 calls).
std::wstring AnsiToWide(const std::string& text);
std::string WideToAnsi(const wchar_t* text, size_t length);
#endif
