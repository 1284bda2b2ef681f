#pragma once
// Which files the console processes: --files-from FILE (a list instead of a
// walk) and --include / --exclude GLOB (on file names).

#include <string>
#include <vector>

// How the bytes of a --files-from list are read: in the system's ANSI code
// page (on Linux, where names are bytes, as they are), or as UTF-8. A list
// that starts with a UTF-8 byte order mark is UTF-8 either way. Never
// guessed from the bytes: a list in one may happen to be valid in the other.
enum class ListEncoding { kAnsi, kUtf8 };

// The paths of a list: one a line, CR LF or LF, empty lines skipped, a
// leading UTF-8 byte order mark dropped. Returned in the tool's encoding.
std::vector<std::string> ParseFileList(const std::string& bytes, ListEncoding encoding);

// Whether name matches a pattern of '*' (any run of characters, also none)
// and '?' (exactly one character). Both in the tool's encoding; ignore_case
// folds letters as --ignore-case does.
bool GlobMatches(const std::string& pattern, const std::string& name, bool ignore_case);

// The file name of path: what follows its last separator.
std::string FileNameOf(const std::string& path);

// Whether a file is processed: its name matches one of include (when there
// are any) and none of exclude. Names compare case-insensitively on Windows,
// as its file system does.
bool FileWanted(const std::string& path, const std::vector<std::string>& include,
                const std::vector<std::string>& exclude);

// Reads the list of --files-from: source is a path in the tool's encoding, or
// "-" for standard input. False with the reason (UTF-8) when it cannot be read.
bool ReadFileList(const std::string& source, ListEncoding encoding, std::vector<std::string>* paths,
                  std::string* error);
