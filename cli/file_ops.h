#pragma once
// The few file operations the console's backups need besides the file
// layer's new files. Paths are in the tool's text encoding, and so is the
// reason that comes with each failure.

#include <string>

// Makes folder and the folders above it that are missing.
bool MakeFolders(const std::string& folder, std::string* error);

// The absolute form of path with "." and ".." resolved; path itself when it
// cannot be had.
std::string AbsolutePath(const std::string& path);

// Whether c is a path separator here ('/' everywhere; '\' too on Windows).
bool IsPathSeparator(char c);
