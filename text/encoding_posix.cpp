#include "text/encoding.h"
#include "text/utf8.h"

// Linux texts are UTF-8 throughout.
void UseUtf8Texts() {}
std::string FromUtf8(const std::string& utf8) { return utf8; }
std::string ToUtf8(const std::string& text) { return text; }
size_t InvalidTextAt(const std::string& text) { return InvalidUtf8At(text); }
std::string TextEncodingName() { return "UTF-8"; }
std::string AnsiToText(const std::string& ansi) { return ansi; }
