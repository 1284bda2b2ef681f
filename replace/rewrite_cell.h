#pragma once
#include <string>

class ExcelWorkbooks;

// Replaces the whole content of the range start:end of sheet (1-based) by text
// and formats it centred and shrunk to fit, through the workbook object book.
// True when every write took. A cell whose value could not be written keeps its
// format too (no write follows a failed one); why then says what the
// spreadsheet answered.
bool RewriteCell(ExcelWorkbooks& book, const std::string& start, const std::string& end, int sheet,
                 const std::string& text, std::string* why = nullptr);

// The value write alone, with the cell's format left as it was; true when it
// took.
bool RewriteCellValue(ExcelWorkbooks& book, const std::string& start, const std::string& end, int sheet,
                      const std::string& text, std::string* why = nullptr);
