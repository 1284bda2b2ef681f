#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/file_list.h"
#include "collect/collect_files.h"
#include "collect/directory_search.h"
#include "replace/batch.h"
#include "tests/support/fake_window.h"
#include "tests/collect/tree.h"
#include "text/encoding.h"

namespace {

std::vector<std::string> ListSince(int before) {
  std::vector<std::string> out;
  for (int i = before + 1; i <= FileList.Count(); ++i) out.push_back(FileList.At(i));
  return out;
}

std::string Lines(const std::vector<std::string>& paths) {
  std::string s;
  for (const std::string& p : paths) s += p + "\r\n";
  return s;
}

// files and nested folders, a hidden file, an empty sub-folder, a folder with
// only sub-folders
void MakeSampleTree(TempTree& t) {
  t.AddFile("a.txt");
  t.AddFile("b.xls");
  MakeHidden(t.AddFile(".hidden.xlsx"));
  t.AddFile("s/c.xls");
  t.AddFile("s/deep/d.xlsx");
  t.AddFolder("empty");
  t.AddFile("only/x/e.txt");
  t.AddFile("only/y/f.txt");
}

}  // namespace

TEST(CollectWalk, FilesFirstThenEachSubtreeWithFullPaths) {
  TempTree t;
  MakeSampleTree(t);
  const std::vector<std::string> expected = ExpectedWalk(t.root());
  ASSERT_EQ(expected.size(), 7u);

  ScopedFakeWindow fake;
  fake.window.caption = FromUtf8("请文件夹里面别放入其他文件，不然后果自负");
  fake.window.contents[Control::Files] = "kept\r\n";
  const int before = FileList.Count();
  CollectFiles(t.root(), "");

  const std::vector<std::string> got = ListSince(before);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(fake.window.contents[Control::Files], "kept\r\n" + Lines(expected));
  EXPECT_EQ(fake.window.caption, "7");
  EXPECT_EQ(fake.window.pending_runs, 7);
  EXPECT_TRUE(fake.window.messages.empty());
  EXPECT_EQ(fake.window.whole_writes, 0) << "the list must be appended to, not rewritten";

  // Spot checks that do not lean on the oracle: every file is there, the
  // hidden one too, and the top folder's files precede the sub-folders'.
  auto pos = [&](const std::string& rel) {
    for (size_t i = 0; i < got.size(); ++i)
      if (got[i] == t.Path(rel)) return static_cast<int>(i);
    return -1;
  };
  for (const char* rel : {"a.txt", "b.xls", ".hidden.xlsx", "s/c.xls", "s/deep/d.xlsx", "only/x/e.txt",
                          "only/y/f.txt"}) {
    EXPECT_GE(pos(rel), 0) << rel;
  }
  EXPECT_LT(pos("b.xls"), pos("s/c.xls"));
  EXPECT_LT(pos("a.txt"), pos("only/x/e.txt"));
  EXPECT_EQ(pos("s/deep/d.xlsx"), pos("s/c.xls") + 1);
}

TEST(CollectWalk, SameFolderTwiceListsEverythingTwiceAndKeepsCounting) {
  TempTree t;
  MakeSampleTree(t);
  const std::vector<std::string> once = ExpectedWalk(t.root());
  ScopedFakeWindow fake;
  fake.window.caption = "5";
  const int before = FileList.Count();
  CollectFiles(t.root(), "");
  // A trailing separator on the folder changes nothing.
  CollectFiles(t.root() + kPathSeparator, "");
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(ListSince(before), twice);
  EXPECT_EQ(fake.window.contents[Control::Files], Lines(twice));
  EXPECT_EQ(fake.window.caption, std::to_string(5 + 2 * once.size()));
}

TEST(CollectWalk, PatternAppliesAtEveryLevel) {
  TempTree t;
  MakeSampleTree(t);
  ScopedFakeWindow fake;
  const int before = FileList.Count();
  CollectFiles(t.root(), "*.txt");
  const std::vector<std::string> want = {t.Path("a.txt"), t.Path("only/x/e.txt"), t.Path("only/y/f.txt")};
  std::vector<std::string> got = ListSince(before);
  // Sub-folder order is the file system's: compare as the walk must order them.
  std::vector<std::string> oracle;
  for (const std::string& p : ExpectedWalk(t.root()))
    if (p.size() > 4 && p.compare(p.size() - 4, 4, ".txt") == 0) oracle.push_back(p);
  EXPECT_EQ(got, oracle);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_EQ(got.front(), want.front());
}

TEST(CollectWalk, MissingFolderAndEmptyFolderYieldNothingSilently) {
  TempTree t;
  t.AddFolder("empty");
  ScopedFakeWindow fake;
  fake.window.caption = "3";
  const int before = FileList.Count();
  const size_t unread = UnreadFolders.size();
  CollectFiles(t.Path("does-not-exist"), "");
  CollectFiles(t.Path("empty"), "");
  EXPECT_EQ(FileList.Count(), before);
  EXPECT_EQ(UnreadFolders.size(), unread);
  EXPECT_TRUE(fake.window.messages.empty());
  EXPECT_EQ(fake.window.caption, "3");
  EXPECT_EQ(fake.window.contents[Control::Files], "");
}

TEST(CollectWalk, EmptyFolderNameShowsTheErrorBoxOnly) {
  ScopedFakeWindow fake;
  fake.window.caption = "2";
  fake.window.contents[Control::Files] = "x\r\n";
  const int before = FileList.Count();
  CollectFiles("", "");
  ASSERT_EQ(fake.window.messages.size(), 1u);
  EXPECT_EQ(fake.window.messages[0].text, FromUtf8("错误，搜索目录不能为空"));
  EXPECT_EQ(fake.window.messages[0].caption, FromUtf8("信息："));
  EXPECT_EQ(fake.window.messages[0].flags, kMbOk | kMbIconError | kMbTaskModal);
  EXPECT_EQ(FileList.Count(), before);
  EXPECT_EQ(fake.window.caption, "2");
  EXPECT_EQ(fake.window.contents[Control::Files], "x\r\n");
  EXPECT_EQ(fake.window.pending_runs, 0);
}

// A save in progress (or one a killed run left, or a workbook it moved aside)
// is never taken for a workbook; names that merely look alike are ordinary files.
TEST(CollectWalk, OwnTemporaryFilesAreNeverListed) {
  TempTree t;
  const std::vector<std::string> own = {".a.xlsx.cellsweep-Ab12Z9", "s/.b.xls.cellsweep-000000",
                                        ".a.xlsx.cellsweep-replaced-Ab12Z9"};
  const std::vector<std::string> others = {"a.xlsx",
                                           "a.xlsx.cellsweep-Ab12Z9",
                                           ".a.xlsx.cellsweep-Ab12",
                                           ".a.xlsx.cellsweep-Ab12Z_",
                                           ".cellsweep-Ab12Z9",
                                           "s/b.xls",
                                           ".a.xlsx.cellsweep-replaced-Ab12",
                                           ".cellsweep-replaced-Ab12Z9"};
  for (const std::string& rel : own) t.AddFile(rel);
  for (const std::string& rel : others) t.AddFile(rel);
  ScopedFakeWindow fake;
  const int before = FileList.Count();
  CollectFiles(t.root(), "");
  std::vector<std::string> want;
  for (const std::string& p : ExpectedWalk(t.root())) {
    bool is_own = false;
    for (const std::string& rel : own) is_own = is_own || p == t.Path(rel);
    if (!is_own) want.push_back(p);
  }
  EXPECT_EQ(want.size(), others.size());
  EXPECT_EQ(ListSince(before), want);
}

// A folder past the system's path limit yields no files, but is named with
// its reason, and the end of the batch counts it with the failed files. The
// walk goes on past it.
TEST(CollectWalk, AFolderPastThePathLimitIsReportedAndCountedAtTheEnd) {
  TempTree t;
  const std::string kept = t.AddFile("a/kept.txt");
  const std::string deep = MakeTooLongFolder(t.Path("a"));
  ASSERT_FALSE(deep.empty());
  const std::string after = t.AddFile("z/after.txt");
  ScopedFakeWindow fake;
  const int before = FileList.Count();
  const size_t unread = UnreadFolders.size();
  CollectFiles(t.root(), "");
  std::vector<std::string> got = ListSince(before);
  RemoveTooLongFolder(t.Path("a"));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{kept, after}));
  ASSERT_EQ(UnreadFolders.size(), unread + 1);
  EXPECT_EQ(UnreadFolders.back().path, deep);
  EXPECT_NE(UnreadFolders.back().reason.find("too long"), std::string::npos) << UnreadFolders.back().reason;

  BatchOptions options;
  options.ask_on_empty_search = false;
  fake.window.contents[Control::Search] = "x";
  BatchReport report = RunBatch(options);
  ASSERT_FALSE(fake.window.messages.empty());
  const ShownMessage& end = fake.window.messages.back();
  EXPECT_EQ(end.flags & kMbIconWarning, kMbIconWarning);
  EXPECT_EQ(end.text.find(FromUtf8("已经完毕！")), 0u);
  const size_t failed = report.failures.size() + UnreadFolders.size();
  EXPECT_NE(end.text.find(FromUtf8("有 ") + std::to_string(failed) + FromUtf8(" 个文件或文件夹")), std::string::npos)
      << end.text;
  // The first few are named: the folder is, when few files failed before it.
  if (report.failures.size() + unread < 5) {
    EXPECT_NE(end.text.find(deep), std::string::npos) << end.text;
  }
}
