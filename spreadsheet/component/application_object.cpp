#include "spreadsheet/component/application_object.h"

#include <cstdint>
#include <utility>

#include "spreadsheet/automation/late_bound.h"
#include "spreadsheet/component/application_source.h"
#include "spreadsheet/component/late_calls.h"

namespace {

ApplicationFactory& Factory() {
  static ApplicationFactory factory;
  return factory;
}

// msoAutomationSecurityForceDisable: workbooks opened by automation run no macros.
constexpr int kMacrosDisabled = 3;

}  // namespace

void SetApplicationFactory(ApplicationFactory factory) { Factory() = std::move(factory); }

bool ExcelApp::CreateApplication() {
  app_.reset();
  std::string why;
  bool builtin = false;
  ObjectRef app = Factory() ? Factory()(&why) : CreateSpreadsheetApplication(&why, &builtin);
  in_process_ = builtin;
  if (!app) {
    last_failure_ = why.empty() ? "no spreadsheet application could be created" : why;
    return false;
  }
  // Nobody watches a batch: no prompt may wait for an answer, and no workbook
  // may run its macros. Both are set before anything is opened; an application
  // that refuses either is not driven at all.
  if (!app->Put("DisplayAlerts", {}, Variant::MakeLogical(false), &why)) {
    last_failure_ = "the spreadsheet application would not turn its prompts off (" + why + ")";
    app->Call("Quit", {}, nullptr, nullptr);
    return false;
  }
  if (!app->Put("AutomationSecurity", {}, Variant::MakeInteger(kMacrosDisabled), &why)) {
    last_failure_ = "the spreadsheet application would not turn macros off (" + why + ")";
    app->Call("Quit", {}, nullptr, nullptr);
    return false;
  }
  app_ = app;
  return true;
}

void ExcelApp::SetVisible(bool visible) {
  if (!app_) return;
  app_->Put("Visible", {}, Variant::MakeLogical(visible), nullptr);
}

void ExcelApp::ActivateWindow() {
  if (!app_) return;
  ObjectRef window;
  if (GetObject(app_, "ActiveWindow", {}, &window, nullptr)) window->Call("Activate", {}, nullptr, nullptr);
}

void ExcelApp::SendKeys(const std::string& keys, int wait) {
  if (!app_) return;
  app_->Call("SendKeys", {Variant::MakeText(keys), Variant::MakeInteger(static_cast<int16_t>(wait))}, nullptr,
             nullptr);
}

void ExcelApp::Quit() {
  if (!app_) return;
  std::string why;
  if (!app_->Call("Quit", {}, nullptr, &why)) last_failure_ = why;
  app_.reset();
}

void ExcelApp::Release() { app_.reset(); }
