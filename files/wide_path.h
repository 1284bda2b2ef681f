#pragma once
// How a path reaches the wide Win32 calls, and their failures in words.
#ifdef _WIN32

#include <string>

// The one way a path in the tool's text encoding becomes a path for a Win32
// call: UTF-16, absolute, in the verbatim form ("\\?\C:\d\name",
// "\\?\UNC\server\share\name") that the system takes as it is. So a name
// ending in a dot or a space ("r.xlsx."), or spelt like a device ("con.xlsx",
// a folder "NUL"), reaches that file and no other, and a path past MAX_PATH
// reaches its file. "." and ".." are resolved here, by their names; '/' is
// taken for '\'; a relative path is taken from the current folder (of its
// drive, for "C:name"). A path already verbatim or a device ("\\?\",
// "\\.\") is passed as given; an empty path stays empty.
std::wstring WidePath(const std::string& path);

// The same path as the system's own calls spell it (no verbatim prefix), in
// the tool's encoding: what a message shows.
std::string PlainPath(const std::wstring& wide);

// Why a Win32 call on path failed with the system error code, in words:
// "the file does not exist", "a folder on its path is not a folder", "its
// name holds "<", which Windows does not allow in a file name"... Unknown
// codes give the system's own text with the number.
std::string SystemErrorWords(const std::string& path, unsigned long code);

#endif
