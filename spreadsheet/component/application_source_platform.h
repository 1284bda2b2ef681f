#pragma once
// A spreadsheet application of the system, reached by automation through the
// ProgID it is registered under: on Windows any registered automation server;
// elsewhere there is none.

#include <string>

#include "spreadsheet/automation/variant.h"

ObjectRef CreateAutomationApplication(const std::string& progid, std::string* why);
