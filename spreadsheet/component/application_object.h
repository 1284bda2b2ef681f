#pragma once
// The component's application object (Excel程序1): a spreadsheet application
// created and set up to be driven unattended, written once over the
// late-bound interface.
//
// Failures are swallowed: a failed call leaves the application held as it
// was, an operation with no application held makes no call, and the last
// failure's reason is kept for reporting.

#include <functional>
#include <string>

#include "spreadsheet/automation/variant.h"

class ExcelApp {
 public:
  // Releases the application held (without quitting it) and creates a new
  // one with its prompts off (DisplayAlerts false) and macros of the workbooks
  // it opens disabled (AutomationSecurity 3). False, with the reason in
  // LastFailure(), when none can be had or it refuses either setting.
  bool CreateApplication();
  // Application.Visible := visible.
  void SetVisible(bool visible);
  // ActiveWindow.Activate, when there is an active window.
  void ActivateWindow();
  // Application.SendKeys(keys, wait).
  void SendKeys(const std::string& keys, int wait);
  // Application.Quit, then releases the application.
  void Quit();
  // Releases the application without quitting it.
  void Release();

  const ObjectRef& Application() const { return app_; }
  // Whether the application is the built-in engine, in this process.
  bool in_process() const { return in_process_; }
  const std::string& LastFailure() const { return last_failure_; }

 private:
  ObjectRef app_;
  bool in_process_ = false;
  std::string last_failure_;
};

// Where CreateApplication gets a new application: CreateSpreadsheetApplication
// unless a test sets its own factory (an empty function restores the default).
using ApplicationFactory = std::function<ObjectRef(std::string* why)>;
void SetApplicationFactory(ApplicationFactory factory);
