#include "spreadsheet/component/application_source.h"

#include <vector>

#include "spreadsheet/component/application_source_platform.h"

#include "spreadsheet/engine/builtin_application.h"

namespace {
EngineChoice choice = EngineChoice::Auto;
std::string last_progid;

// The spreadsheet applications driven by automation, in the order they are
// tried: the one most users have first, then WPS Office's spreadsheet program
// under its current name and its older one.
const char* const kExcel = "Excel.Application";
const char* const kWps[] = {"KET.Application", "ET.Application"};

std::vector<std::string> ProgIdsFor(EngineChoice c) {
  switch (c) {
    case EngineChoice::Auto: return {kExcel, kWps[0], kWps[1]};
    case EngineChoice::Excel: return {kExcel};
    case EngineChoice::Wps: return {kWps[0], kWps[1]};
    case EngineChoice::Builtin: break;
  }
  return {};
}

ObjectRef Engine(std::string* why) {
  ObjectRef app = CreateBuiltinApplication();
  if (!app && why != nullptr) *why = "the built-in workbook engine could not be started";
  return app;
}
}  // namespace

void SetEngineChoice(EngineChoice c) { choice = c; }
EngineChoice GetEngineChoice() { return choice; }
const std::string& LastApplicationProgId() { return last_progid; }

ObjectRef CreateSpreadsheetApplication(std::string* why, bool* builtin) {
  if (builtin != nullptr) *builtin = false;
  last_progid.clear();
  std::string automation_why;
  for (const std::string& progid : ProgIdsFor(choice)) {
    std::string one_why;
    ObjectRef app = CreateAutomationApplication(progid, &one_why);
    if (app) {
      last_progid = progid;
      return app;
    }
    // Every refusal is named: the first alone may hide why the one wanted failed.
    if (automation_why.empty()) {
      automation_why = one_why;
    } else if (one_why != automation_why && automation_why.find(one_why) == std::string::npos) {
      automation_why += "; " + one_why;
    }
  }
  if (choice == EngineChoice::Excel || choice == EngineChoice::Wps) {
    if (why != nullptr) *why = automation_why;
    return ObjectRef();
  }
  std::string engine_why;
  ObjectRef app = Engine(&engine_why);
  if (app) {
    if (builtin != nullptr) *builtin = true;
    return app;
  }
  if (why != nullptr) *why = automation_why.empty() ? engine_why : automation_why + "; " + engine_why;
  return ObjectRef();
}
