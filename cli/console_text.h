#pragma once
// Console output. The front end composes its lines in UTF-8; they reach the
// stream as TextForStream gives them (on Windows in the console's code page).

#include <cstdio>
#include <string>

void WriteText(std::FILE* stream, const std::string& utf8);

// Columns a UTF-8 text takes on a terminal (East Asian characters take two).
int DisplayWidth(const std::string& utf8);
// The end of a UTF-8 text that fits in columns, "..." in front when cut.
std::string FitTail(const std::string& utf8, int columns);
// A text on one line, as every path, name and cell text is printed: line
// breaks and tabs shown as \n, \r and \t, every other control character
// (escape, delete, the C1 controls) and every byte that is not UTF-8 as \xNN.
// A name can then never end a line, redraw the screen or forge a summary.
std::string OneLine(const std::string& utf8);
// A text whose every byte that is not part of a well-formed UTF-8 character
// is shown as \xNN, as OneLine shows it; line breaks and the rest kept.
std::string ValidUtf8(const std::string& utf8);
