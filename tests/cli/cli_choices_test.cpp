// The console's find-and-replace options: their command line, the file
// selection, the report's CSV and the backup names. Built for both systems,
// so the Windows rules (case-insensitive names, '\' separators, the ANSI
// code page) run under Wine.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <string>
#include <vector>

#include "cli/backup.h"
#include "cli/change_report.h"
#include "cli/cli_options.h"
#include "cli/file_selection.h"
#include "text/encoding.h"

namespace {

#ifdef _WIN32
const bool kWindows = true;
const std::string kSep = "\\";
#else
const bool kWindows = false;
const std::string kSep = "/";
#endif

TEST(CliChoices, OptionsAreReadAndBadCombinationsRefused) {
  CliOptions o;
  std::string error;
  ASSERT_TRUE(ParseCliArguments({"--files-from", "-", "--find", "x", "--replace", "y", "--within", "--ignore-case",
                                 "--whole-cell", "--keep-format", "--backup=b", "--report", "r.csv", "--include",
                                 "*.xlsx", "--include=*.xlsm", "--exclude", "~$*"},
                                &o, &error))
      << error;
  EXPECT_TRUE(o.within && o.ignore_case && o.whole_cell && o.keep_format);
  EXPECT_EQ(o.files_from, "-");
  EXPECT_EQ(o.files_from_encoding, ListEncoding::kAnsi);
  EXPECT_EQ(o.backup, "b");
  EXPECT_EQ(o.report, "r.csv");
  EXPECT_EQ(o.include, (std::vector<std::string>{"*.xlsx", "*.xlsm"}));
  EXPECT_EQ(o.exclude, std::vector<std::string>{"~$*"});
  EXPECT_TRUE(CheckCliCombinations(o, &error)) << error;

  struct Bad {
    std::vector<std::string> args;
    std::string reason_part;
  } bad[] = {
      {{"--folder", "d", "--find", "", "--replace", "y", "--whole-cell"}, "--whole-cell"},
      {{"--folder", "d", "--find", "", "--replace", "y", "--within"}, "--within"},
      {{"--folder", "d", "--files-from", "l", "--find", "x", "--replace", "y"}, "not both"},
      {{"--folder", "d", "--find", "x", "--replace", "y", "--report="}, "--report"},
      {{"--folder", "d", "--find", "x", "--replace", "y", "--exclude="}, "--exclude"},
      {{"--folder", "d", "--find", "x", "--replace", "y", "--files-from-encoding", "utf-8"}, "no such list"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.reason_part);
    CliOptions c;
    ASSERT_TRUE(ParseCliArguments(b.args, &c, &error)) << error;
    EXPECT_FALSE(CheckCliCombinations(c, &error));
    EXPECT_NE(error.find(b.reason_part), std::string::npos) << error;
  }

  ASSERT_TRUE(ParseCliArguments({"--files-from", "l", "--files-from-encoding", "utf-8"}, &o, &error)) << error;
  EXPECT_EQ(o.files_from_encoding, ListEncoding::kUtf8);
  EXPECT_FALSE(ParseCliArguments({"--files-from", "l", "--files-from-encoding=gbk"}, &o, &error));
  EXPECT_NE(error.find("ansi or utf-8"), std::string::npos) << error;
}

TEST(CliChoices, GlobsOnFileNames) {
  struct Case {
    std::string pattern, path;
    bool matches;
  } cases[] = {
      {"*.xlsx", "a.xlsx", true},
      {"*.xlsx", "a.xlsx.bak", false},
      {"*.xlsx", ".xlsx", true},
      {"a?c.xlsx", "abc.xlsx", true},
      {"a?c.xlsx", "ac.xlsx", false},
      {"??.xlsx", "报表.xlsx", true},  // ? is one whole character
      {"?.xlsx", "报表.xlsx", false},
      {"*表*", "月报表汇总.xls", true},
      {"*a*b*c", "xaybzc", true},
      {"*a*b*c", "xaybzcd", false},
      {"**", "", true},
      {"报表.xlsx", "目录" + kSep + "报表.xlsx", true},  // the name alone counts
      {"目录*", "目录" + kSep + "报表.xlsx", false},
      {"*.XLSX", "a.xlsx", kWindows},
      {"ＡＢ*", "ａｂ.xlsx", kWindows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " / " + c.path);
    EXPECT_EQ(FileWanted(FromUtf8(c.path), {FromUtf8(c.pattern)}, {}), c.matches);
    EXPECT_EQ(FileWanted(FromUtf8(c.path), {}, {FromUtf8(c.pattern)}), !c.matches);
  }
  EXPECT_TRUE(FileWanted("a.xlsx", {}, {}));
  EXPECT_TRUE(FileWanted("a.xlsx", {"*.xlsm", "*.xlsx"}, {"b*"}));
  EXPECT_FALSE(FileWanted("b.xlsx", {"*.xlsm", "*.xlsx"}, {"b*"}));
}

TEST(CliChoices, FileListLines) {
  const ListEncoding kAnsi = ListEncoding::kAnsi, kUtf8 = ListEncoding::kUtf8;
  EXPECT_EQ(ParseFileList("\xEF\xBB\xBF" "a.xlsx\r\n\r\n  b c.xlsx\n\nd.xlsx", kAnsi),
            (std::vector<std::string>{"a.xlsx", "  b c.xlsx", "d.xlsx"}));
  EXPECT_EQ(ParseFileList("", kAnsi), std::vector<std::string>{});
  EXPECT_EQ(ParseFileList("\r\n\n", kUtf8), std::vector<std::string>{});
  // A UTF-8 list (said so, or marked) reaches the tool in its own encoding.
  EXPECT_EQ(ParseFileList("报表.xlsx\n", kUtf8), std::vector<std::string>{FromUtf8("报表.xlsx")});
  EXPECT_EQ(ParseFileList("\xEF\xBB\xBF报表.xlsx\n", kAnsi), std::vector<std::string>{FromUtf8("报表.xlsx")});
  // Never guessed: the GBK bytes of 小 are also the UTF-8 of a Cyrillic letter,
  // and a list in the code page is read in the code page.
  EXPECT_EQ(ParseFileList("\xD0\xA1.xlsx\r\n", kAnsi), std::vector<std::string>{AnsiToText("\xD0\xA1.xlsx")});
#ifdef _WIN32
  if (GetACP() == 936) {
    EXPECT_EQ(ParseFileList("\xD0\xA1.xlsx\r\n", kAnsi), std::vector<std::string>{FromUtf8("小.xlsx")});
  }
#endif
}

TEST(CliChoices, CsvFieldsAndRows) {
  EXPECT_EQ(CsvField("plain 文字"), "plain 文字");
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(CsvField("two\nlines"), "\"two\nlines\"");
  EXPECT_EQ(CsvField("cr\r"), "\"cr\r\"");

  ChangeReport report;
  report.FileStarted(1, 2, "a.xlsx");
  report.CellNewText("a.xlsx", "S", "A1", "x,y", "z");
  report.FileFinished(1, "a.xlsx", 1, "");
  report.FileStarted(2, 2, "b.xlsx");
  report.CellNewText("b.xlsx", "S", "B2", "x", "z");
  report.FileFinished(2, "b.xlsx", 0, "could not be saved");
  EXPECT_EQ(report.Csv(),
            "\xEF\xBB\xBF"
            "file,sheet,cell,old text,new text,failure\r\n"
            "a.xlsx,S,A1,\"x,y\",z,\r\n"
            "b.xlsx,,,,,could not be saved\r\n");
}

TEST(CliChoices, BackupNames) {
  EXPECT_EQ(NumberedName("d" + kSep + "a.xlsx", 1), "d" + kSep + "a (1).xlsx");
  EXPECT_EQ(NumberedName("d" + kSep + "a.b.xlsx", 12), "d" + kSep + "a.b (12).xlsx");
  EXPECT_EQ(NumberedName("d.x" + kSep + "noext", 2), "d.x" + kSep + "noext (2)");
  EXPECT_EQ(NumberedName(".hidden", 1), ".hidden (1)");
  BackupFolder walked("B", "D" + kSep + "data");
  EXPECT_EQ(walked.Target("D" + kSep + "data" + kSep + "s" + kSep + "a.xlsx"), "B" + kSep + "s" + kSep + "a.xlsx");
#ifdef _WIN32
  BackupFolder listed("B", "");
  EXPECT_EQ(listed.Target("C:\\x\\a.xlsx"), "B\\C\\x\\a.xlsx");
  EXPECT_EQ(listed.Target("\\\\server\\share\\a.xlsx"), "B\\server\\share\\a.xlsx");
#endif
}

}  // namespace
