#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "text/char_rules.h"
#include "text/text.h"
#include "text/utf8.h"

namespace {

// A double-byte code page laid out like the Chinese one: 0x81-0xFE lead, the
// full-width row at A3, the full-width blank at A1 A1.
bool ChineseLead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
std::string ChineseFromCodePoint(unsigned cp) {
  auto pair = [](int a, int b) { return std::string{static_cast<char>(a), static_cast<char>(b)}; };
  if (cp == 0x3000) return pair(0xA1, 0xA1);
  if (cp == 0xFF5E) return pair(0xA1, 0xAB);
  if (cp == 0x2606) return pair(0xA1, 0xEE);
  if (cp == 0x2605) return pair(0xA1, 0xEF);
  if (cp == 0xFFE5) return pair(0xA3, 0xA4);
  if (cp == 0xFFE3) return pair(0xA3, 0xFE);
  if (cp >= 0xFF01 && cp <= 0xFF5D && cp != 0xFF04) return pair(0xA3, static_cast<int>(cp - 0xFF01 + 0xA1));
  return std::string();
}
// A single-byte Western code page: no lead bytes, no full-width characters.
bool NoLead(unsigned char) { return false; }
std::string NothingWide(unsigned) { return std::string(); }

const TextRules& Chinese() {
  static const TextRules r = MakeLeadByteRules(ChineseLead, ChineseFromCodePoint);
  return r;
}
const TextRules& Western() {
  static const TextRules r = MakeLeadByteRules(NoLead, NothingWide);
  return r;
}
const TextRules& Utf8() {
  static const TextRules r = MakeUtf8Rules();
  return r;
}

struct FindCase {
  const TextRules& (*rules)();
  const char* name;
  std::string t, sought;
  int start;
  int expected;
};

TEST(TextFind, StepsWholeCharactersOfEachEncoding) {
  const FindCase cases[] = {
      {Chinese, "empty sought in abc", "abc", "", 1, 1},
      {Chinese, "empty sought in empty", "", "", 1, -1},
      {Chinese, "case differs", "abc", "ABC", 1, -1},
      {Chinese, "start 3, position from the whole text", "abc", "c", 3, 3},
      {Chinese, "start below 1 counts as 1", "abc", "a", -5, 1},
      {Chinese, "start beyond the end", "abc", "c", 4, -1},
      {Chinese, "substring", "xabcx", "abc", 1, 2},
      // 0x95 0x5C is one character whose second byte is a backslash.
      {Chinese, "backslash inside a character", "\x95\x5C", "\\", 1, -1},
      {Chinese, "backslash after a character", "\x95\x5C\\", "\\", 1, 3},
      {Chinese, "double-byte sought", "ab\xD6\xD0\xCE\xC4", "\xCE\xC4", 1, 5},
      {Chinese, "no match across characters", "\xD6\xD0\xCE\xC4", "\xD0\xCE", 1, -1},
      {Chinese, "a lone lead byte at the end is still compared", "a\xD6", "\xD6", 1, 2},
      // On a Western page 0xE9 is e-acute, one byte: the a after it is found.
      {Western, "a after e-acute", "caf\xE9" "a", "a", 1, 2},
      {Western, "a right after e-acute", "\xE9" "a", "a", 1, 2},
      {Western, "last byte", "x\xE9", "\xE9", 1, 2},
      {Utf8, "after a three-byte character", "\xE4\xB8\xAD" "a", "a", 1, 4},
      {Utf8, "no match inside a character", "\xE4\xB8\xAD", "\xB8", 1, -1},
      {Utf8, "multi-byte sought", "ab\xE4\xB8\xAD\xE6\x96\x87", "\xE6\x96\x87", 1, 6},
      {Utf8, "cut-off character at the end", "a\xE4\xB8", "\xB8", 1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindWith(c.rules(), c.t, c.sought, c.start), c.expected) << c.name;
  }
}

// The rule, said the plain way: at each character start compare the whole
// sought text, else step one character; stop at the last character.
int StepByStep(const TextRules& rules, const std::string& t, const std::string& sought, int start) {
  size_t n = t.size(), pos = start < 1 ? 0 : static_cast<size_t>(start) - 1;
  if (pos >= n) return -1;
  if (sought.empty()) return 1;
  while (n - pos >= sought.size()) {
    if (t.compare(pos, sought.size(), sought) == 0) return static_cast<int>(pos + 1);
    size_t len = rules.CharLength(t, pos);
    if (pos + len >= n) break;
    pos += len;
  }
  return -1;
}

// Random texts over a few bytes that make characters, trail bytes and
// overlapping near-matches in every encoding: the fast scan gives the plain
// rule's answer every time.
TEST(TextFind, AgreesWithTheStepByStepRuleOnRandomTexts) {
  const char alphabet[] = {'a', 'b', '\\', '\x81', '\x5C', '\xD6', '\xE6', '\xBC', '\xA2', '\xB8'};
  unsigned seed = 12345;
  auto next = [&seed](unsigned bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  auto random_text = [&](size_t length) {
    std::string s;
    for (size_t i = 0; i < length; ++i) s += alphabet[next(sizeof alphabet)];
    return s;
  };
  int found = 0;
  for (const auto rules : {Chinese, Western, Utf8}) {
    for (int round = 0; round < 4000; ++round) {
      const std::string t = random_text(next(40));
      std::string sought = next(3) == 0 && !t.empty() ? t.substr(next(t.size()), 1 + next(6)) : random_text(next(5));
      const int start = static_cast<int>(next(8)) - 1;
      const int want = StepByStep(rules(), t, sought, start);
      ASSERT_EQ(FindWith(rules(), t, sought, start), want) << "[" << t << "] [" << sought << "] " << start;
      found += want > 0;
    }
  }
  EXPECT_GT(found, 1000);  // the table of texts is not all misses
}

// A long sought text made of one repeated character against a long text that
// nearly matches everywhere, where a byte-by-byte retry costs length x length.
TEST(TextFind, LongNearMissesStillGiveTheRightAnswer) {
  const std::string sought = std::string(5000, 'a') + "b";
  std::string t(200000, 'a');
  EXPECT_EQ(Find(t, sought), -1);
  t += "b";
  EXPECT_EQ(Find(t, sought), static_cast<int>(t.size() - sought.size() + 1));
  // The same inside characters: the one at a trail byte does not count.
  const std::string wide = "\xE6\xBC\xA2";  // one character
  std::string w;
  for (int i = 0; i < 20000; ++i) w += wide;
  EXPECT_EQ(FindWith(Utf8(), w, "\xBC\xA2\xE6", 1), -1);
  EXPECT_EQ(FindWith(Utf8(), w, w.substr(0, 3000), 4), 4);
}

TEST(TextFind, DefaultStartIsOne) {
  EXPECT_EQ(Find("abcabc", "c"), 3);
  EXPECT_EQ(Find("abcabc", "c", 4), 6);
  EXPECT_EQ(Find("abc", "ABC"), -1);
}

struct TrimCase {
  const TextRules& (*rules)();
  const char* name;
  std::string t, expected;
};

TEST(TextTrim, BlanksOfEachEncoding) {
  const TrimCase cases[] = {
      {Chinese, "spaces", "  a b  ", "a b"},
      {Chinese, "leading tab kept, trailing full-width blank gone", "\ta\xA1\xA1", "\ta"},
      {Chinese, "mixed blanks both ends", "\xA1\xA1 x \xA1\xA1 ", "x"},
      {Chinese, "only blanks", " \xA1\xA1 ", ""},
      {Chinese, "line breaks stay", "\r\na\n", "\r\na\n"},
      {Chinese, "lone lead byte at the end cut", "ab\xD6", "ab"},
      // A1 A1 inside a character pair is not a blank: B0 A1 | A1 B0.
      {Chinese, "A1 A1 across characters", "\xB0\xA1\xA1\xB0", "\xB0\xA1\xA1\xB0"},
      {Western, "no full-width blank on a Western page", "a\xA1\xA1", "a\xA1\xA1"},
      {Utf8, "ideographic space", "\xE3\x80\x80" "a \xE3\x80\x80", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimBothEndsWith(c.rules(), c.t), c.expected) << c.name;
}

struct RealCase {
  const TextRules& (*rules)();
  std::string t;
  double expected;
};

TEST(TextToRealNumber, NumbersAtTheStart) {
  const RealCase cases[] = {
      {Chinese, "12abc", 12},
      {Chinese, "not a number at all", 0},
      {Chinese, "\xA3\xB1\xA3\xB2", 12},          // full-width one, two
      {Chinese, "\xA1\xA1\xA3\xAD\xA3\xB3", -3},  // full-width blank, minus, three
      {Chinese, "  7", 7},
      {Chinese, "\t\n-2.5e1x", -25},
      {Chinese, "1.5D2", 150},
      {Chinese, "2d-1", 0.2},
      {Chinese, "3e", 3},
      {Chinese, ".5", 0.5},
      {Chinese, "+.", 0},
      {Western, "\xA3\xB1", 0},  // no full-width digits on a Western page
      {Utf8, "\xEF\xBC\x91\xEF\xBC\x92", 12},
      {Utf8, "\xE3\x80\x80" "8", 8},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(TextToRealWith(c.rules(), c.t), c.expected) << c.t;
}

TEST(TextRealToText, PercentThirteenGWithThreeExponentDigits) {
  const std::pair<double, const char*> cases[] = {
      {4.0, "4"},         {0.0, "0"},          {2.0, "2"},          {1.5, "1.5"},
      {-3.0, "-3"},       {1e13, "1e+013"},    {0.00001, "1e-005"}, {1234567890123.0, "1234567890123"},
      {1e100, "1e+100"},  {-2.5e-7, "-2.5e-007"}, {0.1, "0.1"},     {1.0 / 3, "0.3333333333333"},
  };
  for (const auto& c : cases) EXPECT_EQ(RealToText(c.first), c.second);
}

TEST(TextHelpers, BytesAndNumbers) {
  EXPECT_EQ(Length("a\xD6\xD0"), 3);
  EXPECT_EQ(Length(""), 0);
  EXPECT_EQ(Concat("a", "b", "c", "d"), "abcd");
  EXPECT_EQ(Left("abc", 2), "ab");
  EXPECT_EQ(Left("abc", 9), "abc");
  EXPECT_EQ(Left("abc", 0), "");
  EXPECT_EQ(Left("abc", -1), "");
  EXPECT_EQ(Right("abc", 2), "bc");
  EXPECT_EQ(Right("abc", 9), "abc");
  EXPECT_EQ(Right("abc", -2), "");
  EXPECT_EQ(Right("a\xD6\xD0", 1), "\xD0");  // the second byte alone
  EXPECT_EQ(BlankText(3), "   ");
  EXPECT_EQ(BlankText(0), "");
  EXPECT_EQ(BlankText(-4), "");
  EXPECT_EQ(CharFromCode(65), "A");
  EXPECT_EQ(CharFromCode(256), "");
  EXPECT_EQ(CharFromCode(256 + 66), "B");
  EXPECT_EQ(CharFromCode(0xD6), "\xD6");
  EXPECT_EQ(IntegerToText(0), "0");
  EXPECT_EQ(IntegerToText(-42), "-42");
  EXPECT_EQ(IntegerToText(2147483647), "2147483647");
  EXPECT_EQ(IntegerToText(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(RealToInteger(2.9), 2);
  EXPECT_EQ(RealToInteger(-2.9), -2);
  EXPECT_EQ(RealToInteger(1e20), 2147483647);
  EXPECT_EQ(RealToInteger(std::nan("")), 0);
  EXPECT_DOUBLE_EQ(RealRemainder(-7, 3), -1);
  EXPECT_DOUBLE_EQ(RealRemainder(52, 26), 0);
}

TEST(TextToRealNumber, CaptionCounterRoundTrip) {
  // What the caption counter does: the initial caption reads 0, a count reads back.
  EXPECT_EQ(RealToText(TextToReal("caption text") + 1), "1");
  EXPECT_EQ(RealToText(TextToReal("41") + 1), "42");
}

// UTF-16 units to UTF-8 and back: pairs become their character, every other
// surrogate keeps its own 3-byte form and comes back as the same unit.
TEST(TextUtf16, LoneSurrogatesComeBackUnitForUnit) {
  struct Case {
    const char* name;
    std::u16string units;
    std::string utf8;
  } cases[] = {
      {"plain", u"a\u00E9\u4E2D", "a\xC3\xA9\xE4\xB8\xAD"},
      {"pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {"lone high", u"x\xD800y", "x\xED\xA0\x80y"},
      {"lone low", u"\xDFFF", "\xED\xBF\xBF"},
      {"high at the end", u"a\xDBFF", "a\xED\xAF\xBF"},
      {"low before high", u"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"},
      {"two highs then a low", u"\xD800\xD83D\xDE00", "\xED\xA0\x80\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    std::string out = "<";
    AppendUtf16(&out, c.units.data(), c.units.size());
    EXPECT_EQ(out, "<" + c.utf8) << c.name;
    EXPECT_EQ(Utf16Of(c.utf8), c.units) << c.name;
  }
  // Bytes that are no character each give U+FFFD; a high form before a low
  // form gives the two units, which read as their pair.
  EXPECT_EQ(Utf16Of("a\x80\xC0\xAF\xE4\xB8"), u"a\xFFFD\xFFFD\xFFFD\xFFFD\xFFFD");
  EXPECT_EQ(Utf16Of("\xF4\x90\x80\x80"), u"\xFFFD\xFFFD\xFFFD\xFFFD");
  EXPECT_EQ(Utf16Of("\xED\xA0\xBD\xED\xB8\x80"), u"\xD83D\xDE00");
}

}  // namespace
