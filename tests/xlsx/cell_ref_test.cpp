#include <gtest/gtest.h>

#include "spreadsheet/core/cell_ref.h"

namespace {

xlsx::CellRect Area(const char* name) {
  xlsx::CellRect r;
  EXPECT_TRUE(xlsx::ParseArea(name, &r)) << name;
  return r;
}

// What cell names and areas give, and which are refused (whole rows and
// columns are the range address reader's, on top of these).
TEST(CellRef, ParseCellAndParseArea) {
  struct Case {
    const char* text;
    bool cell;                    // ParseCell takes it too (an area of one cell)
    int row1, col1, row2, col2;  // the area given
  };
  const Case taken[] = {
      {"B2", true, 2, 2, 2, 2},
      {"$B$2", true, 2, 2, 2, 2},
      {"B$2", true, 2, 2, 2, 2},
      {"$b2", true, 2, 2, 2, 2},
      {"A1", true, 1, 1, 1, 1},
      {"XFD1048576", true, 1048576, 16384, 1048576, 16384},
      {"A1:C3", false, 1, 1, 3, 3},
      {"B2:A1", false, 1, 1, 2, 2},
      {"C1:A3", false, 1, 1, 3, 3},
      {"$D$5:b$2", false, 2, 2, 5, 4},
      {"A1:XFD1048576", false, 1, 1, 1048576, 16384},
      {"B2:B2", false, 2, 2, 2, 2},
  };
  for (const Case& c : taken) {
    SCOPED_TRACE(c.text);
    int row = -1, col = -1;
    EXPECT_EQ(xlsx::ParseCell(c.text, &row, &col), c.cell);
    if (c.cell) {
      EXPECT_EQ(row, c.row1);
      EXPECT_EQ(col, c.col1);
    }
    xlsx::CellRect rect;
    ASSERT_TRUE(xlsx::ParseArea(c.text, &rect));
    EXPECT_EQ(rect.row1, c.row1);
    EXPECT_EQ(rect.col1, c.col1);
    EXPECT_EQ(rect.row2, c.row2);
    EXPECT_EQ(rect.col2, c.col2);
  }
  for (const char* text : {"", "A", "1", "A0", "XFE1", "A1048577", "AAAA1", "A12345678", "$$B2", "B2$", "B 2", "1A",
                           "$1:$3", "$A:$C", "A1:", ":A1", "A1:XFE1", "A1:B2:C3", "A1,B2"}) {
    SCOPED_TRACE(text);
    int row = -1, col = -1;
    EXPECT_FALSE(xlsx::ParseCell(text, &row, &col));
    EXPECT_EQ(row, -1) << "left as it was";
    EXPECT_EQ(col, -1) << "left as it was";
    xlsx::CellRect rect{7, 7, 7, 7};
    EXPECT_FALSE(xlsx::ParseArea(text, &rect));
    EXPECT_EQ(rect.row1, 7) << "left as it was";
    EXPECT_EQ(rect.col2, 7) << "left as it was";
  }
}

// Names written back: a single cell as a cell, an area by its corners.
TEST(CellRef, NamesReadBack) {
  EXPECT_EQ(xlsx::CellName(1048576, 16384), "XFD1048576");
  EXPECT_EQ(xlsx::AreaName(Area("B2")), "B2");
  EXPECT_EQ(xlsx::AreaName(Area("$C$3:a1")), "A1:C3");
}

// Areas sharing a cell intersect, whichever is given first; areas that only
// touch along an edge, or lie side by side, do not.
TEST(CellRect, IntersectsWhenACellIsShared) {
  struct Case {
    const char* a;
    const char* b;
    bool shared;
  };
  const Case cases[] = {
      {"B2:D4", "D4:F6", true},  {"B2:D4", "C1:C9", true},  {"B2:D4", "A3:Z3", true},
      {"B2:D4", "C3", true},     {"B2", "B2", true},        {"A1:XFD1048576", "XFD1048576", true},
      {"B2:D4", "E2:F4", false}, {"B2:D4", "B5:D6", false}, {"B2:D4", "A1", false},
      {"B2:D4", "E5", false},    {"C1:C9", "D1:D9", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Area(c.a).Intersects(Area(c.b)), c.shared) << c.a << " " << c.b;
    EXPECT_EQ(Area(c.b).Intersects(Area(c.a)), c.shared) << c.b << " " << c.a;
  }
}

}  // namespace
