// Drives cellsweep.exe through one batch, as a user would:
//   e2e_driver standin|broken|prompts|wps|none FOLDER FILES
// registers the stand-in server as "Excel.Application" (standin, broken,
// prompts), as WPS Office's "KET.Application" alone (wps), or
// makes sure nothing is registered under any of those names (none); picks FOLDER in the folder
// browser, expects FILES files, types the texts, presses the batch button,
// answers the end box and closes the window. With broken, the folder holds a
// damaged broken.xlsx and a broken-array.xlsx with a cell inside an array
// formula (left unsaved as a whole) that the end box must name, with the
// warning icon; with prompts,
// a protected workbook it must report as "password-protected", and no question
// of the application may come up instead of it. Exit code 0 when every step went
// as expected; the workbooks are checked by the calling script.

#include <windows.h>
#include <objbase.h>
#include <ole2.h>

#include <cstdio>
#include <string>

#include "tests/win32/harness/harness.h"
#include "tests/win32/standin/standin_support.h"

using namespace harness;

namespace {

// The texts e2e_books.py expects.
const char* const kSearch = "旧值";
const char* const kReplacement = "新值";

int Fail(const std::string& what) {
  std::fprintf(stderr, "FAIL %s\n", what.c_str());
  return 1;
}

// Whether any name the tool tries for a spreadsheet application resolves.
bool ServerRegistered() {
  CLSID clsid;
  for (const wchar_t* progid : {L"Excel.Application", L"KET.Application", L"ET.Application"})
    if (SUCCEEDED(CLSIDFromProgID(progid, &clsid))) return true;
  return false;
}

int Run(const std::string& mode, const std::string& folder, int files) {
  bool server = mode != "none";
  if (server) {
    std::string why;
    // With wps, WPS Office's name alone: the window must find it after Excel's.
    bool ok = mode == "wps" ? RegisterStandInAs("KET.Application", &why) : RegisterStandIn(true, false, &why);
    if (!ok) return Fail("registering the stand-in: " + why);
    if (!ServerRegistered()) return Fail("the stand-in is registered but its name does not resolve");
  } else {
    UnregisterStandIn();
    if (ServerRegistered()) return Fail("a spreadsheet application is still registered in this prefix");
  }

  App app;
  if (!app.Launch()) return Fail("launching cellsweep.exe: " + app.why);

  Click(app.Control(kId按钮4));
  HWND browser = app.WaitForBrowser();
  if (!browser) return Fail("the folder browser did not open");
  if (!ChooseFolder(browser, folder, &app.why)) return Fail("choosing " + folder + ": " + app.why);
  if (!WaitUntilGone(browser)) return Fail("the folder browser stays open: " + app.DescribeDialogs());
  std::string expected = std::to_string(files);
  if (!WaitUntil([&] { return app.Caption() == expected; }))
    return Fail("caption after collecting is '" + Utf8(app.Caption()) + "', expected " + expected);

  if (!SetText(app.Control(kId编辑框3), Ansi(kSearch)) || !SetText(app.Control(kId编辑框4), Ansi(kReplacement)))
    return Fail("typing the texts");
  Click(app.Control(kId按钮6));
  // The tool's own box: a question of the application is a dialog too.
  HWND box = app.WaitForMessageBox(Ansi("信息："), 90000);
  if (!box)
    return Fail("no message box at the end of the batch; caption '" + Utf8(app.Caption()) + "'; " +
                app.DescribeDialogs());
  std::string text = MessageBoxText(box);
  bool warned = MessageBoxHasIcon(box);
  AnswerMessageBox(box);
  if (!WaitUntilGone(box)) return Fail("the end box stays open after OK");
  if (text.rfind(Ansi("已经完毕！"), 0) != 0) return Fail("end box says '" + Utf8(text) + "'");
  if (mode == "broken") {
    if (!warned || text.find("broken.xlsx") == std::string::npos)
      return Fail("end box does not report the damaged workbook: '" + Utf8(text) + "'");
    if (text.find("broken-array.xlsx") == std::string::npos || text.find("B1") == std::string::npos)
      return Fail("end box does not name the workbook and cell that could not be rewritten: '" + Utf8(text) + "'");
    std::printf("end box: %s\n", Utf8(text).c_str());
  } else if (mode == "prompts") {
    if (!warned || text.find("[password].xlsx") == std::string::npos ||
        text.find("password-protected") == std::string::npos)
      return Fail("end box does not report the protected workbook: '" + Utf8(text) + "'");
    std::printf("end box: %s\n", Utf8(text).c_str());
  } else if (warned) {
    return Fail("end box reports failures: '" + Utf8(text) + "'");
  }
  std::string after = std::to_string(files + 1);
  if (!WaitUntil([&] { return app.Caption() == after; }))
    return Fail("caption after the batch is '" + Utf8(app.Caption()) + "', expected " + after);

  app.Close();
  DWORD code = app.WaitForExit();
  if (code != 0) return Fail("exit code " + std::to_string(code));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: e2e_driver standin|broken|prompts|wps|none FOLDER FILES\n");
    return 2;
  }
  OleInitialize(nullptr);
  std::string mode = argv[1];
  int rc = Run(mode, argv[2], std::atoi(argv[3]));
  // Leave the prefix as it was found: no server registered.
  if (mode != "none") UnregisterStandIn();
  OleUninitialize();
  if (rc == 0) std::printf("batch in cellsweep.exe completed (%s)\n", mode != "none" ? "stand-in server" : "built-in engine");
  return rc;
}
