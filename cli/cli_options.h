#pragma once
// The console front end's command line.

#include <string>
#include <vector>

#include "cli/file_selection.h"
#include "spreadsheet/component/application_source.h"

struct CliOptions {
  std::string folder;   // in the tool's text encoding, as the folder box holds it
  std::string find;     // the search box
  std::string replace;  // the replacement box
  EngineChoice engine = EngineChoice::Auto;
  bool dry_run = false;
  bool quiet = false;
  bool allow_empty_find = false;
  bool help = false;
  bool find_given = false;     // --find was on the command line (perhaps empty)
  bool replace_given = false;  // --replace likewise
  // The matching rule and the write (--within, --ignore-case, --whole-cell, --keep-format).
  bool within = false;
  bool ignore_case = false;
  bool whole_cell = false;
  bool keep_format = false;
  std::string backup;       // --backup DIR
  bool backup_given = false;
  std::string report;       // --report FILE
  bool report_given = false;
  std::string files_from;   // --files-from FILE ("-": standard input)
  bool files_from_given = false;
  ListEncoding files_from_encoding = ListEncoding::kAnsi;  // --files-from-encoding ansi|utf-8
  bool files_from_encoding_given = false;
  std::vector<std::string> include;  // --include GLOB, each time given
  std::vector<std::string> exclude;  // --exclude GLOB
  int jobs = 0;             // --jobs N: files at once; 0 one per core
};

// Most files the built-in engine takes at once (--jobs).
constexpr int kMostJobs = 256;

// Reads the arguments after the program name. Both "--name value" and
// "--name=value" are taken. Returns false with a one-line reason (UTF-8) in
// *error for an argument it cannot read. What must be there (the folder, the
// texts) and the empty-search rule are checked by CheckCliOptions.
bool ParseCliArguments(const std::vector<std::string>& args, CliOptions* options, std::string* error);

// false with the reason when a needed argument is missing: --find, --replace.
// The folder is checked by the caller, which owns the window's message for it.
bool CheckCliTexts(const CliOptions& options, std::string* error);

// false with the reason for options that do not go together, or are empty
// where that cannot mean anything: --whole-cell or --within with an empty
// --find, --folder with --files-from, --files-from-encoding without
// --files-from, an empty --backup, --report or glob; and for a --replace
// longer than a cell holds.
bool CheckCliCombinations(const CliOptions& options, std::string* error);

// The --help text (UTF-8).
std::string CliUsage();
