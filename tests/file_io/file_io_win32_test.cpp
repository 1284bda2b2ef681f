// The file layer on Windows (run under Wine): workbooks reached by any name
// the system can hold, saved under their own name with their attributes and
// security, and nothing left beside them when a save cannot finish.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files/file_io.h"
#include "text/encoding.h"

namespace {

// Verbatim, so that the test itself makes and reads names the plain calls
// would trim or take for devices.
std::wstring Verbatim(const std::wstring& absolute) { return L"\\\\?\\" + absolute; }

void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(Verbatim(folder + L"\\*").c_str(), &found);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        SetFileAttributesW(Verbatim(path).c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(Verbatim(path).c_str());
      }
    } while (FindNextFileW(h, &found));
    FindClose(h);
  }
  RemoveDirectoryW(Verbatim(folder).c_str());
}

// A fresh folder under the test's own, by its absolute path.
std::wstring FreshFolder(const std::wstring& name) {
  CreateDirectoryW(L"work", nullptr);
  wchar_t full[MAX_PATH];
  GetFullPathNameW((L"work\\" + name).c_str(), MAX_PATH, full, nullptr);
  RemoveTree(full);
  EXPECT_TRUE(CreateDirectoryW(Verbatim(full).c_str(), nullptr));
  return full;
}

void MakeFile(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(Verbatim(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
}

std::string ReadWide(const std::wstring& path) {
  HANDLE h = CreateFileW(Verbatim(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "(cannot be opened)";
  std::string bytes(1 << 16, '\0');
  DWORD got = 0;
  ReadFile(h, &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr);
  CloseHandle(h);
  bytes.resize(got);
  return bytes;
}

std::vector<std::wstring> Names(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(Verbatim(folder + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (std::wstring(found.cFileName) != L"." && std::wstring(found.cFileName) != L"..") names.push_back(found.cFileName);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

// The path as the tool holds it: a text in its encoding, no prefix.
std::string Text(const std::wstring& path) { return WideToText(path.data(), path.size()); }

std::string Shown(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += c < 0x80 ? static_cast<char>(c) : '?';
  return s;
}

// Each file is reached by its own name: one spelt like a device, one ending in
// a dot or a space beside the file whose name the system would trim it to, one
// in a folder named like a device. Read and saved, nothing else touched.
TEST(FileIoWin32, NamesTheSystemWouldTrimOrTakeForDevicesReachTheirOwnFile) {
  const std::wstring folder = FreshFolder(L"names");
  CreateDirectoryW(Verbatim(folder + L"\\NUL").c_str(), nullptr);
  const std::vector<std::wstring> names = {L"con.xlsx", L"CON", L"LPT1.xlsx", L"r.xlsx.", L"r.xlsx",
                                           L"sp.xlsx ", L"sp.xlsx", L"NUL\\in.xlsx"};
  for (const std::wstring& name : names) MakeFile(folder + L"\\" + name, "old " + Shown(name));
  for (const std::wstring name : {L"con.xlsx", L"CON", L"LPT1.xlsx", L"r.xlsx.", L"sp.xlsx ", L"NUL\\in.xlsx"}) {
    SCOPED_TRACE(Shown(name));
    const std::string path = Text(folder + L"\\" + name);
    std::string data, why;
    ASSERT_TRUE(xlsx::ReadWholeFile(path, 1 << 20, &data, &why)) << why;
    EXPECT_EQ(data, "old " + Shown(name));
    ASSERT_TRUE(xlsx::SaveOverFile(path, "new " + Shown(name), &why)) << why;
    EXPECT_EQ(ReadWide(folder + L"\\" + name), "new " + Shown(name));
  }
  EXPECT_EQ(ReadWide(folder + L"\\r.xlsx"), "old r.xlsx");
  EXPECT_EQ(ReadWide(folder + L"\\sp.xlsx"), "old sp.xlsx");
  EXPECT_EQ(Names(folder), (std::vector<std::wstring>{L"CON", L"LPT1.xlsx", L"NUL", L"con.xlsx", L"r.xlsx",
                                                      L"r.xlsx.", L"sp.xlsx", L"sp.xlsx "}));
  EXPECT_EQ(Names(folder + L"\\NUL"), std::vector<std::wstring>{L"in.xlsx"});
}

// A name from another system that Windows cannot hold is refused in words,
// before any call takes it apart (":" would name a stream of another file).
TEST(FileIoWin32, NamesWindowsCannotHoldAreRefusedInWords) {
  const std::wstring folder = FreshFolder(L"odd");
  struct Case {
    const char* name;
    const char* said;
  } cases[] = {
      {"lt<.xlsx", "holds \"<\", which Windows does not allow in a file name"},
      {"a:b.xlsx", "holds \":\", which Windows does not allow in a file name"},
      {"q?.xlsx", "holds \"?\""},
      {"pipe|.xlsx", "holds \"|\""},
      {"tab\t.xlsx", "holds the control character 0x09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Text(folder) + "\\" + c.name;
    std::string data, why;
    EXPECT_FALSE(xlsx::ReadWholeFile(path, 1 << 20, &data, &why));
    EXPECT_NE(why.find(c.said), std::string::npos) << why;
    EXPECT_FALSE(xlsx::SaveOverFile(path, "x", &why));
    EXPECT_NE(why.find(c.said), std::string::npos) << why;
  }
  std::string data, why;
  EXPECT_FALSE(xlsx::ReadWholeFile(Text(folder) + "\\gone\\book.xlsx", 1 << 20, &data, &why));
  EXPECT_NE(why.find("a folder on its path does not exist"), std::string::npos) << why;
  EXPECT_TRUE(Names(folder).empty());
}

// A save through a short 8.3 name (what the window lists for a name its code
// page cannot show) goes to the file's own long name.
TEST(FileIoWin32, ASaveThroughTheShortNameKeepsTheLongName) {
  const std::wstring folder = FreshFolder(L"short");
  const std::wstring long_path = folder + L"\\a long workbook name.xlsx";
  MakeFile(long_path, "old");
  wchar_t short_path[MAX_PATH];
  ASSERT_NE(GetShortPathNameW(long_path.c_str(), short_path, MAX_PATH), 0u);
  ASSERT_NE(std::wstring(short_path), long_path) << "no short name here";
  std::string data, why;
  ASSERT_TRUE(xlsx::ReadWholeFile(Text(short_path), 1 << 20, &data, &why)) << why;
  ASSERT_TRUE(xlsx::SaveOverFile(Text(short_path), "new", &why)) << why;
  EXPECT_EQ(ReadWide(long_path), "new");
  EXPECT_EQ(Names(folder), std::vector<std::wstring>{L"a long workbook name.xlsx"});
}

std::wstring SecurityOf(const std::wstring& path) {
  const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD need = 0;
  GetFileSecurityW(Verbatim(path).c_str(), parts, nullptr, 0, &need);
  std::vector<char> sd(need + 1);
  if (!GetFileSecurityW(Verbatim(path).c_str(), parts, sd.data(), need, &need)) return L"(none)";
  wchar_t* text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(sd.data(), SDDL_REVISION_1, parts, &text, nullptr);
  std::wstring out = text != nullptr ? text : L"(none)";
  LocalFree(text);
  return out;
}

// Hidden and system stay; an access list narrower than a new file's (no
// entry for Everyone) stays as it was.
TEST(FileIoWin32, ASaveKeepsAttributesAndSecurity) {
  const std::wstring folder = FreshFolder(L"kept");
  const std::wstring path = folder + L"\\book.xlsx";
  MakeFile(path, "old");
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  // The owner and the system only, as a private file has.
  std::wstring sddl = SecurityOf(path);
  const size_t dacl = sddl.find(L"D:");
  ASSERT_NE(dacl, std::wstring::npos);
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      (sddl.substr(0, dacl) + L"D:(A;;FA;;;SY)(A;;FA;;;" + sddl.substr(2, sddl.find(L'G') - 2) + L")").c_str(),
      SDDL_REVISION_1, &sd, nullptr));
  ASSERT_TRUE(SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, sd));
  LocalFree(sd);
  const std::wstring before = SecurityOf(path);
  ASSERT_EQ(before.find(L";;;WD)"), std::wstring::npos) << "still open to everyone";

  std::string data, why;
  ASSERT_TRUE(xlsx::ReadWholeFile(Text(path), 1 << 20, &data, &why)) << why;
  ASSERT_TRUE(xlsx::SaveOverFile(Text(path), "new", &why)) << why;
  EXPECT_EQ(ReadWide(path), "new");
  const DWORD attributes = GetFileAttributesW(path.c_str());
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
      << std::hex << attributes;
  EXPECT_EQ(SecurityOf(path), before);
  EXPECT_EQ(Names(folder), std::vector<std::wstring>{L"book.xlsx"});
}

// Another program opens the workbook while the new one is written: without
// letting others in at all, or without letting it be replaced. The save is
// given up, says why, and leaves the workbook and its folder as they were.
TEST(FileIoWin32, AWorkbookOpenedDuringTheSaveIsLeftAndSaidLocked) {
  for (DWORD share : {DWORD(0), DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE)}) {
    SCOPED_TRACE(share);
    const std::wstring folder = FreshFolder(L"locked");
    const std::wstring path = folder + L"\\book.xlsx";
    MakeFile(path, "old");
    std::string data, why;
    ASSERT_TRUE(xlsx::ReadWholeFile(Text(path), 1 << 20, &data, &why)) << why;
    HANDLE other = INVALID_HANDLE_VALUE;
    const bool saved = xlsx::SaveOverFileWith(
        Text(path),
        [&](xlsx::ByteSink* sink, std::string*) {
          other = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
          return sink->Write("new", 3);
        },
        &why);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(saved);
    EXPECT_NE(why.find("locked by another program"), std::string::npos) << why;
    CloseHandle(other);
    EXPECT_EQ(ReadWide(path), "old");
    EXPECT_EQ(Names(folder), std::vector<std::wstring>{L"book.xlsx"});
  }
}

}  // namespace

namespace {

// A handle that lets everything be done to the file (as the run's own hold
// on a workbook does) does not keep it from being saved: Wine and Windows
// before 10 replace no open file, so the workbook is moved aside and goes
// once that handle closes.
TEST(FileIoWin32, AWorkbookHeldOpenSharingEverythingIsSaved) {
  const std::wstring folder = FreshFolder(L"held");
  const std::wstring path = folder + L"\\book.xlsx";
  MakeFile(path, "old");
  std::string data, why;
  ASSERT_TRUE(xlsx::ReadWholeFile(Text(path), 1 << 20, &data, &why)) << why;
  HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(xlsx::SaveOverFile(Text(path), "new", &why)) << why;
  EXPECT_EQ(ReadWide(path), "new");
  char old[8] = {};
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(held, old, sizeof old, &got, nullptr));
  EXPECT_EQ(std::string(old, got), "old") << "the holder still reads the file it opened";
  CloseHandle(held);
  EXPECT_EQ(Names(folder), std::vector<std::wstring>{L"book.xlsx"});
}

}  // namespace
