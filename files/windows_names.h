#pragma once
// The names Windows allows, written once for both builds: the console on
// Windows refuses what Windows cannot name, and a Linux test can exercise it.

#include <string>

// Why path cannot name a file on Windows, in words, or empty when it can:
// a name that holds a character Windows does not allow in file names
// (< > : " | ? * or a control character), as a file from another system
// may. The drive ("C:") and a verbatim or device prefix ("\\?\", "\\.\")
// are not names; both '\' and '/' separate names.
std::string WindowsNameProblem(const std::string& path);
