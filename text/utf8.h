#pragma once
#include <cstddef>
#include <string>

// Appends the UTF-8 form of the code point cp. A surrogate code point
// (D800-DFFF) gets its own 3-byte form, as a lone surrogate is held.
void AppendUtf8(std::string* out, unsigned long cp);

// The byte offset of the first byte of t that does not begin a whole,
// well-formed UTF-8 character (a stray or cut-off byte, an overlong form, a
// surrogate, a code point past U+10FFFF); std::string::npos when t is valid.
size_t InvalidUtf8At(const std::string& t);

// Texts meet UTF-16 at the file formats. A UTF-16 unit D800-DFFF without its
// partner (a lone surrogate) is held in a text as its own 3-byte form
// (ED A0 80 for D800), so that it is written back as the same unit; a
// high-low pair is always held as the 4-byte form of its character.

// Appends UTF-16 code units as UTF-8: a high-low pair becomes its one
// character, any other surrogate its own 3-byte form.
void AppendUtf16(std::string* out, const char16_t* units, size_t n);
// UTF-8 as UTF-16 code units: a lone surrogate's 3-byte form gives the one
// unit again; a byte that starts no whole character gives U+FFFD.
std::u16string Utf16Of(const std::string& utf8);
