#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "spreadsheet/automation/late_bound.h"
#include "spreadsheet/engine/builtin_application.h"
#include "tests/file_io/book.h"

namespace fs = std::filesystem;

EditedBook::EditedBook(const std::string& folder, const std::string& text) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  path_ = (fs::path(folder) / "book.xlsx").string();
  fs::copy_file(fs::path("..") / "xlsx" / "fixtures" / "basic.xlsx", path_);
  app_ = CreateBuiltinApplication();
  Variant books, sheets, sheet;
  std::string why;
  EXPECT_TRUE(app_->Get("Workbooks", {}, &books, &why)) << why;
  EXPECT_TRUE(books.object->Call("Open", {Variant::MakeText(path_)}, &book_, &why)) << why;
  EXPECT_TRUE(book_.object->Get("Sheets", {}, &sheets, &why)) << why;
  EXPECT_TRUE(sheets.object->Get("Item", {Variant::MakeInteger(1)}, &sheet, &why)) << why;
  EXPECT_TRUE(sheet.object->Get("Range", {Variant::MakeText("A1")}, &range_, &why)) << why;
  Write(text);
}

void EditedBook::Write(const std::string& text) {
  std::string why;
  EXPECT_TRUE(range_.object && range_.object->Put("Value", {}, Variant::MakeText(text), &why)) << why;
}

bool EditedBook::Save(std::string* why) {
  Variant ignored;
  return book_.object && book_.object->Call("Save", {}, &ignored, why);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Another program saves the workbook while the engine holds its edit: in
// place, or by a rename that keeps size and time stamp but not the file.
TEST(FileIo, AWorkbookChangedByAnotherProgramIsNotSavedOver) {
  struct Case {
    const char* name;
    void (*other_program)(const std::string& path);
  };
  const Case cases[] = {
      {"written in place",
       [](const std::string& path) { WriteAll(path, ReadAll(path) + "the other program's save"); }},
      {"replaced, same size and time",
       [](const std::string& path) {
         const std::string twin = path + ".other";
         WriteAll(twin, ReadAll(path));
         fs::last_write_time(twin, fs::last_write_time(path));
         fs::rename(twin, path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditedBook book("work/changed", "mine");
    c.other_program(book.path());
    const std::string theirs = ReadAll(book.path());
    std::string why;
    EXPECT_FALSE(book.Save(&why));
    EXPECT_NE(why.find("changed by another program during the run"), std::string::npos) << why;
    EXPECT_EQ(ReadAll(book.path()), theirs);
    EXPECT_EQ(Names("work/changed"), std::vector<std::string>{"book.xlsx"});
  }
}

// The engine's own save is the new starting point: a second edit saves too.
TEST(FileIo, TheEnginesOwnSaveIsNoForeignChange) {
  EditedBook book("work/twice", "first");
  const std::string before = ReadAll(book.path());
  std::string why;
  ASSERT_TRUE(book.Save(&why)) << why;
  const std::string first = ReadAll(book.path());
  EXPECT_NE(first, before);
  book.Write("second");
  ASSERT_TRUE(book.Save(&why)) << why;
  EXPECT_NE(ReadAll(book.path()), first);
  EXPECT_EQ(Names("work/twice"), std::vector<std::string>{"book.xlsx"});
}

// A save by replacement would leave the other names with the old content.
TEST(FileIo, AWorkbookWithOtherHardLinksIsRefused) {
  EditedBook book("work/linked", "mine");
  const std::string other = (fs::path("work/linked") / "other-name.xlsx").string();
  fs::create_hard_link(book.path(), other);
  const std::string before = ReadAll(book.path());
  std::string why;
  EXPECT_FALSE(book.Save(&why));
  EXPECT_NE(why.find("hard links"), std::string::npos) << why;
  EXPECT_EQ(ReadAll(book.path()), before);
  EXPECT_EQ(ReadAll(other), before);
  EXPECT_EQ(Names("work/linked"), (std::vector<std::string>{"book.xlsx", "other-name.xlsx"}));
}

}  // namespace
