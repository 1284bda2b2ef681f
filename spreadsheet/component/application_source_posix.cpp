#include "spreadsheet/component/application_source_platform.h"

ObjectRef CreateAutomationApplication(const std::string&, std::string* why) {
  if (why != nullptr) *why = "no spreadsheet application can be driven by automation on this system";
  return ObjectRef();
}
