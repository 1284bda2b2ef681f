#include "spreadsheet/engine/number_format.h"

namespace engine {

// A number format code that shows a date or a time: date/time letters outside
// quoted text, [colour]/[condition] brackets and escaped characters.
bool IsDateFormatCode(const std::string& code) {
  // Only the first section decides, as the spreadsheet does for positive numbers.
  bool in_quote = false;
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (in_quote) {
      if (c == '"') in_quote = false;
      continue;
    }
    if (c == '"') {
      in_quote = true;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      size_t e = code.find(']', i);
      if (e == std::string::npos) return false;
      std::string inner = code.substr(i + 1, e - i - 1);
      // Elapsed time [h] [mm] [ss] is a time format.
      if (!inner.empty() && (inner[0] == 'h' || inner[0] == 'H' || inner[0] == 'm' ||
                             inner[0] == 'M' || inner[0] == 's' || inner[0] == 'S'))
        return true;
      i = e;
    } else if (c == ';') {
      return false;
    } else {
      switch (c) {
        case 'd': case 'D': case 'm': case 'M': case 'y': case 'Y':
        case 'h': case 'H': case 's': case 'S':
          return true;
        default: break;
      }
    }
  }
  return false;
}

bool IsBuiltinDateFormat(long long id) {
  return (id >= 14 && id <= 22) || (id >= 45 && id <= 47) || (id >= 27 && id <= 36) ||
         (id >= 50 && id <= 58);
}

}  // namespace engine
