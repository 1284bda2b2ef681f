#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/console_platform.h"
#include "files/file_io.h"

namespace {

volatile sig_atomic_t g_stop = 0;

// A kill, a closed terminal or a second Ctrl+C in the middle of a save: the
// workbook is still whole; only the half-written file beside it must go.
// Then the signal ends the process as it would have.
void EndOnSignal(int signal_number) {
  xlsx::RemoveUnfinishedSave();
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(signal_number, &plain, nullptr);
  raise(signal_number);
}

// The first Ctrl+C asks the run to stop after the file in hand, so that it
// ends with a summary of what it did.
void OnInterrupt(int signal_number) {
  if (g_stop) {
    EndOnSignal(signal_number);
    return;
  }
  g_stop = 1;
  static const char kNote[] = "\ncellsweep-cli: stopping after the file in hand (press Ctrl+C again to stop at once)\n";
  ssize_t ignored = write(STDERR_FILENO, kNote, sizeof kNote - 1);
  (void)ignored;
}

}  // namespace

std::vector<std::string> ConsoleArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

void ConsoleStart() {
  // Output is only a report: a reader that goes away (| head) must not stop
  // the batch between two workbooks.
  signal(SIGPIPE, SIG_IGN);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before {};
    // A signal ignored by whoever started us stays ignored (nohup).
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    struct sigaction on_end {};
    on_end.sa_handler = s == SIGINT ? OnInterrupt : EndOnSignal;
    sigemptyset(&on_end.sa_mask);
    sigaction(s, &on_end, nullptr);
  }
}
void ConsoleStop() {}

bool StopRequested() { return g_stop != 0; }

std::string TextForStream(std::FILE*, const std::string& utf8) { return utf8; }

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

int TerminalColumns() {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 0;
}

FolderState ProbeFolder(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return FolderState::Missing;
  return S_ISDIR(st.st_mode) ? FolderState::Folder : FolderState::NotFolder;
}

bool AutomationPossible() { return false; }

bool AutomationServerRegistered() { return false; }
