#include <gtest/gtest.h>

#include <string>

#include "replace/match.h"
#include "text/char_rules.h"
#include "text/encoding.h"
#include "text/text.h"

namespace {

// The Chinese code page's layout: 0x81-0xFE lead, second bytes from 0x40 (so
// an ASCII letter can be the second half of a character), the full-width
// Latin letters at A3 C1-DA (upper) and A3 E1-FA (lower).
bool ChineseLead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
std::string ChineseFromCodePoint(unsigned cp) {
  if (cp >= 0xFF01 && cp <= 0xFF5D && cp != 0xFF04)
    return std::string{static_cast<char>(0xA3), static_cast<char>(cp - 0xFF01 + 0xA1)};
  return std::string();
}
const TextRules& Gbk() {
  static const TextRules r = MakeLeadByteRules(ChineseLead, ChineseFromCodePoint);
  return r;
}
const TextRules& Utf8() {
  static const TextRules r = MakeUtf8Rules();
  return r;
}

// Code page 936 bytes.
const std::string kZhong = "\xD6\xD0";    // 中
const std::string kWen = "\xCE\xC4";      // 文
const std::string kWideA = "\xA3\xC1";    // Ａ
const std::string kWidea = "\xA3\xE1";    // ａ
const std::string kWideB = "\xA3\xC2";    // Ｂ
const std::string kWideb = "\xA3\xE2";    // ｂ
const std::string kHalfA = "\x81\x41";    // a character whose second byte is 'A'

MatchRule Rule(bool within, bool ignore_case, bool whole_cell) {
  MatchRule r;
  r.within = within;
  r.ignore_case = ignore_case;
  r.whole_cell = whole_cell;
  return r;
}
const MatchRule kDefault = Rule(false, false, false);
const MatchRule kWithin = Rule(true, false, false);
const MatchRule kWithinNoCase = Rule(true, true, false);
const MatchRule kNoCase = Rule(false, true, false);
const MatchRule kWhole = Rule(false, false, true);
const MatchRule kWholeNoCase = Rule(false, true, true);

struct Case {
  const TextRules& (*rules)();
  const char* name;
  MatchRule rule;
  std::string text, search, replacement;
  bool matches;
  std::string expected;  // the new text when it matches
};

TEST(Match, TableOfCases) {
  const Case cases[] = {
      // The default rule is Find's: any occurrence, bytes exactly, the whole cell replaced.
      {Utf8, "default substring", kDefault, "xabcx", "abc", "R", true, "R"},
      {Utf8, "default case differs", kDefault, "abc", "ABC", "R", false, ""},
      {Utf8, "default empty search, text", kDefault, "abc", "", "R", true, "R"},
      {Utf8, "default empty search, empty cell", kDefault, "", "", "R", false, ""},
      {Utf8, "default Chinese", kDefault, "2023年度报告", "年度", "R", true, "R"},
      // Within: each occurrence, left to right, never overlapping.
      {Utf8, "within Chinese", kWithin, "2023年度预算与2023年度决算", "2023年度", "2024年度", true,
       "2024年度预算与2024年度决算"},
      {Utf8, "within keeps the rest", kWithin, "xabcx", "abc", "R", true, "xRx"},
      {Utf8, "within overlapping aaa", kWithin, "aaaa a", "aa", "b", true, "bb a"},
      {Utf8, "within overlapping aba", kWithin, "ababa", "aba", "X", true, "Xba"},
      {Utf8, "within to empty", kWithin, "a-b-c", "-", "", true, "abc"},
      {Utf8, "within replacement holds the search", kWithin, "aa", "a", "aa", true, "aaaa"},
      {Utf8, "within whole text", kWithin, "abc", "abc", "R", true, "R"},
      {Utf8, "within empty search", kWithin, "abc", "", "R", false, ""},
      {Utf8, "within case differs", kWithin, "ABC", "abc", "R", false, ""},
      // UTF-8 characters: a search of bytes inside a character finds nothing.
      {Utf8, "within bytes inside a character", kWithin, "中文", "\xB8\xAD\xE6", "R", false, ""},
      {Utf8, "within cut-off search takes the whole character", kWithin, "a中b", "a\xE4", "R", true, "Rb"},
      // Ignore case: ASCII, full-width, Latin, Greek, Cyrillic.
      {Utf8, "no case ASCII", kNoCase, "Total", "TOTAL", "R", true, "R"},
      {Utf8, "no case full-width", kWithinNoCase, "ＡＢＣ与ａｂｃ", "ａｂｃ", "x", true, "x与x"},
      {Utf8, "full-width is not ASCII", kWithinNoCase, "ＡＢＣ", "abc", "x", false, ""},
      {Utf8, "no case Latin-1", kWithinNoCase, "Élan ÉLAN élan", "élan", "E", true, "E E E"},
      {Utf8, "no case umlaut", kWithinNoCase, "ÄRGER ärger", "Ärger", "x", true, "x x"},
      {Utf8, "no case Latin Extended-A", kWithinNoCase, "ŁÓDŹ łódź", "łódź", "L", true, "L L"},
      {Utf8, "no case Greek", kWithinNoCase, "ΑΘΗΝΑ Αθηνα", "αθηνα", "A", true, "A A"},
      {Utf8, "no case Greek final sigma", kNoCase, "ΟΔΟΣ", "οδος", "R", true, "R"},
      {Utf8, "no case Cyrillic", kWithinNoCase, "МОСКВА Москва ЁЛКА ёлка", "москва", "M", true,
       "M M ЁЛКА ёлка"},
      {Utf8, "no case Cyrillic Ё", kWithinNoCase, "ЁЛКА ёлка", "Ёлка", "x", true, "x x"},
      {Utf8, "no case Chinese unchanged", kWithinNoCase, "年度Report年度", "REPORT", "报告", true, "年度报告年度"},
      // A fold of a different length (dotless-i is kept, long s folds to s).
      {Utf8, "no case long s", kWithinNoCase, "aſb", "S", "t", true, "atb"},
      {Utf8, "no case dotless i is not i", kNoCase, "ı", "I", "R", false, ""},
      {Utf8, "no case empty search", kNoCase, "abc", "", "R", true, "R"},
      // Whole cell.
      {Utf8, "whole equal", kWhole, "合计", "合计", "总计", true, "总计"},
      {Utf8, "whole longer", kWhole, "合计：", "合计", "总计", false, ""},
      {Utf8, "whole case", kWhole, "Total", "total", "R", false, ""},
      {Utf8, "whole no case", kWholeNoCase, "ТОТАЛ", "тотал", "R", true, "R"},
      {Utf8, "whole no case full-width", kWholeNoCase, "ＳＵＭ", "ｓｕｍ", "R", true, "R"},
      {Utf8, "whole empty search, empty cell", kWhole, "", "", "R", false, ""},
      {Utf8, "whole empty search", kWhole, "a", "", "R", false, ""},
      {Utf8, "whole and within", Rule(true, false, true), "abc", "abc", "X", true, "X"},
      {Utf8, "whole and within, longer", Rule(true, false, true), "abcabc", "abc", "X", false, ""},
      // The Chinese code page: full-width letters fold, the halves of a character never match.
      {Gbk, "gbk within", kWithin, kZhong + "a" + kZhong + kWen, kZhong, "X", true, "XaX" + kWen},
      {Gbk, "gbk no case full-width", kWithinNoCase, kWideA + kWideB + kZhong + kWidea + kWideb, kWidea + kWideb,
       "x", true, "x" + kZhong + "x"},
      {Gbk, "gbk full-width is not ASCII", kNoCase, kWideA, "a", "x", false, ""},
      {Gbk, "gbk second byte A is not a letter", kNoCase, kHalfA, "a", "x", false, ""},
      {Gbk, "gbk second byte A, case-sensitive", kWithin, kHalfA + "A", "A", "x", true, kHalfA + "x"},
      {Gbk, "gbk no case after a character", kWithinNoCase, kHalfA + "A", "a", "x", true, kHalfA + "x"},
      {Gbk, "gbk whole no case", kWholeNoCase, kWidea + "B", kWideA + "b", "R", true, "R"},
      {Gbk, "gbk bytes across two characters", kWithin, kZhong + kWen, "\xD0\xCE", "R", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CellMatchesWith(c.rules(), c.rule, c.text, c.search), c.matches);
    std::string now = NewCellTextWith(c.rules(), c.rule, c.text, c.search, c.replacement);
    EXPECT_EQ(now, c.matches ? c.expected : c.text);
  }
}

// The default rule is exactly Find's, whatever the text.
TEST(Match, DefaultRuleIsFind) {
  const std::string texts[] = {"", "a", "abc", "中文", kZhong + kWen, "A\xE4", "\xE4\xB8"};
  const std::string searches[] = {"", "a", "b", "中", "\xB8", "A"};
  for (const std::string& t : texts)
    for (const std::string& s : searches) {
      EXPECT_EQ(CellMatches(MatchRule(), t, s), Find(t, s) != -1) << t << " / " << s;
      EXPECT_EQ(NewCellText(MatchRule(), t, s, "R"), Find(t, s) != -1 ? "R" : t);
    }
}

// The running system's own encoding (code page 936 under the Windows tests).
TEST(Match, CurrentEncodingFoldsFullWidthLetters) {
  MatchRule rule = kWithinNoCase;
  EXPECT_EQ(NewCellText(rule, FromUtf8("第Ａ区与第ａ区"), FromUtf8("第ａ区"), FromUtf8("甲")), FromUtf8("甲与甲"));
  EXPECT_EQ(NewCellText(rule, "Abc ABC", "abc", "x"), "x x");
  EXPECT_EQ(FoldCase(FromUtf8("ＲｅＰＯＲＴ.XLSX")), FromUtf8("ｒｅｐｏｒｔ.xlsx"));
  // Double-byte text under the default rule: a whole character is found, the
  // bytes that straddle two are not.
  const std::string zhongwen = FromUtf8("中文");
  EXPECT_TRUE(CellMatches(MatchRule(), FromUtf8("一个中文字"), zhongwen));
  EXPECT_FALSE(CellMatches(MatchRule(), zhongwen, zhongwen.substr(1, 2)));
}

TEST(Match, FoldCaseOfEachScript) {
  EXPECT_EQ(FoldCaseWith(Utf8(), "ÀÉÎÕÜ×Þ ĀĈĹŇŸŽ ΆΈΩΫ ЀЯҐӁ ＡＺ µ"), "àéîõü×þ āĉĺňÿž άέωϋ ѐяґӂ ａｚ μ");
  // Stray and overlong bytes stay as they are.
  EXPECT_EQ(FoldCaseWith(Utf8(), "\xC1\x81\xC3"), "\xC1\x81\xC3");
  EXPECT_EQ(FoldCaseWith(Gbk(), kWideA + "Z" + kZhong + kHalfA), kWidea + "z" + kZhong + kHalfA);
}

}  // namespace
