#pragma once
// A file's security (owner, group, access list) carried over to the new file
// that replaces it. Windows only.

#include <windows.h>

#include <string>
#include <vector>

// The security of the file at path (a wide path), as a self-relative
// descriptor; false when it cannot be read.
bool SecurityOfPath(const std::wstring& path, std::vector<char>* sd);
bool SecurityOfHandle(HANDLE h, std::vector<char>* sd);

// Gives the file open at h (with READ_CONTROL and WRITE_DAC, WRITE_OWNER if
// it can be had) the owner, group and access list of wanted, then checks
// what the system made of it; false with the reason in words. The parts
// already alike are left alone: a new file often inherits what the old one
// had.
bool KeepSecurity(HANDLE h, const std::vector<char>& wanted, std::string* why);
