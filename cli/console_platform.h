#pragma once
// What the console front end needs from the operating system.

#include <cstdio>
#include <string>
#include <vector>

// The arguments after the program's name, in the tool's text encoding. On
// Windows they come from the wide command line, so that no character is
// lost to a code page: main makes UTF-8 the tool's encoding first.
std::vector<std::string> ConsoleArguments(int argc, char** argv);

// Start and end of a run: on Windows, OLE for the automation binding; the
// handlers for Ctrl+C and the other ways a run is ended.
void ConsoleStart();
void ConsoleStop();

// Whether the user asked the run to stop (the first Ctrl+C or Ctrl+Break):
// the file in hand is finished and no other is begun. A second one ends the
// run at once.
bool StopRequested();

// A text composed in UTF-8 as it goes to stream: unchanged on Linux; on
// Windows in the console's code page (a file or a pipe: the ANSI code page),
// each character that code page cannot hold shown as <U+XXXX>.
std::string TextForStream(std::FILE* stream, const std::string& utf8);

bool StdoutIsTerminal();
// Width of the terminal standard output goes to; 0 when unknown.
int TerminalColumns();

enum class FolderState { Missing, NotFolder, Folder };
// path in the tool's text encoding.
FolderState ProbeFolder(const std::string& path);

// Whether a spreadsheet application can be driven by automation here at all.
bool AutomationPossible();

// Whether a spreadsheet application is registered for automation, so that
// --engine auto would drive it rather than the built-in engine.
bool AutomationServerRegistered();
