#include "cli/cli_options.h"

#include <set>

#include "spreadsheet/core/cell_value.h"

namespace {

bool TakesValue(const std::string& name) {
  return name == "--folder" || name == "--find" || name == "--replace" || name == "--engine" ||
         name == "--backup" || name == "--report" || name == "--files-from" || name == "--include" ||
         name == "--exclude" || name == "--jobs" || name == "--files-from-encoding";
}

// Digits only, 1 to kMostJobs.
bool ParseJobs(const std::string& value, int* jobs) {
  if (value.empty() || value.size() > 4) return false;
  int n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > kMostJobs) return false;
  *jobs = n;
  return true;
}

}  // namespace

bool ParseCliArguments(const std::vector<std::string>& args, CliOptions* options, std::string* error) {
  CliOptions parsed;
  std::set<std::string> given;  // the options of one value met so far
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool inline_value = false;
    if (name.compare(0, 2, "--") == 0) {
      size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        inline_value = true;
      }
    }
    if (name == "--help" || name == "-h") {
      parsed.help = true;
      continue;
    }
    if (TakesValue(name)) {
      if (!inline_value) {
        if (i + 1 >= args.size()) {
          *error = name + " needs a value";
          return false;
        }
        value = args[++i];
      }
      // A second value would silently win over the first: say so instead.
      if (name != "--include" && name != "--exclude" && !given.insert(name).second) {
        *error = name + " is given twice; give it once";
        return false;
      }
      if (name == "--folder") {
        parsed.folder = value;
      } else if (name == "--find") {
        parsed.find = value;
        parsed.find_given = true;
      } else if (name == "--replace") {
        parsed.replace = value;
        parsed.replace_given = true;
      } else if (name == "--backup") {
        parsed.backup = value;
        parsed.backup_given = true;
      } else if (name == "--report") {
        parsed.report = value;
        parsed.report_given = true;
      } else if (name == "--files-from") {
        parsed.files_from = value;
        parsed.files_from_given = true;
      } else if (name == "--files-from-encoding") {
        if (value == "ansi") {
          parsed.files_from_encoding = ListEncoding::kAnsi;
        } else if (value == "utf-8") {
          parsed.files_from_encoding = ListEncoding::kUtf8;
        } else {
          *error = "--files-from-encoding takes ansi or utf-8, not \"" + value + "\"";
          return false;
        }
        parsed.files_from_encoding_given = true;
      } else if (name == "--include") {
        parsed.include.push_back(value);
      } else if (name == "--exclude") {
        parsed.exclude.push_back(value);
      } else if (name == "--jobs") {
        if (!ParseJobs(value, &parsed.jobs)) {
          *error = "--jobs takes a number of files at once from 1 to " + std::to_string(kMostJobs) + ", not \"" +
                   value + "\"";
          return false;
        }
      } else if (value == "auto") {
        parsed.engine = EngineChoice::Auto;
      } else if (value == "builtin") {
        parsed.engine = EngineChoice::Builtin;
      } else if (value == "excel") {
        parsed.engine = EngineChoice::Excel;
      } else if (value == "wps") {
        parsed.engine = EngineChoice::Wps;
      } else {
        *error = "--engine takes auto, builtin, excel or wps, not \"" + value + "\"";
        return false;
      }
      continue;
    }
    if (inline_value) {
      *error = name + " takes no value";
      return false;
    }
    if (name == "--dry-run") {
      parsed.dry_run = true;
    } else if (name == "--quiet" || name == "-q") {
      parsed.quiet = true;
    } else if (name == "--allow-empty-find") {
      parsed.allow_empty_find = true;
    } else if (name == "--within") {
      parsed.within = true;
    } else if (name == "--ignore-case") {
      parsed.ignore_case = true;
    } else if (name == "--whole-cell") {
      parsed.whole_cell = true;
    } else if (name == "--keep-format") {
      parsed.keep_format = true;
    } else {
      *error = "unknown argument \"" + args[i] + "\"";
      return false;
    }
  }
  *options = parsed;
  return true;
}

bool CheckCliTexts(const CliOptions& options, std::string* error) {
  if (!options.find_given) {
    *error = "--find is required (the text to look for in each cell)";
    return false;
  }
  // A forgotten --replace must not quietly blank every matching cell.
  if (!options.replace_given) {
    *error = "--replace is required (the text a matching cell becomes; --replace \"\" empties it)";
    return false;
  }
  return true;
}

bool CheckCliCombinations(const CliOptions& options, std::string* error) {
  if (options.find.empty() && options.whole_cell) {
    *error = "--whole-cell needs a non-empty --find: an empty cell is never rewritten";
    return false;
  }
  if (options.find.empty() && options.within) {
    *error = "--within needs a non-empty --find: there is no empty text to replace inside a cell";
    return false;
  }
  // Every cell it would be written to would be refused.
  if (options.replace.size() > engine::kMaxCellTextUnits) {
    const size_t units = engine::Utf16Length(options.replace);
    if (units > engine::kMaxCellTextUnits) {
      *error = "--replace is " + std::to_string(units) + " characters long; a cell holds at most " +
               std::to_string(engine::kMaxCellTextUnits);
      return false;
    }
  }
  if (options.files_from_given && !options.folder.empty()) {
    *error = "give either --folder (walk a folder) or --files-from (a list of files), not both";
    return false;
  }
  if (options.files_from_encoding_given && !options.files_from_given) {
    *error = "--files-from-encoding says how the list of --files-from is written; there is no such list";
    return false;
  }
  if (options.files_from_given && options.files_from.empty()) {
    *error = "--files-from needs a file name, or - for standard input";
    return false;
  }
  if (options.backup_given && options.backup.empty()) {
    *error = "--backup needs a folder";
    return false;
  }
  if (options.report_given && options.report.empty()) {
    *error = "--report needs a file name";
    return false;
  }
  for (const auto* globs : {&options.include, &options.exclude}) {
    for (const std::string& g : *globs) {
      if (g.empty()) {
        *error = std::string(globs == &options.include ? "--include" : "--exclude") + " needs a pattern, e.g. \"*.xlsx\"";
        return false;
      }
    }
  }
  return true;
}

std::string CliUsage() {
  return
      "Usage: cellsweep-cli (--folder DIR | --files-from FILE [--files-from-encoding ENC])\n"
      "                     --find TEXT --replace TEXT\n"
      "                     [--within] [--ignore-case] [--whole-cell] [--keep-format]\n"
      "                     [--include GLOB]... [--exclude GLOB]... [--backup DIR]\n"
      "                     [--report FILE] [--engine auto|builtin|excel|wps]\n"
      "                     [--jobs N] [--dry-run] [--quiet] [--allow-empty-find]\n"
      "\n"
      "Rewrites cells across every workbook under DIR: each cell whose text contains\n"
      "TEXT (case-sensitive) becomes the whole replacement text, centred and shrunk\n"
      "to fit. Only workbooks with a rewritten cell are saved; others keep their bytes.\n"
      "\n"
      "Which files:\n"
      "  --folder DIR        the folder to walk: every file in it and its sub-folders,\n"
      "                      a folder's own files before its sub-folders\n"
      "  --files-from FILE   process the files listed in FILE instead, one path a\n"
      "                      line (- reads the list from standard input); not with\n"
      "                      --folder\n"
      "  --files-from-encoding ansi|utf-8\n"
      "                      how the list is written: ansi (the default) is the\n"
      "                      system's ANSI code page on Windows (936 on a Chinese\n"
      "                      system); utf-8 is UTF-8. A list that starts with a\n"
      "                      UTF-8 byte order mark is UTF-8 either way; nothing\n"
      "                      else is guessed. On Linux a list's bytes are the names\n"
      "  --include GLOB      process only files whose name matches GLOB (* any run of\n"
      "                      characters, ? one character; case-insensitive on\n"
      "                      Windows); may be given more than once\n"
      "  --exclude GLOB      skip files whose name matches GLOB; may be repeated\n"
      "\n"
      "Which cells, and what they become:\n"
      "  --find TEXT         the text to look for in each cell's text\n"
      "  --replace TEXT      what a matching cell becomes (\"\" empties it)\n"
      "  --within            replace each occurrence of TEXT inside the cell's text and\n"
      "                      keep the rest, instead of replacing the whole cell\n"
      "                      (left to right, occurrences never overlapping)\n"
      "  --ignore-case       letters match regardless of case: ASCII and full-width\n"
      "                      letters everywhere; on Linux also other cased letters\n"
      "                      (accented Latin, Greek, Cyrillic)\n"
      "  --whole-cell        a cell matches only when its whole text is TEXT\n"
      "  --keep-format       write the new value only; alignment and shrink-to-fit\n"
      "                      stay as they were\n"
      "  --allow-empty-find  run with an empty --find, which rewrites every non-empty\n"
      "                      cell; without it an empty --find is refused\n"
      "\n"
      "Safety and records:\n"
      "  --dry-run           do everything but save, and list each cell that would\n"
      "                      change (file, sheet, cell, old text); no file is written\n"
      "  --backup DIR        before a workbook is saved, copy it into DIR at the same\n"
      "                      path relative to --folder (a listed file: its whole\n"
      "                      path below DIR); an existing copy is never overwritten\n"
      "                      (\"name (1).xlsx\" instead); a workbook whose copy fails\n"
      "                      is not saved and is reported as failed\n"
      "  --report FILE       write a CSV (UTF-8 with BOM) with one row per rewritten\n"
      "                      cell (file, sheet, cell, old text, new text) and one per\n"
      "                      failed file with its reason; in a dry run, the cells\n"
      "                      that would be rewritten. Written whole at the end, also\n"
      "                      when files failed\n"
      "\n"
      "Running:\n"
      "  --engine NAME       auto (default): the first spreadsheet application that\n"
      "                      can be created (Windows): Excel.Application, then WPS\n"
      "                      Office's KET.Application and ET.Application; else the\n"
      "                      built-in engine;\n"
      "                      builtin: the built-in .xlsx/.xlsm engine only;\n"
      "                      excel: Excel.Application only (Windows only);\n"
      "                      wps: WPS Office's spreadsheet program only (Windows only)\n"
      "  --jobs N            workbooks processed at once by the built-in engine\n"
      "                      (default: one per processor core); what is printed and\n"
      "                      written is the same as with --jobs 1. A spreadsheet\n"
      "                      application always takes one workbook at a time\n"
      "  --quiet             print only the summary and errors\n"
      "  --help              this text\n"
      "\n"
      "Output: one line per file found, progress per file (\"3/10 path\"; on a terminal\n"
      "one updating line with a bar), then a summary: files processed, cells\n"
      "rewritten, files changed, files unchanged, files failed with the reason for\n"
      "each, and the end text \"已经完毕！\".\n"
      "\n"
      "Texts: arguments, names and cell texts are UTF-8 inside the tool on every\n"
      "system; on Windows they reach the system through its wide (UTF-16) calls, so\n"
      "a name in any language is read and saved under its own name. Output goes to a\n"
      "console in its code page (to a file or a pipe: the ANSI code page); a\n"
      "character that code page cannot show is printed as <U+XXXX>.\n"
      "\n"
      "Exit codes: 0 every file processed; 1 some files failed (could not be opened\n"
      "or saved, e.g. not a workbook, encrypted, read-only, backup not made), some\n"
      "folders could not be read, or the report could not be written; 2 usage error\n"
      "(bad argument or combination, empty or missing folder \"错误，搜索目录不能为空\",\n"
      "folder not found, empty --find without --allow-empty-find, --find or --replace\n"
      "not valid text, --replace longer than the 32767 characters a cell holds,\n"
      "--engine excel or wps off Windows); 130 interrupted by Ctrl+C: the file in\n"
      "hand is finished, no other is begun, and the summary says how far the run\n"
      "came (a second Ctrl+C stops at once, the workbook in hand left whole).\n"
      "\n"
      "Examples:\n"
      "  cellsweep-cli --folder ~/reports --find 草稿 --replace 定稿 --dry-run\n"
      "  cellsweep-cli --folder ~/reports --find 2023年度 --replace 2024年度 --within \\\n"
      "                --include \"*.xlsx\" --backup ~/backup --report changes.csv\n";
}
