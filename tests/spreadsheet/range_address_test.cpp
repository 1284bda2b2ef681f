// Range addresses as the spreadsheet writes them, read back into areas.

#include <gtest/gtest.h>

#include "spreadsheet/component/range_address.h"

namespace {

TEST(RangeAddress, EveryFormTheSpreadsheetWrites) {
  struct Case {
    const char* text;
    int row1, col1, row2, col2;
  } cases[] = {
      {"$B$2", 2, 2, 2, 2},
      {"$B$2:$D$5", 2, 2, 5, 4},
      {"d5:b$2", 2, 2, 5, 4},
      {"$1:$3", 1, 1, 3, 16384},
      {"3:1", 1, 1, 3, 16384},
      {"$1:$1048576", 1, 1, 1048576, 16384},
      {"$A:$C", 1, 1, 1048576, 3},
      {"xfd:$a", 1, 1, 1048576, 16384},
  };
  for (const Case& c : cases) {
    xlsx::CellRect area;
    ASSERT_TRUE(ParseRangeAddress(c.text, &area)) << c.text;
    EXPECT_EQ(area.row1, c.row1) << c.text;
    EXPECT_EQ(area.col1, c.col1) << c.text;
    EXPECT_EQ(area.row2, c.row2) << c.text;
    EXPECT_EQ(area.col2, c.col2) << c.text;
  }
}

TEST(RangeAddress, NothingElse) {
  for (const char* text : {"", "A", "1", "$A:3", "$1:C", "$$1:$2", "$0:$3", "$1:$1048577", "$A:$XFE", "XFE1",
                           "A1048577", "AAAA1", "A0", "B2:D", "$B$2,$D$5", "A1:B2:C3"}) {
    xlsx::CellRect area{7, 7, 7, 7};
    EXPECT_FALSE(ParseRangeAddress(text, &area)) << text;
    EXPECT_EQ(area.row1, 7) << text << ": left as it was";
  }
}

}  // namespace
