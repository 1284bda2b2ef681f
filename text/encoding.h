#pragma once
// The tool's text encoding: UTF-8 on Linux; on Windows the ANSI code page
// (the window's, whose controls and calls are ANSI) unless the program chose
// UTF-8 at start (the console, which reaches the system through its wide
// calls). Source files are UTF-8; texts shown to the user go through FromUtf8.

#include <string>

// Makes UTF-8 the tool's text encoding on Windows (it is already elsewhere).
// Called once, first thing in main, before any text is made: the text rules
// and every conversion follow the choice from then on.
void UseUtf8Texts();

// UTF-8 to the tool's encoding (identity when that is UTF-8). Characters the
// code page cannot hold become "?".
std::string FromUtf8(const std::string& utf8);
// The tool's encoding to UTF-8 (identity when that is UTF-8).
std::string ToUtf8(const std::string& text);

// Where a text stops being valid in the tool's encoding: the byte offset of
// the first byte that does not begin a whole, well-formed character (a stray
// or cut-off byte, an overlong form, a surrogate...), or std::string::npos
// when the whole text is valid.
size_t InvalidTextAt(const std::string& text);
// The tool's encoding as the user knows it: "UTF-8", "code page 936".
std::string TextEncodingName();

// Bytes in the system's ANSI code page to the tool's encoding: a list of file
// names another Windows program wrote. Identity where the tool's texts are
// in that code page, and on Linux, which has none (names are bytes there).
std::string AnsiToText(const std::string& ansi);

#ifdef _WIN32
// Whether the tool's texts are UTF-8 (UseUtf8Texts was called).
bool TextsAreUtf8();
// The tool's encoding to UTF-16 and back, for the calls that take wide texts
// (automation strings, wide Win32 calls). WideToText gives "?" for what the
// code page cannot hold; WideFitsText says whether it holds every character.
std::wstring TextToWide(const std::string& text);
std::string WideToText(const wchar_t* text, size_t length);
bool WideFitsText(const wchar_t* text, size_t length);
#endif
