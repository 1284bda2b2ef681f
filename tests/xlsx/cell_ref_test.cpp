#include <gtest/gtest.h>

#include "spreadsheet/xlsx/cell_ref.h"

namespace {

xlsx::CellRect Area(const char* name) {
  xlsx::CellRect r;
  EXPECT_TRUE(xlsx::ParseArea(name, &r)) << name;
  return r;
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
