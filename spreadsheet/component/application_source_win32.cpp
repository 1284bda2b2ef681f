#include "spreadsheet/component/application_source_platform.h"

#include "spreadsheet/automation/com/com_object.h"

ObjectRef CreateAutomationApplication(const std::string& progid, std::string* why) {
  return CreateAutomationObject(progid, why);
}
