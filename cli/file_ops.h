#pragma once
// The few file operations the console's report and backups need. Paths are
// in the tool's text encoding, and so is the reason that comes with each
// failure.

#include <cstdio>
#include <string>

// Opens a file as std::fopen does (mode "rb", "wb"), through the system's
// wide calls on Windows; nullptr with errno set when it cannot.
std::FILE* OpenFile(const std::string& path, const char* mode);
// Removes a file, as std::remove does.
void RemoveFile(const std::string& path);

// Puts the file temp in target's place in one step, replacing target if it
// exists.
bool ReplaceWithFile(const std::string& temp, const std::string& target, std::string* error);

enum class CopyResult { kCopied, kExists, kFailed };
// Copies from into a new file to, keeping its time of last change; never
// overwrites: kExists when to is already there.
CopyResult CopyToNewFile(const std::string& from, const std::string& to, std::string* error);

// Makes folder and the folders above it that are missing.
bool MakeFolders(const std::string& folder, std::string* error);

// The absolute form of path with "." and ".." resolved; path itself when it
// cannot be had.
std::string AbsolutePath(const std::string& path);

// Whether c is a path separator here ('/' everywhere; '\' too on Windows).
bool IsPathSeparator(char c);
