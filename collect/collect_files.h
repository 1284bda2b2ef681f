#pragma once
#include <string>
#include <vector>

// Walks folder depth-first, files before sub-folders, appending every file's
// full path to FileList, one line to the file list box (Control::Files) and one count to the caption.
// A temporary file of a save met on the way is never listed; one that no
// running save holds (a killed run left it) is removed and named in
// RemovedLeftovers. So is a workbook a save moved aside, unless its own name
// is free: it is then put back, named in RestoredWorkbooks and listed under
// its own name (when the pattern takes every name).
void CollectFiles(const std::string& folder, const std::string& pattern);

// The temporary files of interrupted saves every walk so far removed.
extern std::vector<std::string> RemovedLeftovers;
// The workbooks every walk so far put back at their names.
extern std::vector<std::string> RestoredWorkbooks;

// The browse button's handler (Windows): PickFolder, then CollectFiles.
void BrowseAndCollect();
