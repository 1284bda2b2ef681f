#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shell/file_list.h"
#include "shell/window_port.h"
#include "replace/batch.h"
#include "text/column_letters.h"
#include "spreadsheet/component/thread_objects.h"
#include "tests/replace/fake_batch_test.h"
#include "tests/spreadsheet/fake_excel.h"
#include "tests/support/fake_window.h"
#include "text/encoding.h"

namespace {

const int kCentre = -4108;

class Recorder : public BatchObserver {
 public:
  std::vector<std::string> events;
  std::vector<std::string> captions_at_start;
  void FileStarted(int number, int count, const std::string& path) override {
    events.push_back("start " + std::to_string(number) + "/" + std::to_string(count) + " " + path);
    captions_at_start.push_back(MainWindow().ReadCaption());
  }
  void CellMatched(const std::string& path, const std::string& sheet, const std::string& cell,
                   const std::string& old_text) override {
    events.push_back("match " + path + " " + sheet + "!" + cell + " " + old_text);
  }
  void FileFinished(int number, const std::string& path, int cells, const std::string& failure) override {
    events.push_back("end " + std::to_string(number) + " " + path + " " + std::to_string(cells) +
                     (failure.empty() ? "" : " " + failure));
  }
};

class BatchTest : public FakeBatchTest {
 protected:
  BatchReport Run(const std::string& search, const std::string& replacement, BatchOptions options = BatchOptions()) {
    return RunWith(search, replacement, options, &recorder_);
  }
  const fake::SheetData& Saved(const std::string& path, int sheet = 1) {
    return world_.files[path].sheets[static_cast<size_t>(sheet - 1)];
  }

  Recorder recorder_;
};

TEST_F(BatchTest, NumbersMatchByTheirText) {
  fake::SheetData& s = AddFile("n.xlsx");
  s.Set(1, 1, Variant::MakeInteger(123));
  s.Set(1, 2, Variant::MakeInteger(456));
  Run("2", "two");
  EXPECT_EQ(Saved("n.xlsx").Text(1, 1), "two");
  EXPECT_EQ(Saved("n.xlsx").cells.at({1, 2}).integer, 456);
}

TEST_F(BatchTest, EmptySearchAsksFirst) {
  for (int answer : {kIdCancel, kIdOk}) {
    world_ = fake::World();
    FileList.Free();
    window_ = FakeWindow();
    window_.answers = {answer};
    fake::SheetData& s = AddFile("e.xlsx");
    s.SetText(1, 1, "a");
    s.SetText(2, 2, "b");
    BatchReport report = Run("", "R");
    ASSERT_FALSE(window_.messages.empty());
    const ShownMessage& question = window_.messages[0];
    EXPECT_EQ(question.caption, FromUtf8("信息："));
    EXPECT_EQ(question.flags, kMbOkCancel | kMbIconWarning | kMbDefButton2 | kMbTaskModal);
    if (answer == kIdCancel) {
      EXPECT_TRUE(report.ignored);
      EXPECT_EQ(world_.apps_created, 0);
      EXPECT_TRUE(window_.captions.empty());
      EXPECT_EQ(window_.messages.size(), 1u) << "no end box after Cancel";
      EXPECT_EQ(Saved("e.xlsx").Text(1, 1), "a");
    } else {
      EXPECT_FALSE(report.ignored);
      EXPECT_EQ(Saved("e.xlsx").Text(1, 1), "R");
      EXPECT_EQ(Saved("e.xlsx").Text(2, 2), "R");
      EXPECT_EQ(Saved("e.xlsx").Text(1, 2), "") << "empty cells stay empty";
      EXPECT_EQ(Saved("e.xlsx").Text(2, 1), "");
      EXPECT_EQ(report.cells_rewritten, 2);
    }
  }
}

// A cell holds 32,767 characters (UTF-16 units, whatever the bytes): a longer
// replacement is an error box before any workbook is opened.
TEST_F(BatchTest, AReplacementLongerThanACellHoldsIsAnErrorFirst) {
  auto repeat = [](const std::string& t, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += t;
    return FromUtf8(out);
  };
  const struct {
    std::string replacement;
    bool refused;
  } cases[] = {
      {repeat("x", 32767), false},
      {repeat("中", 32767), false},  // more bytes than the limit in every encoding, as many characters
      {repeat("x", 32768), true},
      {repeat("中", 32768), true},
  };
  for (const auto& c : cases) {
    world_ = fake::World();
    FileList.Free();
    window_ = FakeWindow();
    AddFile("long.xlsx").SetText(1, 1, "old");
    BatchReport report = Run("old", c.replacement);
    ASSERT_FALSE(window_.messages.empty());
    if (c.refused) {
      EXPECT_TRUE(report.ignored);
      EXPECT_EQ(world_.apps_created, 0);
      EXPECT_EQ(window_.messages.size(), 1u);
      EXPECT_EQ(window_.messages[0].flags, kMbIconError | kMbTaskModal);
      EXPECT_NE(window_.messages[0].text.find("32767"), std::string::npos) << window_.messages[0].text;
      EXPECT_EQ(Saved("long.xlsx").Text(1, 1), "old");
    } else {
      EXPECT_FALSE(report.ignored);
      EXPECT_EQ(Saved("long.xlsx").Text(1, 1), c.replacement);
      EXPECT_EQ(window_.messages[0].text, FromUtf8("已经完毕！"));
    }
  }
}

TEST_F(BatchTest, SearchBoxEmptiedDuringTheRunMatchesNothing) {
  fake::SheetData& s = AddFile("t.xlsx");
  s.SetText(1, 1, "x");
  s.SetText(1, 2, "x");
  s.SetText(1, 3, "x");
  // The user empties the search box after the first cell, then types y.
  int visits = 0;
  window_.on_pending = [this, &visits] {
    ++visits;
    if (visits == 1) window_.contents[Control::Search] = "";
  };
  Run("x", "R");
  EXPECT_EQ(Saved("t.xlsx").Text(1, 1), "R");
  EXPECT_EQ(Saved("t.xlsx").Text(1, 2), "x");
  EXPECT_EQ(Saved("t.xlsx").Text(1, 3), "x");
  EXPECT_EQ(window_.messages.size(), 1u) << "no question in the middle of a run";
}

TEST_F(BatchTest, ScansFromA1ToTheLastUsedRowAndColumn) {
  fake::SheetData& s = AddFile("c5.xlsx", 2);
  for (int r = 5; r <= 10; ++r)
    for (int c = 3; c <= 6; ++c) s.SetText(r, c, "v");
  world_.files["c5.xlsx"].sheets[1].chart = true;  // visited without a cell
  BatchReport report = Run("v", "R");
  int rewritten = 0;
  for (int r = 5; r <= 10; ++r)
    for (int c = 3; c <= 6; ++c) rewritten += Saved("c5.xlsx").Text(r, c) == "R";
  EXPECT_EQ(rewritten, 24) << "F10 lies beyond the first 6 rows and 4 columns";
  EXPECT_EQ(report.cells_rewritten, 24);
  EXPECT_TRUE(report.failures.empty());
}

TEST_F(BatchTest, CaptionCountsFilesAndTheEndBoxSaysDone) {
  for (const char* p : {"a.xlsx", "b.xlsx", "c.xlsx"}) AddFile(p).SetText(1, 1, "k");
  BatchReport report = Run("k", "R");
  EXPECT_EQ(window_.captions, (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(recorder_.captions_at_start, (std::vector<std::string>{"1", "2", "3"}));
  ASSERT_EQ(window_.messages.size(), 1u);
  EXPECT_EQ(window_.messages[0].text, FromUtf8("已经完毕！"));
  EXPECT_EQ(window_.messages[0].caption, FromUtf8("信息："));
  EXPECT_EQ(window_.messages[0].flags, kMbOk | kMbTaskModal);
  EXPECT_EQ(report.files, 3);
  EXPECT_EQ(report.changed, 3);
  EXPECT_EQ(window_.running, (std::vector<bool>{true, false}));
  EXPECT_EQ(recorder_.events[0], "start 1/3 a.xlsx");
  EXPECT_EQ(recorder_.events[1], "match a.xlsx S1!A1 k");
  EXPECT_EQ(recorder_.events[2], "end 1 a.xlsx 1");
}

TEST_F(BatchTest, EmptyFileListStillEnds) {
  BatchReport report = Run("k", "R");
  EXPECT_EQ(window_.captions, std::vector<std::string>{"1"});
  ASSERT_EQ(window_.messages.size(), 1u);
  EXPECT_EQ(window_.messages[0].text, FromUtf8("已经完毕！"));
  EXPECT_EQ(report.files, 0);
}

TEST_F(BatchTest, SavesOnlyChangedWorkbooksAndQuitsEveryApplication) {
  AddFile("same.xlsx").SetText(1, 1, "nothing here");
  AddFile("diff.xlsx").SetText(2, 2, "old text");
  BatchReport report = Run("old", "new");
  EXPECT_EQ(world_.files["same.xlsx"].saves, 0);
  EXPECT_EQ(world_.files["diff.xlsx"].saves, 1);
  EXPECT_EQ(Saved("diff.xlsx").Text(2, 2), "new");
  EXPECT_TRUE(world_.sendkeys.empty()) << "no keystroke goes to whatever window has the focus";
  EXPECT_EQ(world_.apps_created, 2);
  EXPECT_EQ(world_.apps_quit, 2);
  EXPECT_EQ(report.changed, 1);
  EXPECT_EQ(report.unchanged, 1);
}

TEST_F(BatchTest, DryRunWritesNothing) {
  AddFile("d.xlsx").SetText(3, 1, "old");
  BatchOptions options;
  options.dry_run = true;
  BatchReport report = Run("old", "new", options);
  EXPECT_EQ(world_.files["d.xlsx"].saves, 0);
  EXPECT_EQ(Saved("d.xlsx").Text(3, 1), "old");
  EXPECT_TRUE(Saved("d.xlsx").formats.empty());
  // The writes are tried in memory, then the workbook is closed unsaved (the
  // blank workbook the application started with is closed on its own first).
  EXPECT_EQ(world_.CallsOf("Workbook.Close"), 2u);
  EXPECT_EQ(world_.CallsOf("Workbook.Save"), 0u);
  EXPECT_EQ(report.cells_rewritten, 1);
  EXPECT_EQ(report.changed, 1);
  EXPECT_EQ(recorder_.events[1], "match d.xlsx S1!A3 old");
}

// A workbook is rewritten whole or not at all: one refused cell leaves the
// file as it was, names the cell and why, and gives no other cell a format.
TEST_F(BatchTest, ARefusedCellLeavesTheWholeWorkbookAsItWas) {
  struct Case {
    const char* name;
    bool dry_run;
    bool format_fails;
    const char* reason;
  } cases[] = {
      {"refused value", false, false, "1 of 3 matching cells could not be rewritten "
                                      "(S1!B1: cannot change part of a pivot table report (A1:B2)): "
                                      "the workbook was left as it is"},
      {"refused value, dry run", true, false, "1 of 3 matching cells could not be rewritten "
                                              "(S1!B1: cannot change part of a pivot table report (A1:B2)): "
                                              "the workbook would be left as it is"},
      {"refused format", false, true, "3 of 3 matching cells could not be rewritten "
                                      "(S1!A1: the format is locked; S1!B1: cannot change part of a pivot table "
                                      "report (A1:B2); S1!C2: the format is locked): the workbook was left as it is"},
  };
  for (const Case& c : cases) {
    world_ = fake::World();
    FileList.Free();
    recorder_.events.clear();
    window_ = FakeWindow();
    fake::SheetData& s = AddFile("mixed.xlsx");
    s.SetText(1, 1, "x");
    s.SetText(1, 2, "x");
    s.SetText(2, 3, "x");
    s.refused[{1, 2}] = "cannot change part of a pivot table report (A1:B2)";
    world_.files["mixed.xlsx"].format_put_fails = c.format_fails;
    AddFile("good.xlsx").SetText(1, 1, "x");
    BatchOptions options;
    options.dry_run = c.dry_run;
    BatchReport report = Run("x", "R", options);

    EXPECT_EQ(world_.files["mixed.xlsx"].saves, 0) << c.name;
    EXPECT_EQ(Saved("mixed.xlsx").Text(1, 1), "x") << c.name;
    EXPECT_EQ(Saved("mixed.xlsx").Text(2, 3), "x") << c.name;
    EXPECT_TRUE(Saved("mixed.xlsx").formats.empty()) << c.name;
    ASSERT_EQ(report.failures.size(), 1u) << c.name;
    EXPECT_EQ(report.failures[0].path, "mixed.xlsx");
    EXPECT_EQ(report.failures[0].reason, c.reason) << c.name;
    EXPECT_EQ(recorder_.events[4], std::string("end 1 mixed.xlsx 0 ") + c.reason) << c.name;
    // The other workbook of the run goes its own way.
    EXPECT_EQ(world_.files["good.xlsx"].saves, c.dry_run ? 0 : 1) << c.name;
    EXPECT_EQ(report.changed, 1) << c.name;
    EXPECT_EQ(report.cells_rewritten, 1) << c.name;
    EXPECT_EQ(world_.apps_quit, world_.apps_created) << c.name;
    EXPECT_NE(window_.messages.at(0).text.find("mixed.xlsx"), std::string::npos) << c.name;
    // No format write follows a refused value write; and in the format case,
    // no further write follows a refused format write.
    size_t values = 0, formats_after_refusal = 0;
    bool refused = false;
    for (const std::string& p : world_.puts) {
      if (p.rfind("Range.Value", 0) == 0) {
        ++values;
        refused = values == 2;  // B1 is the second cell written
      } else if (p.rfind("Range.", 0) == 0 && refused) {
        ++formats_after_refusal;
      }
    }
    EXPECT_EQ(values, 4u) << c.name << ": every matching cell is tried, the dry run's too";
    EXPECT_EQ(formats_after_refusal, 0u) << c.name;
  }
}

TEST_F(BatchTest, ARefusalNamesTheFirstCellsOnly) {
  fake::SheetData& s = AddFile("many.xlsx");
  for (int r = 1; r <= 5; ++r) {
    s.SetText(r, 1, "x");
    s.refused[{r, 1}] = "inside an array formula";
  }
  BatchReport report = Run("x", "R");
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].reason,
            "5 of 5 matching cells could not be rewritten (S1!A1: inside an array formula; S1!A2: inside an array "
            "formula; S1!A3: inside an array formula; ...): the workbook was left as it is");
  EXPECT_EQ(world_.files["many.xlsx"].saves, 0);
  EXPECT_EQ(report.unchanged, 0);
  EXPECT_EQ(report.changed, 0);
}

TEST_F(BatchTest, ASheetThatCannotBeReadFailsItsFileUnsaved) {
  // The first sheet's match is written, then the second sheet cannot be
  // read: its matches would be missed, so the workbook is not saved.
  fake::SheetData& s = AddFile("half.xlsx", 2);
  s.SetText(1, 1, "x");
  world_.files["half.xlsx"].sheets[1].SetText(1, 1, "x");
  world_.files["half.xlsx"].sheets[1].used_range_fails = "the workbook is damaged: sheet2.xml: bad row number";
  BatchReport report = Run("x", "R");
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].path, "half.xlsx");
  EXPECT_NE(report.failures[0].reason.find("bad row number"), std::string::npos) << report.failures[0].reason;
  EXPECT_EQ(world_.files["half.xlsx"].saves, 0);
  EXPECT_EQ(report.changed, 0);
}

TEST_F(BatchTest, FailuresAreReportedNotHidden) {
  AddFile("good.xlsx").SetText(1, 1, "x");
  FileList.Append("missing.xlsx");
  AddFile("damaged.xlsx");
  world_.files["damaged.xlsx"].open_fails = true;
  AddFile("full.xlsx").SetText(1, 1, "x");
  world_.files["full.xlsx"].save_fails = true;
  AddFile("locked.xlsx").SetText(1, 1, "x");
  world_.files["locked.xlsx"].value_put_fails = true;
  BatchReport report = Run("x", "R");
  ASSERT_EQ(report.failures.size(), 4u);
  EXPECT_EQ(report.failures[0].path, "missing.xlsx");
  EXPECT_EQ(report.failures[0].reason, "file not found");
  EXPECT_EQ(report.failures[1].path, "damaged.xlsx");
  EXPECT_EQ(report.failures[1].reason, "file is damaged");
  EXPECT_EQ(report.failures[2].path, "full.xlsx");
  EXPECT_NE(report.failures[2].reason.find("disk is full"), std::string::npos);
  EXPECT_EQ(report.failures[3].path, "locked.xlsx");
  EXPECT_NE(report.failures[3].reason.find("could not be rewritten"), std::string::npos);
  EXPECT_EQ(world_.files["locked.xlsx"].saves, 0);
  EXPECT_EQ(report.changed, 1);
  EXPECT_EQ(window_.captions.back(), "6");
  EXPECT_EQ(world_.apps_quit, world_.apps_created);
  ASSERT_EQ(window_.messages.size(), 1u);
  const ShownMessage& box = window_.messages[0];
  EXPECT_EQ(box.flags, kMbIconWarning | kMbTaskModal);
  EXPECT_EQ(box.text.find(FromUtf8("已经完毕！")), 0u);
  EXPECT_NE(box.text.find(FromUtf8("有 4 个文件")), std::string::npos) << box.text;
  for (const char* p : {"missing.xlsx", "damaged.xlsx", "full.xlsx", "locked.xlsx"})
    EXPECT_NE(box.text.find(p), std::string::npos) << p;
}

// A workbook that cannot be saved (read-only, disk full) changed nothing on
// disk: its cells are not counted as rewritten, in the report or to the observer.
TEST_F(BatchTest, CellsCountOnlyInSavedWorkbooks) {
  AddFile("saved.xlsx").SetText(1, 1, "x");
  fake::SheetData& readonly = AddFile("readonly.xlsx");
  readonly.SetText(1, 1, "x");
  readonly.SetText(2, 1, "x");
  world_.files["readonly.xlsx"].save_fails = true;
  BatchReport report = Run("x", "R");
  EXPECT_EQ(Saved("readonly.xlsx").Text(1, 1), "x");
  EXPECT_EQ(Saved("saved.xlsx").Text(1, 1), "R");
  EXPECT_EQ(report.cells_rewritten, 1);
  EXPECT_EQ(report.changed, 1);
  EXPECT_EQ(report.unchanged, 0);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].path, "readonly.xlsx");
  EXPECT_EQ(recorder_.events.back(), "end 2 readonly.xlsx 0 could not be saved: disk is full");
  EXPECT_EQ(recorder_.events[2], "end 1 saved.xlsx 1");

  // A dry run saves nothing, and counts every cell that would be rewritten.
  recorder_.events.clear();
  BatchOptions dry;
  dry.dry_run = true;
  report = Run("x", "R", dry);
  EXPECT_EQ(report.cells_rewritten, 2) << "saved.xlsx already says R";
  EXPECT_EQ(recorder_.events.back(), "end 2 readonly.xlsx 2");
}

TEST_F(BatchTest, ManyFailuresNameTheFirstFew) {
  no_application_ = true;
  for (int i = 1; i <= 8; ++i) FileList.Append("f" + std::to_string(i) + ".xlsx");
  BatchReport report = Run("x", "R");
  ASSERT_EQ(report.failures.size(), 8u);
  EXPECT_EQ(report.failures[0].reason, "no spreadsheet application");
  EXPECT_EQ(window_.captions.back(), "9");
  const std::string& text = window_.messages.at(0).text;
  EXPECT_NE(text.find(FromUtf8("有 8 个文件")), std::string::npos);
  EXPECT_NE(text.find("f5.xlsx"), std::string::npos);
  EXPECT_EQ(text.find("f6.xlsx"), std::string::npos);
}

TEST_F(BatchTest, NestedClickIsIgnored) {
  AddFile("a.xlsx").SetText(1, 1, "x");
  AddFile("b.xlsx").SetText(1, 1, "x");
  int nested = 0;
  BatchReport inner;
  window_.on_pending = [&] {
    if (nested++ == 0) {
      RunBatchReplace();  // the button clicked again mid-run
      inner = RunBatch(BatchOptions());
    }
  };
  BatchReport report = Run("x", "R");
  EXPECT_TRUE(inner.ignored);
  EXPECT_FALSE(report.ignored);
  EXPECT_EQ(world_.apps_created, 2);
  EXPECT_EQ(window_.captions, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(window_.messages.size(), 1u);
  EXPECT_EQ(world_.files["a.xlsx"].saves, 1);
  EXPECT_EQ(world_.files["b.xlsx"].saves, 1);
  // Once the batch is over the button works again.
  window_.on_pending = nullptr;
  EXPECT_FALSE(Run("x", "R").ignored);
}

TEST_F(BatchTest, TypingDuringTheRunAppliesToLaterCells) {
  fake::SheetData& s = AddFile("t.xlsx");
  s.SetText(1, 1, "x");
  s.SetText(1, 2, "x");
  int visits = 0;
  window_.on_pending = [this, &visits] {
    if (++visits == 1) window_.contents[Control::Replacement] = "later";
  };
  Run("x", "first");
  EXPECT_EQ(Saved("t.xlsx").Text(1, 1), "first");
  EXPECT_EQ(Saved("t.xlsx").Text(1, 2), "later");
}

// Against an out-of-process server every late-bound call is a round trip:
// the used range is measured once a sheet and its values read at once, so a
// row costs nothing, a cell that does not match nothing, a matching cell its
// four writes (the range, its value, shrink to fit, alignment).
TEST_F(BatchTest, RoundTripsPerRowAndCell) {
  const int rows = 2000, columns = 20;
  fake::SheetData& s = AddFile("big.xlsx");
  int matches = 0;
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= columns; ++c) {
      bool match = ((r - 1) * columns + c) % 100 == 0;
      s.SetText(r, c, match ? "has needle" : "hay " + std::to_string(r * c));
      matches += match;
    }
  std::vector<size_t> at_visit;
  window_.on_pending = [this, &at_visit] { at_visit.push_back(world_.Calls()); };
  size_t start = 0;
  struct StartMark : BatchObserver {
    fake::World* w;
    size_t* start;
    void FileStarted(int, int, const std::string&) override { *start = w->Calls(); }
  } mark;
  mark.w = &world_;
  mark.start = &start;
  window_.contents[Control::Search] = "needle";
  window_.contents[Control::Replacement] = "R";
  BatchOptions options;
  options.observer = &mark;
  BatchReport report = RunBatch(options);
  ASSERT_EQ(report.cells_rewritten, matches);
  ASSERT_EQ(at_visit.size(), static_cast<size_t>(rows * columns + 1));  // every cell, then the sheet's end
  size_t first_cell = at_visit[0] - start;  // opening the workbook, measuring the sheet, reading its values
  size_t row_starts = 0, matching = 0, other = 0, first_match = 0;
  for (size_t i = 1; i < static_cast<size_t>(rows * columns); ++i) {
    size_t cost = at_visit[i] - at_visit[i - 1];
    int r = static_cast<int>(i) / columns + 1, c = static_cast<int>(i) % columns + 1;
    bool match = ((r - 1) * columns + c) % 100 == 0;
    // The first match also asks the sheet's name, for the observer.
    if (match && first_match == 0) {
      first_match = cost;
      continue;
    }
    if (match) matching += cost;
    else if (c == 1) row_starts += cost;
    else other += cost;
    ASSERT_LE(cost, match ? 4u : 0u) << "cell " << r << "," << c;
  }
  size_t total = world_.Calls() - start;
  double per_visited = static_cast<double>(total) / (rows * columns);
  std::printf("round trips: %zu in all; before the first cell %zu; per row %.3f; per matching cell %.3f; "
              "per other cell %.3f; per visited cell %.4f\n",
              total, first_cell, static_cast<double>(row_starts) / (rows - 1),
              static_cast<double>(matching) / (matches - 1), static_cast<double>(other) / (rows * columns),
              per_visited);
  EXPECT_EQ(row_starts, 0u);
  EXPECT_LE(first_cell, 30u);
  EXPECT_LE(per_visited, 0.05);
}

std::vector<std::pair<int, int>> Every100Rows() {
  std::vector<std::pair<int, int>> cells;
  for (int r = 1; r <= 80000; r += 100) cells.push_back({r, 1});
  cells.push_back({80000, 104});
  return cells;
}

// A used range far larger than what it holds costs what its cells cost: the
// walk asks where the constants and formulas lie and reads only around them,
// row by row and left to right, and the results are as a full scan's.
TEST_F(BatchTest, LargeNearlyEmptyUsedRangeVisitsOnlyItsCells) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> texts;     // cells holding "needle ..."
    std::vector<std::pair<int, int>> formulas;  // of those, the ones a formula gives
    bool special_cells_fail;
    size_t most_calls;  // in all, for the file
  } cases[] = {
      {"far corners", {{1, 1}, {1048576, 16384}}, {}, false, 60},
      {"a formula among constants", {{1, 1}, {3, 2}, {70000, 5}, {1048576, 16384}}, {{3, 2}}, false, 80},
      {"formulas alone", {{2, 3}, {900000, 16000}}, {{2, 3}, {900000, 16000}}, false, 60},
      {"runs and blocks",
       {{5, 1}, {5, 2}, {5, 3}, {6, 1}, {6, 2}, {6, 3}, {6, 9}, {500000, 7}, {500000, 8}},
       {},
       false,
       80},
      // A cell every hundred rows of a column: read a stretch at a time, not cell by cell.
      {"a sparse column", Every100Rows(), {}, false, 801 * 4 + 400},
      // Without SpecialCells the used range is read in bounded blocks: slower, still whole.
      {"no SpecialCells", {{1, 1}, {3000, 40}, {9000, 3}}, {}, true, 200},
  };
  for (const Case& c : cases) {
    world_ = fake::World();
    FileList.Free();
    recorder_.events.clear();
    fake::SheetData& s = AddFile("far.xlsx");
    std::vector<std::string> expected;
    for (const auto& at : c.texts) {
      std::string text = "needle " + std::to_string(at.first) + "," + std::to_string(at.second);
      s.SetText(at.first, at.second, text);
      expected.push_back("match far.xlsx S1!" + ColumnLetters(at.second) + std::to_string(at.first) + " " + text);
    }
    for (const auto& at : c.formulas) s.formulas.insert(at);
    world_.special_cells_fail = c.special_cells_fail;
    int visits = 0;
    window_.on_pending = [&visits] { ++visits; };
    BatchReport report = Run("needle", "R");
    std::vector<std::string> matched;
    for (const std::string& e : recorder_.events)
      if (e.rfind("match ", 0) == 0) matched.push_back(e);
    EXPECT_EQ(matched, expected) << c.name << ": row by row, left to right";
    EXPECT_EQ(visits, static_cast<int>(c.texts.size()) + 1) << c.name << ": each cell, then the sheet's end";
    EXPECT_EQ(report.cells_rewritten, static_cast<long long>(c.texts.size())) << c.name;
    EXPECT_TRUE(report.failures.empty()) << c.name;
    for (const auto& at : c.texts) {
      EXPECT_EQ(Saved("far.xlsx").Text(at.first, at.second), "R") << c.name;
      EXPECT_EQ(Saved("far.xlsx").formats.at(at).alignment, kCentre) << c.name;
    }
    EXPECT_LE(world_.Calls(), c.most_calls) << c.name;
    EXPECT_LE(world_.largest_read, kBlockCells) << c.name;
  }
}

// A full sheet larger than one block is read a band of rows at a time, every
// cell visited in order, the values held at once never more than a block.
TEST_F(BatchTest, LargeFullSheetIsReadInBoundedBlocks) {
  const int rows = 400, columns = 200;
  fake::SheetData& s = AddFile("full.xlsx");
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= columns; ++c) s.SetText(r, c, "hay");
  const std::vector<std::pair<int, int>> needles = {{1, 200}, {327, 1}, {328, 1}, {400, 200}};
  for (const auto& at : needles) s.SetText(at.first, at.second, "needle");
  int visits = 0;
  window_.on_pending = [&visits] { ++visits; };
  Run("needle", "R");
  EXPECT_EQ(visits, rows * columns + 1);
  std::vector<std::string> matched;
  for (const std::string& e : recorder_.events)
    if (e.rfind("match ", 0) == 0) matched.push_back(e.substr(e.find('!') + 1));
  EXPECT_EQ(matched, (std::vector<std::string>{"GR1 needle", "A327 needle", "A328 needle", "GR400 needle"}));
  for (const auto& at : needles) EXPECT_EQ(Saved("full.xlsx").Text(at.first, at.second), "R");
  EXPECT_EQ(Saved("full.xlsx").Text(2, 2), "hay");
  EXPECT_GT(world_.largest_read, 0);
  EXPECT_LE(world_.largest_read, kBlockCells);
  EXPECT_LE(world_.Calls(), 80u);
}

// A large used range whose cells the application will not search: counted
// empty, nothing is read; counted otherwise (or not counted at all), it is
// read block by block and every cell found.
TEST_F(BatchTest, UnsearchableLargeUsedRange) {
  struct Case {
    const char* name;
    bool holds_values;
    bool count_fails;
    long long blocks_read;  // the largest read: 0 when nothing is read
  } cases[] = {
      {"formats alone", false, false, 0},
      {"values", true, false, kBlockCells},
      {"values, no count", true, true, kBlockCells},
      {"formats alone, no count", false, true, kBlockCells},
  };
  for (const Case& c : cases) {
    world_ = fake::World();
    FileList.Free();
    fake::SheetData& s = AddFile("wide.xlsx");
    s.formats[{1, 1}].alignment = 1;
    s.formats[{9000, 40}].alignment = 1;
    if (c.holds_values) {
      s.SetText(2, 2, "needle");
      s.SetText(8999, 39, "needle");
    }
    world_.special_cells_fail = true;
    world_.count_a_fails = c.count_fails;
    BatchReport report = Run("needle", "R");
    EXPECT_EQ(report.cells_rewritten, c.holds_values ? 2 : 0) << c.name;
    EXPECT_TRUE(report.failures.empty()) << c.name;
    EXPECT_GE(world_.largest_read, c.blocks_read == 0 ? 0 : kBlockCells / 2) << c.name;
    EXPECT_LE(world_.largest_read, c.blocks_read) << c.name;
  }
}

// Values that cannot be read leave cells unseen: the workbook is reported
// and closed without saving, not taken for one with nothing to change.
TEST_F(BatchTest, UnreadableValuesFailTheFile) {
  fake::SheetData& s = AddFile("unread.xlsx", 2);
  s.SetText(1, 1, "x");
  s.SetText(2, 2, "x");
  world_.files["unread.xlsx"].sheets[1].SetText(1, 1, "x");
  world_.value_read_fails = true;
  BatchReport report = Run("x", "R");
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_NE(report.failures[0].reason.find("could not be read"), std::string::npos) << report.failures[0].reason;
  EXPECT_NE(report.failures[0].reason.find("A1:B2"), std::string::npos) << report.failures[0].reason;
  EXPECT_EQ(world_.files["unread.xlsx"].saves, 0);
  EXPECT_EQ(report.cells_rewritten, 0);
  EXPECT_EQ(report.unchanged, 0) << "failed, not unchanged";
  EXPECT_EQ(report.changed, 0);
  EXPECT_EQ(Saved("unread.xlsx").Text(2, 2), "x");

  // Cells of the first sheet were rewritten before the second could not be
  // read: none of it is saved.
  world_ = fake::World();
  FileList.Free();
  fake::SheetData& first = AddFile("half.xlsx", 2);
  first.SetText(1, 1, "x");
  first.SetText(2, 2, "x");
  world_.files["half.xlsx"].sheets[1].SetText(1, 1, "x");
  world_.files["half.xlsx"].sheets[1].SetText(3, 3, "x");
  world_.value_read_fails = true;
  world_.value_read_fails_sheet = 2;
  report = Run("x", "R");
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_NE(report.failures[0].reason.find("S2!A1:C3 could not be read"), std::string::npos)
      << report.failures[0].reason;
  EXPECT_EQ(world_.files["half.xlsx"].saves, 0);
  EXPECT_EQ(Saved("half.xlsx").Text(1, 1), "x");
  EXPECT_EQ(report.cells_rewritten, 0);
}

}  // namespace
