#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "shell/file_list.h"
#include "replace/batch.h"
#include "files/file_io.h"
#include "tests/file_io/book.h"
#include "tests/support/fake_window.h"

namespace fs = std::filesystem;

namespace {

// A hang here is the fault itself: let it end the test rather than the run.
class Deadline {
 public:
  Deadline() { alarm(60); }
  ~Deadline() { alarm(0); }
};

// Puts a named pipe where the second workbook was, once the first one is
// being processed: after the listing, before its own turn.
class PipeSwapper : public BatchObserver {
 public:
  explicit PipeSwapper(std::string path) : path_(std::move(path)) {}
  void FileStarted(int number, int, const std::string&) override {
    if (number != 1) return;
    fs::remove(path_);
    made_ = mkfifo(path_.c_str(), 0644) == 0;
  }
  bool made_ = false;

 private:
  std::string path_;
};

TEST(FileIoPosix, APipeInAWorkbooksPlaceIsReportedWithoutWaiting) {
  Deadline deadline;
  EditedBook first("work/pipe", "unused");  // makes the folder and a first workbook
  const std::string second = "work/pipe/second.xlsx";
  fs::copy_file(first.path(), second);
  ScopedFakeWindow fake;
  fake.window.contents[Control::Search] = "no such text anywhere";
  const int before = FileList.Count();
  FileList.Append(first.path());
  FileList.Append(second);
  PipeSwapper swapper(second);
  BatchOptions options;
  options.ask_on_empty_search = false;
  options.show_end_box = false;
  options.observer = &swapper;
  // Earlier entries of the process-wide list (other tests') are run too; only
  // the two of this test are looked at.
  BatchReport report = RunBatch(options);
  ASSERT_TRUE(swapper.made_);
  std::vector<std::string> reasons;
  for (const BatchFailure& f : report.failures) {
    if (f.path == second) reasons.push_back(f.reason);
    EXPECT_NE(f.path, first.path()) << f.reason;
  }
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_NE(reasons[0].find("not a workbook: it is a named pipe"), std::string::npos) << reasons[0];
  EXPECT_GE(FileList.Count(), before + 2);

  // The same for the file reader on its own, and for a device.
  std::string data, why;
  EXPECT_FALSE(xlsx::ReadWholeFile(second, 1 << 20, &data, &why));
  EXPECT_NE(why.find("named pipe"), std::string::npos) << why;
  EXPECT_FALSE(xlsx::ReadWholeFile("/dev/zero", 1 << 20, &data, &why));
  EXPECT_NE(why.find("a device"), std::string::npos) << why;
}

// A workbook reached through a symbolic link is saved where the link points;
// the link stays a link, and nothing is left in either folder.
TEST(FileIoPosix, SavingThroughALinkWritesItsTargetAndKeepsTheLink) {
  fs::remove_all("work/link");
  fs::create_directories("work/link/in");
  fs::create_directories("work/link/out");
  WriteAll("work/link/out/target.xlsx", "old");
  fs::create_symlink("../out/target.xlsx", "work/link/in/book.xlsx");
  std::string why;
  ASSERT_TRUE(xlsx::SaveOverFile("work/link/in/book.xlsx", "new", &why)) << why;
  EXPECT_TRUE(fs::is_symlink("work/link/in/book.xlsx"));
  EXPECT_EQ(fs::read_symlink("work/link/in/book.xlsx"), "../out/target.xlsx");
  EXPECT_EQ(ReadAll("work/link/out/target.xlsx"), "new");
  EXPECT_EQ(Names("work/link/in"), std::vector<std::string>{"book.xlsx"});
  EXPECT_EQ(Names("work/link/out"), std::vector<std::string>{"target.xlsx"});
}

// The POSIX access list of a file, as the kernel stores it in
// system.posix_acl_access: owner rw, user 1234 r, group r, mask r, others none.
std::string AccessList() {
  struct Entry {
    uint16_t tag, perm;
    uint32_t id;
  };
  const Entry entries[] = {{0x01, 6, 0xFFFFFFFFu}, {0x02, 4, 1234}, {0x04, 4, 0xFFFFFFFFu},
                           {0x10, 4, 0xFFFFFFFFu}, {0x20, 0, 0xFFFFFFFFu}};
  std::string blob;
  auto put = [&blob](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) blob += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(2, 4);  // version
  for (const Entry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return blob;
}

std::string Attribute(const std::string& path, const char* name) {
  char buf[512];
  ssize_t n = getxattr(path.c_str(), name, buf, sizeof buf);
  return n < 0 ? std::string("(none)") : std::string(buf, static_cast<size_t>(n));
}

// Saved by root, a user's workbook stays the user's: owner, group, mode,
// extended attributes and access list as they were; only the content is new.
TEST(FileIoPosix, OwnerModeAndAttributesOfTheReplacedFileAreKept) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  EditedBook book("work/owned", "saved by root");
  const std::string& path = book.path();
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  if (setxattr(path.c_str(), "user.cellsweep.note", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "this file system keeps no user attributes";
  }
  const std::string acl = AccessList();
  const bool has_acl = setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  const std::string bytes_before = ReadAll(path);

  std::string why;
  ASSERT_TRUE(book.Save(&why)) << why;
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_NE(ReadAll(path), bytes_before);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the name
  EXPECT_EQ(after.st_uid, 65534u);
  EXPECT_EQ(after.st_gid, 65534u);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(Attribute(path, "user.cellsweep.note"), "kept");
  if (has_acl) {
    EXPECT_EQ(Attribute(path, "system.posix_acl_access"), acl);
  }
  EXPECT_EQ(Names("work/owned"), std::vector<std::string>{"book.xlsx"});
}

}  // namespace
