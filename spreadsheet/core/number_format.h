#pragma once
// Number-format classification, shared by every workbook format: which
// formats show a number as a date or a time.

#include <string>

namespace engine {

// A format code (the first section decides) that shows a date or a time.
bool IsDateFormatCode(const std::string& code);
// A built-in format id that shows a date or a time.
bool IsBuiltinDateFormat(long long id);

}  // namespace engine
