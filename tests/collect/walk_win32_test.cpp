#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/file_list.h"
#include "collect/collect_files.h"
#include "files/file_io.h"
#include "tests/support/fake_window.h"
#include "tests/collect/tree.h"
#include "text/encoding.h"

namespace {

void TouchWide(const std::wstring& path, const std::string& bytes = std::string()) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
}

std::string ReadWide(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "(cannot be opened)";
  char buf[64];
  DWORD got = 0;
  ReadFile(h, buf, sizeof buf, &got, nullptr);
  CloseHandle(h);
  return std::string(buf, got);
}

}  // namespace

// On the Chinese code page the second byte of some characters is 0x5C, the
// backslash's byte: a folder ending in one still needs its separator.
TEST(CollectWalkWin32, FolderEndingInATrailByte5C) {
  if (GetACP() != 936) GTEST_SKIP() << "needs code page 936";
  TempTree t;
  const std::string name = "x\x81\x5c";  // x followed by U+4E57, GBK 81 5C
  const std::wstring folder = TextToWide(t.root() + "\\" + name);
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  TouchWide(folder + L"\\in.xlsx");
  ScopedFakeWindow fake;
  const int before = FileList.Count();
  CollectFiles(t.root() + "\\" + name, "");
  ASSERT_EQ(FileList.Count(), before + 1);
  EXPECT_EQ(FileList.At(before + 1), t.root() + "\\" + name + "\\in.xlsx");
}

// The window's texts are in the ANSI code page: a name it cannot hold is
// listed by its short name, and a save through that name goes to the file's
// own long name, never renaming it. (Wine makes such a name only where Unix
// names are UTF-8: the test runs again under zh_CN.UTF-8.)
TEST(CollectWalkWin32, ANameOutsideTheCodePageIsListedShortAndSavedUnderItsOwn) {
  TempTree t;
  const std::wstring folder = TextToWide(t.root());
  const std::wstring name = L"emoji\xD83D\xDE00 \xD55C.xlsx";
  HANDLE made = CreateFileW((folder + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (made == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no such name can be made here";
  CloseHandle(made);
  TouchWide(folder + L"\\" + name, "old");
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\emoji*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  FindClose(search);
  if (name != found.cFileName) GTEST_SKIP() << "no such name can be made here";
  ScopedFakeWindow fake;
  const int before = FileList.Count();
  CollectFiles(t.root(), "");
  ASSERT_EQ(FileList.Count(), before + 1);
  const std::string listed = FileList.At(before + 1);
  EXPECT_EQ(listed, t.root() + "\\" + WideToText(found.cAlternateFileName, wcslen(found.cAlternateFileName)));
  std::string data, why;
  ASSERT_TRUE(xlsx::ReadWholeFile(listed, 1 << 20, &data, &why)) << why;
  EXPECT_EQ(data, "old");
  ASSERT_TRUE(xlsx::SaveOverFile(listed, "new", &why)) << why;
  EXPECT_EQ(ReadWide(folder + L"\\" + name), "new");
  search = FindFirstFileW((folder + L"\\*.*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  std::vector<std::wstring> names;
  do {
    if (found.cFileName[0] != L'.') names.push_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  EXPECT_EQ(names, std::vector<std::wstring>{name});
}
