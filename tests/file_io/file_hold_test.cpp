#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "files/file_hold.h"
#include "files/file_io.h"
#include "files/new_file.h"
#include "tests/file_io/book.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder holding the named files, each with its name as content.
std::string Folder(const std::string& name, const std::vector<std::string>& files) {
  const std::string folder = "work/" + name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const std::string& f : files) WriteAll(folder + "/" + f, f);
  return folder;
}

xlsx::FileIdentity IdentityOf(const std::string& path) {
  xlsx::FileIdentity id;
  std::string why;
  EXPECT_TRUE(xlsx::IdentifyFile(path, &id, &why)) << path << ": " << why;
  return id;
}

TEST(FileIdentity, OneFileHasOneIdentityHoweverItsPathIsSpelt) {
  const std::string folder = Folder("identity", {"a.xlsx", "b.xlsx"});
  fs::create_hard_link(folder + "/a.xlsx", folder + "/second.xlsx");
  const std::string absolute = fs::absolute(folder + "/a.xlsx").lexically_normal().string();
  std::vector<std::string> spellings = {folder + "/a.xlsx", folder + "/./a.xlsx", "work/../work/identity/a.xlsx",
                                        absolute, folder + "/second.xlsx"};
#ifdef _WIN32
  spellings.push_back("work\\IDENTITY\\A.XLSX");  // the file system ignores case
  spellings.push_back("\\\\?\\" + absolute);
  spellings.push_back("\\\\.\\" + absolute);
#endif
  const xlsx::FileIdentity a = IdentityOf(folder + "/a.xlsx");
  for (const std::string& path : spellings) EXPECT_TRUE(IdentityOf(path) == a) << path;
  EXPECT_TRUE(IdentityOf(folder + "/b.xlsx") != a);

  xlsx::FileIdentity none;
  std::string why;
  EXPECT_FALSE(xlsx::IdentifyFile(folder + "/missing.xlsx", &none, &why));
  EXPECT_NE(why.find("missing.xlsx"), std::string::npos) << why;
}

// What one run holds, another (here a second hold in the same process, as a
// second worker would take it) waits for and then names in use.
TEST(FileHold, AHeldFileIsInUseUntilItIsLetGo) {
  const std::string folder = Folder("hold", {"book.xlsx"});
  const std::string path = folder + "/book.xlsx";
  xlsx::FileHold first, second;
  std::string why;
  ASSERT_EQ(xlsx::HoldFile(path, 0, &first, &why), xlsx::HoldResult::kHeld) << why;
  EXPECT_EQ(xlsx::HoldFile(folder + "/./book.xlsx", 20, &second, &why), xlsx::HoldResult::kInUse);
  EXPECT_EQ(why, "in use by another run");
  EXPECT_FALSE(second.held());
  // The hold keeps no one from reading the file, nor from replacing it.
  EXPECT_EQ(ReadAll(path), "book.xlsx");
  first.Release();
  EXPECT_EQ(xlsx::HoldFile(path, 0, &second, &why), xlsx::HoldResult::kHeld) << why;

  EXPECT_EQ(xlsx::HoldFile(folder + "/missing.xlsx", 0, &first, &why), xlsx::HoldResult::kFailed);
  EXPECT_EQ(xlsx::HoldFile(folder, 0, &first, &why), xlsx::HoldResult::kFailed);
}

// The holder's save puts a new file in the old one's place while it holds
// the old one: the next hold is on the new file, not on the old one let go.
TEST(FileHold, AFileReplacedWhileHeldIsHeldAnew) {
  const std::string folder = Folder("replaced", {"book.xlsx"});
  const std::string path = xlsx::AbsolutePath(folder + "/book.xlsx");
  xlsx::FileHold old_hold, hold, again;
  std::string why;
  ASSERT_EQ(xlsx::HoldFile(path, 0, &old_hold, &why), xlsx::HoldResult::kHeld) << why;
  const xlsx::FileIdentity old_id = IdentityOf(path);
  ASSERT_TRUE(xlsx::SaveOverFile(path, "saved", &why)) << why;
  ASSERT_TRUE(IdentityOf(path) != old_id) << "a save by rename gives the name a new file";
  ASSERT_EQ(xlsx::HoldFile(path, 0, &hold, &why), xlsx::HoldResult::kHeld) << why;
  EXPECT_EQ(xlsx::HoldFile(path, 0, &again, &why), xlsx::HoldResult::kInUse) << "the new file is the one held";
  EXPECT_EQ(ReadAll(path), "saved");
}

TEST(FileHold, AWorkbookOpenInTheApplicationIsLeftAlone) {
  const std::string folder = Folder("owner", {"book.xlsx", "~$book.xlsx", "other.xlsx"});
  xlsx::FileHold hold;
  std::string why;
  EXPECT_FALSE(xlsx::HoldWorkbook(folder + "/book.xlsx", &hold, &why));
  EXPECT_EQ(why, "open in the spreadsheet application");
  EXPECT_TRUE(xlsx::HoldWorkbook(folder + "/other.xlsx", &hold, &why)) << why;
  EXPECT_TRUE(hold.held());
  // One that cannot be held is left to its read to say why.
  EXPECT_TRUE(xlsx::HoldWorkbook(folder + "/missing.xlsx", &hold, &why)) << why;
  EXPECT_FALSE(hold.held());
}

TEST(FileHold, ATemporaryFileIsRemovedOnlyWhenNothingHoldsIt) {
  const std::string temp_name = ".book.xlsx.cellsweep-Ab12Cd";
  struct Case {
    const char* name;
    const char* held;  // the file held while the look is made, if any
    xlsx::LeftoverResult result;
  };
  const Case cases[] = {
      {"left by a killed run", nullptr, xlsx::LeftoverResult::kRemoved},
      {"held by its save", ".book.xlsx.cellsweep-Ab12Cd", xlsx::LeftoverResult::kInUse},
      {"its workbook held by a run", "book.xlsx", xlsx::LeftoverResult::kInUse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = Folder("leftover", {"book.xlsx", temp_name, "other.xlsx"});
    xlsx::FileHold hold;
    std::string why;
    if (c.held) {
      ASSERT_EQ(xlsx::HoldFile(folder + "/" + c.held, 0, &hold, &why), xlsx::HoldResult::kHeld) << why;
    }
    EXPECT_EQ(xlsx::RemoveLeftoverSave(folder + "/" + temp_name), c.result);
    EXPECT_EQ(fs::exists(folder + "/" + temp_name), c.result != xlsx::LeftoverResult::kRemoved);
    EXPECT_EQ(xlsx::RemoveLeftoverSave(folder + "/other.xlsx"), xlsx::LeftoverResult::kKept);
    EXPECT_TRUE(fs::exists(folder + "/other.xlsx"));
  }
}

// A workbook a save moved aside is put back when its name is free, removed
// when the save put the new file there, and left while a run holds it; it is
// never put over anything.
TEST(FileHold, AWorkbookMovedAsideIsPutBackOrRemoved) {
  const std::string aside = ".book.xlsx.cellsweep-replaced-Ab12Cd";
  struct Case {
    const char* name;
    std::vector<std::string> files;
    const char* held;
    xlsx::LeftoverResult result;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"killed before the new file took its place", {aside}, nullptr, xlsx::LeftoverResult::kRestored, {"book.xlsx"}},
      {"the save was done", {aside, "book.xlsx"}, nullptr, xlsx::LeftoverResult::kRemoved, {"book.xlsx"}},
      {"its save still running", {aside}, aside.c_str(), xlsx::LeftoverResult::kInUse, {aside}},
      {"its workbook held by a run", {aside, "book.xlsx"}, "book.xlsx", xlsx::LeftoverResult::kInUse,
       {aside, "book.xlsx"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = Folder("aside", c.files);
    xlsx::FileHold hold;
    std::string why;
    if (c.held) {
      ASSERT_EQ(xlsx::HoldFile(folder + "/" + c.held, 0, &hold, &why), xlsx::HoldResult::kHeld) << why;
    }
    EXPECT_EQ(xlsx::RemoveLeftoverSave(folder + "/" + aside), c.result);
    hold.Release();
    EXPECT_EQ(Names(folder), c.after);
    // The workbook at its name is the one that was there, or the one put back.
    EXPECT_EQ(ReadAll(folder + "/" + c.after.back()), c.files.back());
  }
}

// A save holds its temporary file while writing it: a look for leftovers
// made meanwhile (by another run's walk) leaves it alone.
TEST(FileHold, ASavesOwnTemporaryFileIsInUse) {
  const std::string folder = Folder("saving", {"book.xlsx"});
  const std::string path = xlsx::AbsolutePath(folder + "/book.xlsx");
  std::vector<xlsx::LeftoverResult> seen;
  std::string why;
  ASSERT_TRUE(xlsx::SaveOverFileWith(
      path,
      [&](xlsx::ByteSink* sink, std::string*) {
        for (const std::string& name : Names(folder)) {
          if (xlsx::IsTemporarySaveName(name)) seen.push_back(xlsx::RemoveLeftoverSave(folder + "/" + name));
        }
        return sink->Write("saved", 5);
      },
      &why))
      << why;
  EXPECT_EQ(seen, std::vector<xlsx::LeftoverResult>{xlsx::LeftoverResult::kInUse});
  EXPECT_EQ(ReadAll(path), "saved");
  EXPECT_EQ(Names(folder), std::vector<std::string>{"book.xlsx"});
}

TEST(NewFile, IsPutInPlaceWholeOrNotAtAll) {
  const std::string folder = Folder("new", {"report.csv", "copy.xlsx", "source.xlsx"});
  std::string why;
  {
    xlsx::NewFile report;
    ASSERT_TRUE(report.Create(folder + "/report.csv", &why)) << why;
    ASSERT_TRUE(report.Write("new report", &why)) << why;
    EXPECT_EQ(Names(folder).size(), 4u) << "its temporary file beside it";
    ASSERT_EQ(report.Place(folder + "/report.csv", true, &why), xlsx::NewFile::Placed::kPlaced) << why;
  }
  EXPECT_EQ(ReadAll(folder + "/report.csv"), "new report");

  // A copy never replaces what is there: the next free name takes it.
  fs::last_write_time(folder + "/source.xlsx", fs::file_time_type::clock::now() - std::chrono::hours(48));
  {
    xlsx::NewFile copy;
    ASSERT_TRUE(copy.Create(folder + "/copy.xlsx", &why)) << why;
    ASSERT_TRUE(copy.CopyFrom(folder + "/source.xlsx", &why)) << why;
    EXPECT_EQ(copy.Place(folder + "/copy.xlsx", false, &why), xlsx::NewFile::Placed::kTaken);
    ASSERT_EQ(copy.Place(folder + "/copy (1).xlsx", false, &why), xlsx::NewFile::Placed::kPlaced) << why;
  }
  EXPECT_EQ(ReadAll(folder + "/copy.xlsx"), "copy.xlsx");
  EXPECT_EQ(ReadAll(folder + "/copy (1).xlsx"), "source.xlsx");
  EXPECT_EQ(fs::last_write_time(folder + "/copy (1).xlsx"), fs::last_write_time(folder + "/source.xlsx"));

  // Dropped before it is put in place: nothing is left of it.
  {
    xlsx::NewFile dropped;
    ASSERT_TRUE(dropped.Create(folder + "/report.csv", &why)) << why;
    ASSERT_TRUE(dropped.Write("half", &why)) << why;
  }
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"copy (1).xlsx", "copy.xlsx", "report.csv", "source.xlsx"}));
  EXPECT_EQ(ReadAll(folder + "/report.csv"), "new report");

  xlsx::NewFile nowhere;
  EXPECT_FALSE(nowhere.Create(folder + "/no folder/report.csv", &why));
  EXPECT_NE(why.find("no folder"), std::string::npos) << why;
}

}  // namespace
