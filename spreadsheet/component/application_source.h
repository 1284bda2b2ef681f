#pragma once
// Where a new spreadsheet application object comes from.

#include <string>

#include "spreadsheet/automation/variant.h"

enum class EngineChoice {
  Auto,     // the first spreadsheet application that can be created by automation
            // ("Excel.Application", then WPS Office's "KET.Application" and
            // "ET.Application"), else the built-in engine
  Builtin,  // the built-in workbook engine only
  Excel,    // "Excel.Application" only (Windows); no fallback
  Wps,      // WPS Office's spreadsheet program only ("KET.Application", then "ET.Application"; Windows)
};

void SetEngineChoice(EngineChoice choice);
EngineChoice GetEngineChoice();

// A new application object, or an empty reference with the reason in *why.
// *builtin, when not null, tells whether the built-in engine served it.
ObjectRef CreateSpreadsheetApplication(std::string* why, bool* builtin);

// The ProgID of the automation server that served the last application
// created, empty when the built-in engine did (or none could be had).
const std::string& LastApplicationProgId();
