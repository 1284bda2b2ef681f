#pragma once
// A batch over the fake spreadsheet application: each test starts with an
// empty file list, the fake window and a world of fake workbooks, and leaves
// the component and the application factory as it found them.

#include <gtest/gtest.h>

#include <string>

#include "shell/file_list.h"
#include "shell/window_port.h"
#include "replace/batch.h"
#include "spreadsheet/component/thread_objects.h"
#include "tests/spreadsheet/fake_excel.h"
#include "tests/support/fake_window.h"

class FakeBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FileList.Free();
    SetMainWindow(&window_);
    fake::UseFakeApplications(&world_, &no_application_, "no spreadsheet application");
  }
  void TearDown() override {
    Excel工作簿1.Release();
    Excel程序1.Release();
    SetApplicationFactory(nullptr);
    FileList.Free();
  }
  // A workbook of sheets S1, S2... put into the file list; its first sheet.
  fake::SheetData& AddFile(const std::string& path, int sheets = 1) {
    world_.files[path].sheets.resize(static_cast<size_t>(sheets));
    for (int i = 0; i < sheets; ++i) world_.files[path].sheets[static_cast<size_t>(i)].name = "S" + std::to_string(i + 1);
    FileList.Append(path);
    return world_.files[path].sheets[0];
  }
  // The batch with these texts in the search and replacement boxes.
  BatchReport RunWith(const std::string& search, const std::string& replacement, BatchOptions options,
                      BatchObserver* observer) {
    window_.contents[Control::Search] = search;
    window_.contents[Control::Replacement] = replacement;
    options.observer = observer;
    return RunBatch(options);
  }

  fake::World world_;
  FakeWindow window_;
  bool no_application_ = false;
};
