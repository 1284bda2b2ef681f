#include <gtest/gtest.h>

#include <string>

#include "text/ascii.h"

namespace {

// Only A-Z change: bytes of other scripts (UTF-8 or a code page's letters
// such as 0xC4) stay as they are, so a name never matches through them.
TEST(Ascii, LowersOnlyAsciiCapitals) {
  const std::pair<std::string, std::string> cases[] = {
      {"Sheet1", "sheet1"},
      {"XL/Worksheets/SHEET1.XML", "xl/worksheets/sheet1.xml"},
      {"@[`{", "@[`{"},
      {"\xC3\x84pfel", "\xC3\x84pfel"},
      {std::string("A\0B", 3), std::string("a\0b", 3)},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AsciiLower(c.first), c.second) << c.first;
}

TEST(Ascii, ComparesIgnoringAsciiCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"Value", "value", true},   {"VALUE2", "Value2", true}, {"Value", "Value2", false},
      {"Value2", "Value", false}, {"", "", true},             {"\xC4", "\xE4", false},
      {"[", "{", false},          {"Z", "z", true},           {"@", "`", false},
  };
  for (const Case& c : cases) EXPECT_EQ(EqualsIgnoreAsciiCase(c.a, c.b), c.equal) << c.a << " " << c.b;
  EXPECT_FALSE(EqualsIgnoreAsciiCase(std::string("ab\0", 3), "ab"));
}

}  // namespace
