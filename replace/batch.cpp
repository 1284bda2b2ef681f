#include "replace/batch.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "shell/file_list.h"
#include "shell/window_port.h"
#include "text/column_letters.h"
#include "replace/match.h"
#include "replace/rewrite_cell.h"
#include "replace/used_range.h"
#include "spreadsheet/component/thread_objects.h"
#include "spreadsheet/core/cell_value.h"
#include "files/file_hold.h"
#include "text/encoding.h"
#include "text/text.h"

namespace {

// A click on the batch button while a batch runs arrives nested inside it
// (pending messages run after every cell); it must not start a second batch
// over the objects the first is using.
bool batch_running = false;

// How many failed files the end box names.
constexpr size_t kFailuresNamed = 5;

class RunningGuard {
 public:
  RunningGuard() {
    batch_running = true;
    MainWindow().SetBatchRunning(true);
  }
  ~RunningGuard() {
    batch_running = false;
    MainWindow().SetBatchRunning(false);
  }
  RunningGuard(const RunningGuard&) = delete;
  RunningGuard& operator=(const RunningGuard&) = delete;
};

// How many refused cells a failure names.
constexpr size_t kRefusalsNamed = 3;

struct FileOutcome {
  long long matched = 0;
  long long written = 0;
  long long refused = 0;  // matching cells the spreadsheet would not let be rewritten
  std::vector<std::string> first_refusals;  // "sheet!cell: why", the first few
  bool opened = false;
  bool saved = false;
  bool would_save = false;  // dry run: every matching cell took, the file would be saved
  std::string failure;
};

class Batch {
 public:
  // app and book: the application and workbook objects this thread drives.
  Batch(const BatchOptions& options, bool empty_search_confirmed, ExcelApp& app, ExcelWorkbooks& book)
      : options_(options), empty_search_confirmed_(empty_search_confirmed), app_(app), book_(book) {}

  FileOutcome ProcessFile(const std::string& path) {
    FileOutcome out;
    path_ = &path;
    out_ = &out;
    // Held from the read to the save: another run of the tool waits for it
    // (or names it in use) and never saves over what this one saves.
    xlsx::FileHold hold;
    if (!xlsx::HoldWorkbook(path, &hold, &out.failure)) return out;
    if (!app_.CreateApplication()) {
      out.failure = app_.LastFailure();
      return out;
    }
    book_.AttachWorkbook(app_);
    book_.CloseWorkbooks();  // the blank workbook attaching added
    if (!book_.OpenWorkbook(path)) {
      out.failure = book_.LastFailure();
    } else {
      out.opened = true;
      app_.SetVisible(true);
      app_.ActivateWindow();
      int sheets = book_.SheetCount();
      for (int j = 1; j <= sheets && out.failure.empty(); ++j) ScanSheet(j);
      // Cells whose values could not be read may have matched: a workbook
      // not wholly scanned is not saved, whatever was rewritten in it.
      if (out.failure.empty()) {
        FinishFile(&out);
      } else {
        book_.DiscardWorkbook();
      }
    }
    book_.CloseWorkbooks();
    // The application was created for this file alone: let it go.
    book_.Release();
    app_.Quit();
    return out;
  }

 private:
  void ScanSheet(int j) {
    book_.SetCurrentSheet(j);
    sheet_name_known_ = false;
    // Writes inside the used range cannot change it: it is measured once.
    std::string unread;
    int rows = CountUsedRows(book_, j, &unread);
    int columns = rows >= 1 ? CountUsedColumns(book_, j, &unread) : -1;
    if (!unread.empty()) {
      // A sheet that cannot be read is not an empty one: its matches would be
      // missed while the workbook is reported done.
      if (out_->failure.empty()) out_->failure = unread;
      return;
    }
    // The used range may start below and right of A1: scan from A1 to its
    // last row and column, not just as many rows and columns as it counts.
    int first_row = 1, first_column = 1;
    if (rows >= 1 && !book_.UsedRangeOrigin(&first_row, &first_column)) {
      first_row = 1;
      first_column = 1;
    }
    // A server may claim counts no sheet has: the sum must not overflow.
    auto last = [](int first, int count) {
      return count >= 1 ? static_cast<int>(std::min<long long>(static_cast<long long>(first) + count - 1, INT_MAX))
                        : count;
    };
    int last_row = last(first_row, rows);
    int last_column = last(first_column, columns);
    if (last_row >= 1 && last_column >= 1) {
      // Row by row, left to right, only the cells that hold something: an
      // empty cell can never match, so a huge, nearly empty used range costs
      // what its few cells cost.
      book_.BeginFilledCells(last_row, last_column);
      int k = 0, l = 0, named_row = 0;
      while (book_.NextFilledCell(&k, &l)) {
        if (k != named_row) {
          row_text_ = IntegerToText(k);
          named_row = k;
        }
        VisitCell(j, l);
        MainWindow().RunPendingMessages();
      }
      if (!book_.FilledCellsFailure().empty() && out_->failure.empty()) {
        out_->failure = book_.FilledCellsFailure();
      }
    }
    MainWindow().RunPendingMessages();
  }

  // The cell in column l of the row whose number is in row_text_.
  void VisitCell(int j, int l) {
    // The name is made once and serves both ends of the range; column letters
    // are made once a run, as every row names the same columns.
    cell_name_.assign(Letters(l));
    cell_name_.append(row_text_);
    book_.SetRangeStart(cell_name_);
    book_.SetRangeEnd(cell_name_);
    std::string text = book_.Content();
    std::string search = MainWindow().ReadContent(Control::Search);
    // An empty search text matches every non-empty cell; only the user's
    // answer to the question at the start allows that, not a box emptied
    // while the batch runs.
    if (search.empty() && !empty_search_confirmed_) return;
    if (!CellMatches(options_.match, text, search)) return;
    std::string start = book_.RangeStart();
    std::string end = book_.RangeEnd();
    std::string replacement = NewCellText(options_.match, text, search, MainWindow().ReadContent(Control::Replacement));
    if (options_.observer != nullptr) {
      if (!sheet_name_known_) {
        sheet_name_ = book_.CurrentSheetName();
        sheet_name_known_ = true;
      }
      options_.observer->CellMatched(*path_, sheet_name_, start, text);
      options_.observer->CellNewText(*path_, sheet_name_, start, text, replacement);
    }
    ++out_->matched;
    // A dry run makes the writes too, in memory, to learn which workbooks
    // would be refused; it closes them unsaved.
    std::string why;
    if ((options_.keep_format ? RewriteCellValue : RewriteCell)(book_, start, end, j, replacement, &why)) {
      ++out_->written;
      return;
    }
    ++out_->refused;
    if (out_->first_refusals.size() < kRefusalsNamed) {
      if (!sheet_name_known_) {
        sheet_name_ = book_.CurrentSheetName();
        sheet_name_known_ = true;
      }
      out_->first_refusals.push_back(sheet_name_ + "!" + start + ": " + why);
    }
  }

  // All or nothing: a workbook is saved only when every matching cell took;
  // otherwise it is closed unsaved and keeps its bytes, and the failure names
  // the first refused cells.
  void FinishFile(FileOutcome* out) {
    if (out->matched == 0) return;
    if (out->refused > 0) {
      std::string why = IntegerToText(static_cast<int32_t>(out->refused)) + " of " +
                        IntegerToText(static_cast<int32_t>(out->matched)) + " matching cells could not be rewritten (";
      for (size_t i = 0; i < out->first_refusals.size(); ++i) why += (i ? "; " : "") + out->first_refusals[i];
      if (out->refused > static_cast<long long>(out->first_refusals.size())) why += "; ...";
      why += options_.dry_run ? "): the workbook would be left as it is" : "): the workbook was left as it is";
      out->failure = why;
      out->written = 0;
      book_.DiscardWorkbook();
      return;
    }
    if (options_.dry_run) {
      out->would_save = true;
      book_.DiscardWorkbook();
      return;
    }
    if (!BeforeSave(out)) return;
    if (!book_.SaveWorkbook()) {
      out->failure = "could not be saved: " + book_.LastFailure();
      // Closing the rest must not stop at the application's save prompt.
      book_.DiscardWorkbook();
      return;
    }
    out->saved = true;
    if (options_.wait_after_save_ms > 0) {
      // Let the window live while the application settles after the save.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.wait_after_save_ms);
      while (std::chrono::steady_clock::now() < deadline) MainWindow().RunPendingMessages();
    }
  }

  // The caller's step before a save (a backup copy); when it refuses, the
  // workbook is closed unsaved and keeps its bytes.
  bool BeforeSave(FileOutcome* out) {
    std::string why;
    if (!options_.before_save || options_.before_save(*path_, &why)) return true;
    out->failure = out->failure.empty() ? why : out->failure + "; " + why;
    book_.DiscardWorkbook();
    return false;
  }

  const std::string& Letters(int column) {
    // A sheet has at most 16,384 columns; a server claiming more gets names
    // made on the spot rather than a table that large.
    if (column > 16384) {
      odd_letters_ = ColumnLetters(column);
      return odd_letters_;
    }
    size_t at = static_cast<size_t>(column);
    if (at >= letters_.size()) {
      size_t known = letters_.size();
      letters_.resize(at + 1);
      for (size_t c = known; c <= at; ++c) letters_[c] = ColumnLetters(static_cast<int>(c));
    }
    return letters_[at];
  }

  const BatchOptions& options_;
  bool empty_search_confirmed_;
  ExcelApp& app_;
  ExcelWorkbooks& book_;
  std::vector<std::string> letters_;  // ColumnLetters by column number
  std::string odd_letters_;
  std::string row_text_;
  std::string cell_name_;
  const std::string* path_ = nullptr;
  FileOutcome* out_ = nullptr;
  bool sheet_name_known_ = false;
  std::string sheet_name_;
};

// What one file adds to the report; returns the cells it counts.
long long AddToReport(const std::string& path, const FileOutcome& out,
                      BatchReport* report) {
  // Cells count only where they reached the disk (or would have): the cells
  // of a workbook that could not be saved were rewritten in memory alone.
  long long cells = (out.saved || out.would_save) ? out.written : 0;
  report->cells_rewritten += cells;
  if (!out.failure.empty()) report->failures.push_back(BatchFailure{path, out.failure});
  if (out.opened && out.matched == 0 && out.failure.empty()) {
    ++report->unchanged;
  } else if (out.opened && (out.saved || out.would_save)) {
    ++report->changed;
  }
  return cells;
}

// The window as a parallel run sees it: the search and replacement texts as
// they were at its start, for every thread, and no messages run (a window's
// may only run on its own thread). The rest goes to the window itself, which
// only the calling thread uses while the run lasts.
class RunWindow : public MainWindowPort {
 public:
  explicit RunWindow(MainWindowPort& window)
      : window_(window),
        search_(window.ReadContent(Control::Search)),
        replacement_(window.ReadContent(Control::Replacement)) {
    SetMainWindow(this);
  }
  ~RunWindow() override { SetMainWindow(&window_); }
  RunWindow(const RunWindow&) = delete;
  RunWindow& operator=(const RunWindow&) = delete;

  std::string ReadContent(Control control) override {
    if (control == Control::Search) return search_;
    if (control == Control::Replacement) return replacement_;
    return window_.ReadContent(control);
  }
  void WriteContent(Control control, const std::string& text) override { window_.WriteContent(control, text); }
  void AppendContent(Control control, const std::string& text) override { window_.AppendContent(control, text); }
  std::string ReadCaption() override { return window_.ReadCaption(); }
  void WriteCaption(const std::string& caption) override { window_.WriteCaption(caption); }
  void RunPendingMessages() override {}
  int ShowMessage(const std::string& text, const std::string& caption, unsigned flags) override {
    return window_.ShowMessage(text, caption, flags);
  }
  void* NativeHandle() override { return window_.NativeHandle(); }
  void SetBatchRunning(bool running) override { window_.SetBatchRunning(running); }

 private:
  MainWindowPort& window_;
  const std::string search_;
  const std::string replacement_;
};

// A cell event of a file processed on a worker, kept until the file's turn
// to be reported comes.
struct CellEvent {
  bool new_text;  // CellNewText, else CellMatched
  std::string sheet, cell, old_text, text;
};

class CellRecorder : public BatchObserver {
 public:
  std::vector<CellEvent>* into = nullptr;
  void CellMatched(const std::string&, const std::string& sheet, const std::string& cell,
                   const std::string& old_text) override {
    into->push_back(CellEvent{false, sheet, cell, old_text, std::string()});
  }
  void CellNewText(const std::string&, const std::string& sheet, const std::string& cell,
                   const std::string& old_text, const std::string& new_text) override {
    into->push_back(CellEvent{true, sheet, cell, old_text, new_text});
  }
};

struct FileResult {
  FileOutcome outcome;
  std::vector<CellEvent> events;
  std::exception_ptr error;
};

// A file's end as the observer, the report and the caption see it, the same
// whether the file was processed here or on a worker.
void ReportFile(const BatchOptions& options, int i, const std::string& path, const FileOutcome& out,
                BatchReport* report) {
  long long cells = AddToReport(path, out, report);
  BumpTitleCounter();
  if (options.observer != nullptr) options.observer->FileFinished(i, path, static_cast<int>(cells), out.failure);
}

// A worker's cell events told to the observer in the order they happened.
void Replay(const std::vector<CellEvent>& events, const std::string& path, BatchObserver* observer) {
  for (const CellEvent& e : events) {
    if (e.new_text) {
      observer->CellNewText(path, e.sheet, e.cell, e.old_text, e.text);
    } else {
      observer->CellMatched(path, e.sheet, e.cell, e.old_text);
    }
  }
}

// For each turn (1-based), the earlier turn of the same path, or 0: a file
// named twice waits until its earlier turn is done, as one at a time.
std::vector<int> EarlierTurns(const std::vector<std::string>& paths) {
  std::vector<int> earlier(paths.size(), 0);
  std::unordered_map<std::string, int> last;
  for (size_t i = 1; i < paths.size(); ++i) {
    auto it = last.find(paths[i]);
    if (it != last.end()) earlier[i] = it->second;
    last[paths[i]] = static_cast<int>(i);
  }
  return earlier;
}

// Files on several threads, reported strictly in FileList's order with the
// events, counts and caption a one-thread run gives. Workers take the next
// file number in turn and run at most a few files ahead of the report, so
// what waits to be reported stays small. False, with nothing done, when no
// thread can be started.
bool RunFilesAtOnce(const BatchOptions& options, bool confirmed, int count, BatchReport* report) {
  std::vector<std::string> paths(static_cast<size_t>(count) + 1);
  for (int i = 1; i <= count; ++i) paths[i] = FileList.At(i);
  const std::vector<int> earlier = EarlierTurns(paths);
  const int workers = std::min(options.jobs, count);
  const int ahead = 2 * workers;

  std::mutex mutex;
  std::condition_variable changed;
  int next = 1;       // the next file a worker takes
  int reported = 0;   // files told to the observer so far
  bool stop = false;  // take no more files
  std::vector<std::unique_ptr<FileResult>> results(paths.size());
  std::vector<char> done(paths.size(), 0);

  auto work = [&]() {
    // Each worker has its own objects: the component's, and this batch.
    ComponentsOfThisThread own;
    CellRecorder recorder;
    BatchOptions mine = options;
    mine.observer = options.observer != nullptr ? &recorder : nullptr;
    Batch batch(mine, confirmed, ThreadExcelApp(), ThreadExcelWorkbooks());
    for (;;) {
      int i = 0;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stop || next > count || next <= reported + ahead; });
        if (stop || next > count) return;
        if (options.stop_requested && options.stop_requested()) {
          stop = true;
          changed.notify_all();
          return;
        }
        i = next++;
        // Always ends: the earlier file was taken first and is being done.
        changed.wait(lock, [&] { return earlier[i] == 0 || done[earlier[i]] != 0; });
      }
      std::unique_ptr<FileResult> result(new FileResult);
      recorder.into = &result->events;
      bool failed = false;
      try {
        result->outcome = batch.ProcessFile(paths[i]);
      } catch (...) {
        result->error = std::current_exception();
        failed = true;
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        results[i] = std::move(result);
        done[i] = 1;
        if (failed) stop = true;  // the run ends at this file, as it would one at a time
      }
      changed.notify_all();
    }
  };

  // Declared in this order so that the workers are stopped and joined before
  // the window is given back, also when the report throws.
  RunWindow window(MainWindow());
  struct Threads {
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& stop;
    std::vector<std::thread> list;
    ~Threads() {
      {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
      }
      changed.notify_all();
      for (std::thread& t : list) t.join();
    }
  } threads{mutex, changed, stop, {}};
  for (int w = 0; w < workers; ++w) {
    try {
      threads.list.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer workers than asked: the ones running do the work
    }
  }
  if (threads.list.empty()) return false;

  for (int i = 1; i <= count; ++i) {
    std::unique_ptr<FileResult> r;
    {
      std::unique_lock<std::mutex> lock(mutex);
      // A file no worker took before the run was stopped is never done.
      changed.wait(lock, [&] { return done[i] != 0 || (stop && next <= i); });
      if (done[i] == 0) {
        report->interrupted = true;
        break;
      }
      r = std::move(results[i]);
    }
    if (r->error) std::rethrow_exception(r->error);
    const std::string& path = paths[i];
    if (options.observer != nullptr) {
      options.observer->FileStarted(i, count, path);
      Replay(r->events, path, options.observer);
    }
    ReportFile(options, i, path, r->outcome, report);
    {
      std::lock_guard<std::mutex> lock(mutex);
      reported = i;
    }
    changed.notify_all();
  }
  return true;
}

std::string EndText(const BatchReport& report) {
  std::string text = FromUtf8("已经完毕！");
  // Folders the walk could not read count with the failed files: their
  // workbooks were never looked at.
  const size_t failed = report.failures.size() + UnreadFolders.size();
  if (failed == 0) return text;
  text += FromUtf8("\n\n有 ") + IntegerToText(static_cast<int32_t>(failed)) +
          FromUtf8(UnreadFolders.empty() ? " 个文件未能打开或保存：" : " 个文件或文件夹未能打开、读取或保存：");
  size_t named = 0;
  for (size_t i = 0; i < report.failures.size() && named < kFailuresNamed; ++i, ++named) {
    text += "\n" + report.failures[i].path + FromUtf8("：") + report.failures[i].reason;
  }
  for (size_t i = 0; i < UnreadFolders.size() && named < kFailuresNamed; ++i, ++named) {
    text += "\n" + UnreadFolders[i].path + FromUtf8("：") + UnreadFolders[i].reason;
  }
  if (failed > kFailuresNamed) text += FromUtf8("\n……");
  return text;
}

}  // namespace

BatchReport RunBatch(const BatchOptions& options) {
  BatchReport report;
  if (batch_running) {
    report.ignored = true;
    return report;
  }
  // No cell can take a replacement longer than a cell holds: say so before
  // any workbook is opened, rather than refuse every matching one.
  const std::string replacement = MainWindow().ReadContent(Control::Replacement);
  if (replacement.size() > engine::kMaxCellTextUnits) {
    const size_t units = engine::Utf16Length(ToUtf8(replacement));
    if (units > engine::kMaxCellTextUnits) {
      MainWindow().ShowMessage(FromUtf8("“换为”框里的文字有 " + std::to_string(units) +
                                        " 个字符，一个单元格最多只能放 " +
                                        std::to_string(engine::kMaxCellTextUnits) + " 个。"),
                               FromUtf8("信息："), kMbIconError | kMbTaskModal);
      report.ignored = true;
      return report;
    }
  }
  bool confirmed = !options.ask_on_empty_search;
  if (options.ask_on_empty_search && MainWindow().ReadContent(Control::Search).empty()) {
    int answer = MainWindow().ShowMessage(
        FromUtf8("“预换”框是空的：这会把每个文件里所有不空的单元格都换成“换为”框里的文字。\n确定要这样做吗？"),
        FromUtf8("信息："), kMbOkCancel | kMbIconWarning | kMbDefButton2 | kMbTaskModal);
    if (answer != kIdOk) {
      report.ignored = true;
      return report;
    }
    confirmed = true;
  }

  RunningGuard guard;
  Batch batch(options, confirmed, ThreadExcelApp(), ThreadExcelWorkbooks());
  MainWindow().WriteCaption("1");
  int count = FileList.Count();
  report.files = count;
  bool at_once = options.jobs > 1 && count > 1 && RunFilesAtOnce(options, confirmed, count, &report);
  for (int i = 1; i <= count && !at_once; ++i) {
    if (options.stop_requested && options.stop_requested()) {
      report.interrupted = true;
      break;
    }
    std::string path = FileList.At(i);
    if (options.observer != nullptr) options.observer->FileStarted(i, count, path);
    ReportFile(options, i, path, batch.ProcessFile(path), &report);
  }
  if (options.show_end_box) {
    MainWindow().ShowMessage(EndText(report), FromUtf8("信息："),
                             (report.failures.empty() && UnreadFolders.empty() ? kMbOk : kMbIconWarning) | kMbTaskModal);
  }
  return report;
}

void RunBatchReplace() {
  BatchOptions options;
  options.wait_after_save_ms = 500;
  RunBatch(options);
}
