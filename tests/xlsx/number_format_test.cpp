#include "spreadsheet/core/number_format.h"

#include <gtest/gtest.h>

namespace {

// Format codes as real workbooks carry them (most of them found in workbooks
// written by spreadsheet applications), with whether a number shown through
// them reads as a date or a time.
TEST(NumberFormat, DatesAreTheCodesThatShowDatesOrTimes) {
  const struct {
    const char* code;
    bool date;
  } cases[] = {
      {"General", false},
      {"GENERAL", false},
      {"", false},
      {"@", false},
      {"0.00", false},
      {"0.00E+00", false},
      {"#,##0.00,", false},
      {"0.0%", false},
      {"0.00\"°\"", false},
      {"\" Excellent\"", false},
      {"\"TRUE\";\"TRUE\";\"FALSE\"", false},
      {"[Magenta]0.00", false},
      {"[Red]#,##0;\\-#,##0;0", false},
      {"[Color10]0", false},
      {"[Green]General", false},
      {"[>100]0;0.00", false},
      {"[>999999]#,,\"M\";[>999]#,\"K\";#", false},
      {"[=0]?;hh:mm", false},
      {"[$-409]#,##0", false},
      {"#,##0.00\\ [$€-40C]", false},
      {"[$$-409]#,##0.00_);[Red]\\([$$-409]#,##0.00\\)", false},
      {"_-* #,##0.00\\ [$€]_-;\\-* #,##0.00\\ [$€]_-;_-* \"-\"??\\ [$€]_-;_-@_-", false},
      {"[DBNum1][$-804]General", false},
      {"_-* #,##0.00\\ _D_M_-;\\-* #,##0.00\\ _D_M_-;_-* \"-\"??\\ _D_M_-;_-@_-", false},
      {"_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)", false},
      {"0!h", false},
      {"0\\s", false},
      {"*m0", false},
      {"[hhh]0", false},
      {"[hm]0", false},
      {"m/d/yyyy;@", true},
      {"DD.MM.YYYY", true},
      {"mmmm", true},
      {"dd\\-mmm\\-yyyy\\ hh:mm:ss.000", true},
      {"h:mm:ss\\ AM/PM", true},
      {"[$-409]mmmm\\ d\\,\\ yyyy;@", true},
      {"[$-F800]dddd\\,\\ mmmm\\ dd\\,\\ yyyy", true},
      {"[$-010409]dd-mmm-yyyy", true},
      {"[Red]yyyy-mm-dd", true},
      {"[h]:mm:ss", true},
      {"[hh]:mm", true},
      {"[H]", true},
      {"[m]", true},
      {"[mm]:ss", true},
      {"[s]", true},
      {"[ss].00", true},
      {"\"day\" d", true},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::IsDateFormatCode(c.code), c.date) << c.code;
}

// The built-in formats a workbook names by id alone.
TEST(NumberFormat, BuiltInDateIds) {
  const struct {
    long long id;
    bool date;
  } cases[] = {
      {0, false},  {1, false},  {4, false},  {10, false}, {11, false}, {12, false}, {13, false},
      {14, true},  {15, true},  {18, true},  {20, true},  {22, true},  {23, false}, {26, false},
      {27, true},  {36, true},  {37, false}, {38, false}, {44, false}, {45, true},  {46, true},
      {47, true},  {48, false}, {49, false}, {50, true},  {58, true},  {59, false}, {70, false},
      {71, true},  {79, true},  {81, true},  {82, false}, {164, false},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::IsBuiltinDateFormat(c.id), c.date) << c.id;
}

}  // namespace
