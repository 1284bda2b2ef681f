#include <windows.h>
#include <ole2.h>
#include <shellapi.h>

#include <io.h>
#include <stdio.h>

#include "cli/console_platform.h"
#include "files/wide_path.h"
#include "files/file_io.h"
#include "text/encoding.h"

namespace {
bool g_ole = false;
volatile LONG g_stop = 0;

// The first Ctrl+C (or Ctrl+Break) asks the run to stop after the file in
// hand, so that it ends with a summary of what it did. A second one, a
// closed console, a log-off or a shut-down end it at once: the workbook in
// hand is whole, and its half-written file goes (the system removes it with
// the process as well).
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && InterlockedExchange(&g_stop, 1) == 0) {
    static const char kNote[] = "\ncellsweep-cli: stopping after the file in hand (press Ctrl+C again to stop at once)\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), kNote, sizeof kNote - 1, &written, nullptr);
    return TRUE;
  }
  xlsx::RemoveUnfinishedSave();
  TerminateProcess(GetCurrentProcess(), 130);
  return TRUE;
}

// The code page text for stream is written in: the console's own, or for a
// file or a pipe the ANSI code page.
UINT CodePageOf(std::FILE* stream) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  return GetConsoleMode(h, &mode) ? GetConsoleOutputCP() : GetACP();
}

std::wstring Widen(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
  return w;
}

// The bytes of w in code page, or false when some character has none there
// (no best-fit look-alike stands in for it).
bool Encode(UINT code_page, const wchar_t* w, size_t length, std::string* out) {
  if (length == 0) return true;
  BOOL used_default = FALSE;
  int n = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, w, static_cast<int>(length), nullptr, 0, nullptr,
                              &used_default);
  if (n <= 0 || used_default) return false;
  const size_t at = out->size();
  out->resize(at + static_cast<size_t>(n));
  WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, w, static_cast<int>(length), &(*out)[at], n, nullptr, nullptr);
  return true;
}

}  // namespace

std::vector<std::string> ConsoleArguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(WideToText(wide[i], wcslen(wide[i])));
  LocalFree(wide);
  return args;
}

void ConsoleStart() {
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  // The automation binding needs OLE on this thread, as in the window tool.
  g_ole = SUCCEEDED(OleInitialize(nullptr));
}

void ConsoleStop() {
  if (g_ole) OleUninitialize();
  g_ole = false;
}

bool StopRequested() { return g_stop != 0; }

std::string TextForStream(std::FILE* stream, const std::string& utf8) {
  const UINT code_page = CodePageOf(stream);
  if (code_page == CP_UTF8) return utf8;
  const std::wstring w = Widen(utf8);
  std::string out;
  if (Encode(code_page, w.data(), w.size(), &out)) return out;
  // Character by character (a pair of surrogates is one character).
  out.clear();
  for (size_t i = 0; i < w.size();) {
    size_t n = (w[i] >= 0xD800 && w[i] <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) ? 2 : 1;
    if (!Encode(code_page, &w[i], n, &out)) {
      unsigned long cp = n == 2 ? 0x10000 + ((w[i] - 0xD800UL) << 10) + (w[i + 1] - 0xDC00UL) : w[i];
      char shown[16];
      snprintf(shown, sizeof shown, "<U+%04lX>", cp);
      out += shown;
    }
    i += n;
  }
  return out;
}

bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    return info.srWindow.Right - info.srWindow.Left + 1;
  }
  return 0;
}

FolderState ProbeFolder(const std::string& path) {
  DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FolderState::Missing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FolderState::Folder : FolderState::NotFolder;
}

bool AutomationPossible() { return true; }

bool AutomationServerRegistered() {
  // The names the spreadsheet applications register (Excel, then WPS Office's).
  for (const wchar_t* name : {L"Excel.Application", L"KET.Application", L"ET.Application"}) {
    CLSID clsid;
    if (SUCCEEDED(CLSIDFromProgID(name, &clsid))) return true;
  }
  return false;
}
