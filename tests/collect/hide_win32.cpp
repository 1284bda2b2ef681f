#include <windows.h>

#include "tests/collect/tree.h"

void MakeHidden(const std::string& path) {
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
}

#include "text/encoding.h"

namespace {
const std::wstring kLink(50, L'd');
constexpr int kLevels = 6;  // 6 x 51 characters: past MAX_PATH whatever the parent
}  // namespace

std::string MakeTooLongFolder(const std::string& parent) {
  // The long-path prefix lets the wide calls go past the limit the walk's
  // ANSI calls have.
  std::wstring path = L"\\\\?\\" + TextToWide(parent);
  std::string ansi = parent;
  std::string first;
  for (int i = 0; i < kLevels; ++i) {
    path += L"\\" + kLink;
    ansi += "\\" + std::string(kLink.size(), 'd');
    CreateDirectoryW(path.c_str(), nullptr);
    if (first.empty() && ansi.size() + 4 >= MAX_PATH) first = ansi;
  }
  HANDLE h = CreateFileW((path + L"\\deep.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return first;
}

void RemoveTooLongFolder(const std::string& parent) {
  std::wstring path = L"\\\\?\\" + TextToWide(parent);
  for (int i = 0; i < kLevels; ++i) path += L"\\" + kLink;
  DeleteFileW((path + L"\\deep.txt").c_str());
  for (int i = 0; i < kLevels; ++i) {
    RemoveDirectoryW(path.c_str());
    path.resize(path.size() - kLink.size() - 1);
  }
}
