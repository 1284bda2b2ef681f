#pragma once
// The stand-in's application behaves as the real one documents where a
// workbook would stop an unattended batch: it asks, in a real modal window
// that blocks the call until answered, and it runs a workbook's macros when
// it is allowed to.
//
// Which workbooks need that is told by their file name (any case), so that
// any ordinary workbook can play the part:
//   "[password]"  protected: opened without a Password it asks for one; with a
//                 Password (none is right) the open fails, "The password you
//                 supplied is not correct."
//   "[links]"     has external links: opened without UpdateLinks while
//                 DisplayAlerts is true, it asks whether to update them
//   "[readonly]"  recommended read-only: opened without
//                 IgnoreReadOnlyRecommended true, it asks how to open it
//   "[volatile]"  marked changed on opening (Saved false): closed without
//                 SaveChanges false (the workbook's Close, Workbooks.Close) it
//                 asks whether to save; with SaveChanges true it saves; Quit
//                 while it is open asks too when DisplayAlerts is true
//   "[macro]"     has an open macro: opened while AutomationSecurity is not 3
//                 (force-disable), the macro runs (counted)
// Each question is counted before it is shown; the window's caption starts
// with "cellsweep stand-in asks".

#include "spreadsheet/automation/variant.h"

struct StandInCountsData;

// The application object the stand-in serves: app (the built-in engine's)
// with the behaviour above; prompts and macro runs are counted in counts.
ObjectRef WithApplicationBehaviour(ObjectRef app, StandInCountsData* counts);
