#include <gtest/gtest.h>

#include <string>

#include "spreadsheet/xlsx/xml.h"

namespace {

// What the sheet XML gets for a cell text: never a character XML forbids.
TEST(OoxmlEscape, CharactersXmlForbidsBecomeEscapes) {
  const struct {
    std::string text, written;
  } cases[] = {
      {"plain 中文", "plain 中文"},
      {"tab\tline\ncr\r", "tab\tline\ncr\r"},
      {std::string("nul\0x", 5), "nul_x0000_x"},
      {"\x01\x1f\x7f", "_x0001__x001F__x007F_"},
      {"\xef\xbf\xbe|\xef\xbf\xbf", "_xFFFE_|_xFFFF_"},      // U+FFFE, U+FFFF
      {"\xed\xa0\xbd\xed\xb8\x80", "_xD83D__xDE00_"},        // surrogates one by one
      {"\xef\xbf\xbd \xf0\x9f\x98\x80", "\xef\xbf\xbd \xf0\x9f\x98\x80"},  // U+FFFD, U+1F600 stay
      {"_x0041_", "_x005F_x0041_"},                           // a literal escape stays literal
      {"bad\xff", "bad\xef\xbf\xbd"},                         // never invalid bytes
  };
  for (const auto& c : cases) EXPECT_EQ(xlsx::EscapeOoxml(c.text), c.written) << c.text;
}

// What a cell text read from the sheet XML holds: a surrogate pair of escapes
// is its character; a surrogate without its partner keeps its three-byte
// form, which is written back as the escape it was read from.
TEST(OoxmlEscape, LoneSurrogatesAreKeptAndWrittenBackAsRead) {
  const struct {
    std::string written, text;
    bool same_when_written;
  } cases[] = {
      {"_xD800_", "\xed\xa0\x80", true},
      {"a_xDC00_b", "a\xed\xb0\x80" "b", true},
      {"_xDE00__xD83D_", "\xed\xb8\x80\xed\xa0\xbd", true},  // low before high: two lone units
      {"_xD83D__xD83D__xDE00_", "\xed\xa0\xbd\xf0\x9f\x98\x80", false},
      {"_xD83D__xDE00_", "\xf0\x9f\x98\x80", false},  // a pair: the character, written as itself
      {"_xD800_x_xDC00_", "\xed\xa0\x80x\xed\xb0\x80", true},
      {"_x005F_xD800_", "_xD800_", true},
  };
  for (const auto& c : cases) {
    std::string text = xlsx::UnescapeOoxml(c.written);
    EXPECT_EQ(text, c.text) << c.written;
    if (c.same_when_written) {
      EXPECT_EQ(xlsx::EscapeOoxml(text), c.written) << c.written;
    }
  }
}

TEST(OoxmlEscape, WritableTexts) {
  EXPECT_TRUE(xlsx::IsWritableText("abc 中文 \xed\xa0\xbd \xef\xbf\xbf"));
  for (const char* bad : {"bad\xff", "\xc0\xaf", "\xe6\xbc", "\x80", "\xf4\x90\x80\x80", "\xe0\x80\xaf"})
    EXPECT_FALSE(xlsx::IsWritableText(bad)) << bad;
}

}  // namespace
