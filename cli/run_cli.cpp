#include "cli/run_cli.h"

#include <cstdio>
#include <map>
#include <memory>
#include <utility>
#include <thread>

#include "shell/file_list.h"
#include "shell/window_port.h"
#include "cli/backup.h"
#include "cli/change_report.h"
#include "cli/cli_options.h"
#include "cli/console_platform.h"
#include "cli/console_progress.h"
#include "cli/console_text.h"
#include "cli/console_window.h"
#include "cli/file_ops.h"
#include "cli/file_selection.h"
#include "collect/collect_files.h"
#include "replace/batch.h"
#include "replace/match.h"
#include "spreadsheet/component/application_source.h"
#include "files/file_hold.h"
#include "text/encoding.h"

namespace {

int UsageError(const std::string& utf8) {
  WriteText(stderr, utf8 + "\n");
  return 2;
}

// The batch tells one observer; the console has two listeners.
class BothObservers : public BatchObserver {
 public:
  BothObservers(BatchObserver* a, BatchObserver* b) : a_(a), b_(b) {}
  void FileStarted(int number, int count, const std::string& path) override {
    a_->FileStarted(number, count, path);
    b_->FileStarted(number, count, path);
  }
  void CellMatched(const std::string& path, const std::string& sheet, const std::string& cell,
                   const std::string& old_text) override {
    a_->CellMatched(path, sheet, cell, old_text);
    b_->CellMatched(path, sheet, cell, old_text);
  }
  void CellNewText(const std::string& path, const std::string& sheet, const std::string& cell,
                   const std::string& old_text, const std::string& new_text) override {
    a_->CellNewText(path, sheet, cell, old_text, new_text);
    b_->CellNewText(path, sheet, cell, old_text, new_text);
  }
  void FileFinished(int number, const std::string& path, int cells, const std::string& failure) override {
    a_->FileFinished(number, path, cells, failure);
    b_->FileFinished(number, path, cells, failure);
  }

 private:
  BatchObserver* a_;
  BatchObserver* b_;
};

// A report written over one of the run's own files would destroy it. Told by
// the files' identities, whatever the spellings of their paths; by the paths
// only where there is no file yet.
bool ReportIsAFileOfTheRun(const std::string& report) {
  auto same_form = [](const std::string& path) {
#ifdef _WIN32
    return FoldCase(AbsolutePath(path));  // the file system ignores case
#else
    return AbsolutePath(path);
#endif
  };
  const std::string target = same_form(report);
  xlsx::FileIdentity report_id, id;
  std::string why;
  const bool report_exists = xlsx::IdentifyFile(report, &report_id, &why);
  for (int i = 1; i <= FileList.Count(); ++i) {
    const std::string& path = FileList.At(i);
    if (report_exists ? xlsx::IdentifyFile(path, &id, &why) && id == report_id : same_form(path) == target) {
      return true;
    }
  }
  return false;
}

// A file reached by several names (a link, a hard link, a list naming it
// twice) stays in FileList under its first name only: it is processed once,
// and --jobs cannot give it to two workers. Returns the names left out.
std::vector<SameFile> KeepFirstNames() {
  std::vector<std::string> listed;
  for (int i = 1; i <= FileList.Count(); ++i) listed.push_back(FileList.At(i));
  FileList.Free();
  std::map<xlsx::FileIdentity, std::string> first;
  std::vector<SameFile> same;
  for (const std::string& path : listed) {
    xlsx::FileIdentity id;
    std::string why;
    // A name that reaches no file stays: its turn says what is wrong.
    if (xlsx::IdentifyFile(path, &id, &why)) {
      auto known = first.emplace(id, path);
      if (!known.second) {
        same.push_back(SameFile{path, known.first->second});
        continue;
      }
    }
    FileList.Append(path);
  }
  return same;
}

// Keeps in FileList only the files --include and --exclude choose, and lists them.
void KeepWantedFiles(const CliOptions& options) {
  std::vector<std::string> include, exclude;
  for (const std::string& g : options.include) include.push_back(FromUtf8(g));
  for (const std::string& g : options.exclude) exclude.push_back(FromUtf8(g));
  std::vector<std::string> found;
  for (int i = 1; i <= FileList.Count(); ++i) found.push_back(FileList.At(i));
  FileList.Free();
  for (const std::string& path : found) {
    if (!FileWanted(path, include, exclude)) continue;
    FileList.Append(path);
    if (!options.quiet) WriteText(stdout, OneLine(ToUtf8(path)) + "\n");
  }
  if (!options.quiet) {
    WriteText(stdout, "files left out by --include/--exclude: " +
                          std::to_string(found.size() - static_cast<size_t>(FileList.Count())) + "\n");
  }
}

// A search or replacement text that is not whole characters of the tool's
// encoding would match inside a character, or write bytes no workbook may
// hold. Checked on the arguments as they came, before any conversion.
bool CheckTextsAreValid(const std::vector<std::string>& args, std::string* error) {
  CliOptions raw;
  std::string ignored;
  if (!ParseCliArguments(args, &raw, &ignored)) return true;  // reported by the parse of the converted arguments
  const std::pair<const char*, const std::string*> texts[] = {{"--find", &raw.find}, {"--replace", &raw.replace}};
  for (const auto& t : texts) {
    const size_t at = InvalidTextAt(*t.second);
    if (at == std::string::npos) continue;
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>((*t.second)[at]));
    *error = std::string(t.first) + " is not valid " + TextEncodingName() + " text: byte " + std::to_string(at + 1) +
             " (" + byte + ") does not begin a whole character";
    return false;
  }
  return true;
}

// Files processed at once. Only the built-in engine works on several threads:
// a spreadsheet application is driven one file at a time, as the window does.
int JobsFor(const CliOptions& options) {
  int jobs = options.jobs;
  if (jobs == 0) jobs = static_cast<int>(std::thread::hardware_concurrency());
  jobs = jobs < 1 ? 1 : jobs > kMostJobs ? kMostJobs : jobs;
  if (jobs == 1 || FileList.Count() < 2) return 1;
  bool builtin = options.engine == EngineChoice::Builtin ||
                 (options.engine == EngineChoice::Auto && !AutomationServerRegistered());
  if (!builtin) return 1;
  return jobs;
}

}  // namespace

namespace {

// Every usage error, found before anything is touched: the exit code of the
// message given, or 0 when the run may go on. listed: the --files-from list.
int CheckRun(const std::vector<std::string>& args, const CliOptions& options, std::vector<std::string>* listed) {
  std::string error;
  // The window's own text for an empty folder, then a plain hint.
  if (options.folder.empty() && !options.files_from_given) {
    return UsageError("错误，搜索目录不能为空\ncellsweep-cli: give the folder with --folder DIR");
  }
  if (!options.folder.empty()) {
    switch (ProbeFolder(FromUtf8(options.folder))) {
      case FolderState::Missing:
        return UsageError("cellsweep-cli: folder not found: " + OneLine(options.folder));
      case FolderState::NotFolder:
        return UsageError("cellsweep-cli: not a folder: " + OneLine(options.folder));
      case FolderState::Folder:
        break;
    }
  }
  if (!CheckCliTexts(options, &error) || !CheckTextsAreValid(args, &error)) {
    return UsageError("cellsweep-cli: " + OneLine(error) + "\nTry: cellsweep-cli --help");
  }
  if (!CheckCliCombinations(options, &error)) {
    return UsageError("cellsweep-cli: " + error + "\nTry: cellsweep-cli --help");
  }
  // A report that cannot be written is found out now, not after the whole run.
  if (options.report_given) {
    if (ProbeFolder(FromUtf8(options.report)) == FolderState::Folder) {
      return UsageError("cellsweep-cli: --report names a folder: " + OneLine(options.report));
    }
    if (!CanWriteBeside(FromUtf8(options.report), &error)) {
      return UsageError("cellsweep-cli: the report cannot be written: " + ToUtf8(error));
    }
  }
  if (options.files_from_given) {
    std::string source = options.files_from == "-" ? "-" : FromUtf8(options.files_from);
    if (!ReadFileList(source, options.files_from_encoding, listed, &error)) {
      return UsageError("cellsweep-cli: the list of --files-from cannot be read: " + error);
    }
  }
  if ((options.engine == EngineChoice::Excel || options.engine == EngineChoice::Wps) && !AutomationPossible()) {
    return UsageError(std::string("cellsweep-cli: --engine ") +
                      (options.engine == EngineChoice::Wps ? "wps" : "excel") +
                      " drives a spreadsheet application by automation, which only Windows has; use "
                      "--engine builtin (or auto) here");
  }
  if (options.find.empty() && !options.allow_empty_find) {
    return UsageError(
        "cellsweep-cli: the search text is empty: it would overwrite every non-empty cell of every "
        "workbook. Refused; give --allow-empty-find to do exactly that.");
  }
  return 0;
}

// The files of the run into FileList (and the console's list): those of
// --files-from, or the walk of the folder, then --include/--exclude.
void ListFiles(const CliOptions& options, const std::vector<std::string>& listed, bool filtering,
               ConsoleWindow* window) {
  if (options.files_from_given) {
    for (const std::string& path : listed) {
      window->AppendContent(Control::Files, path + "\r\n");
      FileList.Append(path);
    }
  } else {
    CollectFiles(window->ReadContent(Control::Folder), "");
  }
  window->FlushList();
  if (filtering) KeepWantedFiles(options);
}

// The batch's options as the console's ask for them.
BatchOptions BatchOptionsFor(const CliOptions& options) {
  BatchOptions batch;
  batch.dry_run = options.dry_run;
  batch.ask_on_empty_search = true;  // answered by the console from --allow-empty-find
  batch.show_end_box = false;        // the summary below says all the box would, and more
  batch.match.within = options.within;
  batch.match.ignore_case = options.ignore_case;
  batch.match.whole_cell = options.whole_cell;
  batch.keep_format = options.keep_format;
  return batch;
}

}  // namespace

int RunCli(const std::vector<std::string>& args) {
  std::vector<std::string> utf8_args;
  for (const std::string& a : args) utf8_args.push_back(ToUtf8(a));
  CliOptions options;
  std::string error;
  if (!ParseCliArguments(utf8_args, &options, &error)) {
    return UsageError("cellsweep-cli: " + OneLine(error) + "\nTry: cellsweep-cli --help");
  }
  if (options.help) {
    WriteText(stdout, CliUsage());
    return 0;
  }
  std::vector<std::string> listed;
  if (int code = CheckRun(args, options, &listed)) return code;

  ConsoleStart();
  SetEngineChoice(options.engine);
  // Lives to the end of the process: the window is reachable from anywhere until exit.
  static std::unique_ptr<ConsoleWindow> window;
  bool filtering = !options.include.empty() || !options.exclude.empty();
  // With --include/--exclude, only the files kept are listed, after the walk.
  window.reset(new ConsoleWindow(stdout, stderr, !options.quiet && !filtering, options.allow_empty_find));
  window->WriteContent(Control::Folder, FromUtf8(options.folder));
  window->WriteContent(Control::Search, FromUtf8(options.find));
  window->WriteContent(Control::Replacement, FromUtf8(options.replace));
  SetMainWindow(window.get());

  ListFiles(options, listed, filtering, window.get());
  const std::vector<SameFile> same = KeepFirstNames();
  if (options.report_given && ReportIsAFileOfTheRun(FromUtf8(options.report))) {
    ConsoleStop();
    return UsageError("cellsweep-cli: --report names a file the run would process: " + OneLine(options.report));
  }

  bool terminal = StdoutIsTerminal();
  ConsoleProgress progress(stdout, terminal, terminal ? TerminalColumns() : 0, options.quiet, options.dry_run);
  BatchOptions batch = BatchOptionsFor(options);
  batch.observer = &progress;
  ChangeReport changes;
  BothObservers both(&progress, &changes);
  if (options.report_given) batch.observer = &both;
  std::unique_ptr<BackupFolder> backup;
  if (options.backup_given) {
    backup.reset(new BackupFolder(FromUtf8(options.backup), options.files_from_given ? "" : FromUtf8(options.folder)));
    batch.before_save = [&backup](const std::string& path, std::string* reason) { return backup->Copy(path, reason); };
  }
  batch.stop_requested = [] { return StopRequested(); };
  batch.jobs = JobsFor(options);
  // Auto found no spreadsheet application: the workers need not look again for each file.
  if (batch.jobs > 1) SetEngineChoice(EngineChoice::Builtin);
  BatchReport report = RunBatch(batch);
  progress.Finish();

  // An interrupted run says so in its exit code (as a shell does for Ctrl+C),
  // after the summary of what it did.
  int code = report.interrupted ? 130 : report.failures.empty() && UnreadFolders.empty() ? 0 : 1;
  if (options.report_given && !report.ignored &&
      !WriteFileAtomically(FromUtf8(options.report), changes.Csv(), &error)) {
    WriteText(stderr, "cellsweep-cli: the report was not written: " + ToUtf8(error) + "\n");
    if (code == 0) code = 1;
  }
  if (report.ignored) {
    WriteText(stderr, "cellsweep-cli: the batch did not run\n");
    code = 2;
  } else {
    WriteText(stdout, (options.quiet ? "" : "\n") + FormatSummary(report, UnreadFolders, options.dry_run, same,
                                                                 RemovedLeftovers, RestoredWorkbooks));
  }
  std::fflush(stdout);
  ConsoleStop();
  return code;
}
