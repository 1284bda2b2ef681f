#include "spreadsheet/core/number_format.h"

#include "text/ascii.h"

namespace engine {

namespace {

// [h], [hh], [m], [mm], [s], [ss]: elapsed time. Every other bracket is a
// colour ([Red], [Color10]), a condition ([>100]), a locale or currency
// ([$-409], [$€-2]) or a script ([DBNum1]), none of which makes a date.
bool IsElapsedTime(const std::string& inner) {
  if (inner.empty() || inner.size() > 2) return false;
  char unit = AsciiLower(inner[0]);
  if (unit != 'h' && unit != 'm' && unit != 's') return false;
  return inner.size() == 1 || AsciiLower(inner[1]) == unit;
}

}  // namespace

// A number format code that shows a date or a time: date/time letters outside
// quoted text, escapes and brackets, or an elapsed-time bracket.
bool IsDateFormatCode(const std::string& code) {
  // Only the first section decides, as the spreadsheet does for positive numbers.
  bool in_quote = false;
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (in_quote) {
      if (c == '"') in_quote = false;
      continue;
    }
    switch (c) {
      case '"': in_quote = true; break;
      // The next character stands for itself (\ and ! escape it, _ leaves its
      // width, * repeats it).
      case '\\': case '!': case '_': case '*': ++i; break;
      case '[': {
        size_t e = code.find(']', i);
        if (e == std::string::npos) return false;
        if (IsElapsedTime(code.substr(i + 1, e - i - 1))) return true;
        i = e;
        break;
      }
      case ';': return false;
      case 'd': case 'D': case 'm': case 'M': case 'y': case 'Y':
      case 'h': case 'H': case 's': case 'S':
        return true;
      default: break;
    }
  }
  return false;
}

bool IsBuiltinDateFormat(long long id) {
  // 14-22 and 45-47 everywhere; 27-36 and 50-58 East Asian dates; 71-81 Thai
  // dates and times.
  return (id >= 14 && id <= 22) || (id >= 45 && id <= 47) || (id >= 27 && id <= 36) ||
         (id >= 50 && id <= 58) || (id >= 71 && id <= 81);
}

}  // namespace engine
