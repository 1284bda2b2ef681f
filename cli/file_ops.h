#pragma once
// The few file operations the console's backups need besides the file
// layer's new files. Paths are in the tool's text encoding, and so is the
// reason that comes with each failure.

#include <cstdio>
#include <string>

// Opens a file as std::fopen does (mode "rb", "wb"), through the system's
// wide calls on Windows; nullptr with errno set when it cannot.
std::FILE* OpenFile(const std::string& path, const char* mode);

// Makes folder and the folders above it that are missing.
bool MakeFolders(const std::string& folder, std::string* error);

// The absolute form of path with "." and ".." resolved; path itself when it
// cannot be had.
std::string AbsolutePath(const std::string& path);

// Whether c is a path separator here ('/' everywhere; '\' too on Windows).
bool IsPathSeparator(char c);
