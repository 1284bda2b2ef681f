// The stand-in asks where the real application documents that it asks, and
// the component opens and closes every such workbook without a question, a
// macro run or a changed byte.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "spreadsheet/component/application_source.h"
#include "spreadsheet/automation/com/com_object.h"
#include "spreadsheet/component/thread_objects.h"
#include "spreadsheet/automation/late_bound.h"
#include "tests/win32/standin/standin_support.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Answers the stand-in's questions from another thread, No or Cancel, and
// remembers what was asked.
class Answerer {
 public:
  Answerer() : thread_([this] { Run(); }) {}
  ~Answerer() {
    stop_ = true;
    thread_.join();
  }
  std::string Last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }

 private:
  static BOOL CALLBACK Each(HWND h, LPARAM lp) {
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    char caption[64] = {};
    GetWindowTextA(h, caption, sizeof caption);
    if (pid == GetCurrentProcessId() && IsWindowVisible(h) && std::string(caption) == "cellsweep stand-in asks") {
      *reinterpret_cast<HWND*>(lp) = h;
      return FALSE;
    }
    return TRUE;
  }
  void Run() {
    while (!stop_) {
      HWND box = nullptr;
      EnumWindows(Each, reinterpret_cast<LPARAM>(&box));
      if (box != nullptr) {
        char text[512] = {};
        GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          last_ = text;
        }
        int button = GetDlgItem(box, IDNO) ? IDNO : IDCANCEL;
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
      }
      Sleep(50);
    }
  }
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string last_;
  std::thread thread_;
};

TEST(StandInPrompts, TheApplicationAsksWhereDocumentedTheComponentNever) {
  std::string why;
  ASSERT_TRUE(RegisterStandInAs("Excel.Application", &why)) << why;
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  const std::string dir = std::string(temp) + "cs-prompts-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  const std::string fixture = ReadAll(CELLSWEEP_FIXTURES "/basic.xlsx");
  ASSERT_FALSE(fixture.empty()) << "fixture " CELLSWEEP_FIXTURES "/basic.xlsx";

  Answerer answerer;
  struct Case {
    const char* name;
    const char* asks;  // a piece of the question asked when opened (and closed) plainly; "" for none
    bool macro;        // its macro runs when opened plainly
  } cases[] = {
      {"a[password].xlsx", "Password", false},
      {"b[links].xlsx", "links", false},
      {"c[readonly].xlsx", "read-only", false},
      {"d[volatile].xlsx", "save the changes", false},
      {"e[macro].xlsx", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "\\" + c.name;
    std::ofstream(path, std::ios::binary) << fixture;

    // Plainly, as a client that sets nothing: path alone, the default close.
    StandInCountsData before = StandInCountsNow();
    {
      ObjectRef app = CreateAutomationObject("Excel.Application", &why);
      ASSERT_TRUE(app) << why;
      Variant books, book;
      ASSERT_TRUE(app->Get("Workbooks", {}, &books, &why)) << why;
      if (books.object->Call("Open", {Variant::MakeText(path)}, &book, &why))
        book.object->Call("Close", {}, nullptr, &why);
      app->Call("Quit", {}, nullptr, nullptr);
    }
    StandInCountsData after = StandInCountsNow();
    EXPECT_EQ(after.prompts - before.prompts, *c.asks ? 1 : 0);
    if (*c.asks) {
      EXPECT_NE(answerer.Last().find(c.asks), std::string::npos) << answerer.Last();
    }
    EXPECT_EQ(after.macro_runs - before.macro_runs, c.macro ? 1 : 0);

    // Through the component: nothing asked, nothing run, nothing written.
    SetEngineChoice(EngineChoice::Excel);
    before = StandInCountsNow();
    ASSERT_TRUE(Excel程序1.CreateApplication()) << Excel程序1.LastFailure();
    Excel工作簿1.AttachWorkbook(Excel程序1);
    Excel工作簿1.CloseWorkbooks();
    bool opened = Excel工作簿1.OpenWorkbook(path);
    EXPECT_EQ(opened, std::string(c.asks) != "Password");
    if (!opened) {
      EXPECT_EQ(Excel工作簿1.LastFailure(), "password-protected");
    }
    Excel工作簿1.CloseWorkbooks();
    Excel工作簿1.Release();
    Excel程序1.Quit();
    SetEngineChoice(EngineChoice::Auto);
    after = StandInCountsNow();
    EXPECT_EQ(after.prompts - before.prompts, 0) << answerer.Last();
    EXPECT_EQ(after.macro_runs - before.macro_runs, 0);
    EXPECT_EQ(ReadAll(path), fixture) << "the workbook keeps its bytes";
    DeleteFileA(path.c_str());
  }
  RemoveDirectoryA(dir.c_str());
  UnregisterStandIn();
}

}  // namespace
