#pragma once
#include <string>

// Appends the UTF-8 form of the code point cp.
void AppendUtf8(std::string* out, unsigned long cp);

// The byte offset of the first byte of t that does not begin a whole,
// well-formed UTF-8 character (a stray or cut-off byte, an overlong form, a
// surrogate, a code point past U+10FFFF); std::string::npos when t is valid.
size_t InvalidUtf8At(const std::string& t);
