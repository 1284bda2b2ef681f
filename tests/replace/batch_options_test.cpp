// The console's batch options over the fake spreadsheet application: the
// matching rule, value-only writes, the step before a save, and the new text
// told to the observer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/file_list.h"
#include "shell/window_port.h"
#include "replace/batch.h"
#include "spreadsheet/component/thread_objects.h"
#include "tests/replace/fake_batch_test.h"
#include "tests/spreadsheet/fake_excel.h"
#include "tests/support/fake_window.h"
#include "text/encoding.h"

namespace {

const int kCentre = -4108;

struct Changes : BatchObserver {
  std::vector<std::string> rows;
  void CellNewText(const std::string& path, const std::string& sheet, const std::string& cell,
                   const std::string& old_text, const std::string& new_text) override {
    rows.push_back(path + " " + sheet + "!" + cell + " " + old_text + " -> " + new_text);
  }
};

class BatchOptionsTest : public FakeBatchTest {
 protected:
  BatchReport Run(const std::string& search, const std::string& replacement, BatchOptions options) {
    options.show_end_box = false;
    return RunWith(search, replacement, options, &changes_);
  }
  const fake::SheetData& Sheet(const std::string& path) { return world_.files[path].sheets[0]; }

  Changes changes_;
};

// The rule itself is match_test's table; here each option, on and off, reaches
// the cells: a rewritten cell is centred and shrunk, a workbook without a
// match is not saved.
TEST_F(BatchOptionsTest, WithinIgnoreCaseAndWholeCellDecideAndShapeTheNewText) {
  struct Case {
    const char* name;
    bool within, ignore_case, whole_cell;
    std::string search, cell, expected;  // expected: the cell afterwards
  } cases[] = {
      {"default", false, false, false, "2023年度", "2023年度预算", "2024年度"},
      {"within", true, false, false, "2023年度", "2023年度预算，2023年度决算", "2024年度预算，2024年度决算"},
      {"within, case differs", true, false, false, "年度ＡＢ", "2023年度ａｂ", "2023年度ａｂ"},
      {"within, ignore case", true, true, false, "年度Ｘ", "X2023年度ｘ", "X20232024年度"},
      {"whole cell, longer text", false, false, true, "2023年度", "2023年度预算", "2023年度预算"},
      {"whole cell, equal", false, false, true, "2023年度", "2023年度", "2024年度"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = "w" + std::to_string(++n) + ".xlsx";
    FileList.Free();
    AddFile(path).SetText(2, 3, FromUtf8(c.cell));
    BatchOptions options;
    options.match.within = c.within;
    options.match.ignore_case = c.ignore_case;
    options.match.whole_cell = c.whole_cell;
    BatchReport report = Run(FromUtf8(c.search), FromUtf8("2024年度"), options);
    EXPECT_EQ(Sheet(path).Text(2, 3), FromUtf8(c.expected));
    bool changed = c.cell != c.expected;
    EXPECT_EQ(world_.files[path].saves, changed ? 1 : 0);
    EXPECT_EQ(report.cells_rewritten, changed ? 1 : 0);
    EXPECT_EQ(Sheet(path).formats.count({2, 3}), changed ? 1u : 0u);
    if (changed) {
      EXPECT_EQ(Sheet(path).formats.at({2, 3}).alignment, kCentre);
      EXPECT_EQ(Sheet(path).formats.at({2, 3}).shrink, 1);
    }
  }
}

TEST_F(BatchOptionsTest, KeepFormatWritesTheValueOnly) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    world_ = fake::World();
    FileList.Free();
    AddFile("k.xlsx").SetText(1, 1, "old value");
    BatchOptions options;
    options.keep_format = keep;
    options.match.within = true;
    Run("old", "new", options);
    EXPECT_EQ(Sheet("k.xlsx").Text(1, 1), "new value");
    bool formatted = Sheet("k.xlsx").formats.count({1, 1}) != 0;
    EXPECT_EQ(formatted, !keep);
    if (formatted) {
      EXPECT_EQ(Sheet("k.xlsx").formats.at({1, 1}).alignment, kCentre);
      EXPECT_EQ(Sheet("k.xlsx").formats.at({1, 1}).shrink, 1);
    }
    for (const auto& p : world_.puts) {
      if (!keep) continue;
      EXPECT_EQ(p.find("Alignment"), std::string::npos) << p;
      EXPECT_EQ(p.find("ShrinkToFit"), std::string::npos) << p;
    }
  }
}

TEST_F(BatchOptionsTest, ObserverHearsTheNewTextAlsoInADryRun) {
  AddFile("o.xlsx").SetText(1, 2, "a-b-a");
  for (bool dry : {true, false}) {
    changes_.rows.clear();
    BatchOptions options;
    options.dry_run = dry;
    options.match.within = true;
    Run("a", "x", options);
    EXPECT_EQ(changes_.rows, std::vector<std::string>{"o.xlsx S1!B1 a-b-a -> x-b-x"});
  }
  EXPECT_EQ(world_.files["o.xlsx"].saves, 1);
}

TEST_F(BatchOptionsTest, RefusalBeforeTheSaveLeavesTheWorkbookUnsaved) {
  AddFile("a.xlsx").SetText(1, 1, "x");
  AddFile("b.xlsx").SetText(1, 1, "x");
  AddFile("none.xlsx").SetText(1, 1, "y");
  std::vector<std::string> asked;
  BatchOptions options;
  options.before_save = [&asked](const std::string& path, std::string* reason) {
    asked.push_back(path);
    if (path == "b.xlsx") *reason = "backup failed: disk is full";
    return path != "b.xlsx";
  };
  BatchReport report = Run("x", "R", options);
  EXPECT_EQ(asked, (std::vector<std::string>{"a.xlsx", "b.xlsx"})) << "asked only before a save";
  EXPECT_EQ(world_.files["a.xlsx"].saves, 1);
  EXPECT_EQ(world_.files["b.xlsx"].saves, 0);
  EXPECT_EQ(Sheet("b.xlsx").Text(1, 1), "x");
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].path, "b.xlsx");
  EXPECT_EQ(report.failures[0].reason, "backup failed: disk is full");
  EXPECT_EQ(report.cells_rewritten, 1);
  EXPECT_EQ(world_.apps_quit, world_.apps_created);
}

}  // namespace
