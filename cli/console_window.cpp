#include "cli/console_window.h"

#include "cli/console_text.h"
#include "text/encoding.h"

ConsoleWindow::ConsoleWindow(std::FILE* out, std::FILE* err, bool echo_list, bool answer_ok)
    : out_(out), err_(err), echo_list_(echo_list), answer_ok_(answer_ok) {}

// Reading adds no entry: a read never changes the window.
std::string ConsoleWindow::ReadContent(Control control) {
  auto it = content_.find(control);
  return it == content_.end() ? std::string() : it->second;
}

void ConsoleWindow::WriteContent(Control control, const std::string& text) {
  content_[control] = text;
  if (control == Control::Files) {
    // The window shows the whole new text from its first line: so does the console.
    pending_line_.clear();
    EchoList(text);
  }
}

void ConsoleWindow::AppendContent(Control control, const std::string& text) {
  content_[control] += text;
  if (control == Control::Files) EchoList(text);
}

void ConsoleWindow::EchoList(const std::string& text) {
  if (!echo_list_) return;
  // The walk adds each file as one "path CR LF": a line ends where an
  // addition ends with CR LF. Breaks inside a name (a Linux name may hold
  // them) are part of the name and are shown escaped, never as a new line.
  pending_line_ += ToUtf8(text);
  const size_t n = pending_line_.size();
  if (n < 2 || pending_line_.compare(n - 2, 2, "\r\n") != 0) return;
  WriteText(out_, OneLine(pending_line_.substr(0, n - 2)) + "\n");
  pending_line_.clear();
}

void ConsoleWindow::FlushList() {
  if (!pending_line_.empty()) WriteText(out_, OneLine(pending_line_) + "\n");
  pending_line_.clear();
  std::fflush(out_);
}

std::string ConsoleWindow::ReadCaption() { return caption_; }

void ConsoleWindow::WriteCaption(const std::string& caption) { caption_ = caption; }

int ConsoleWindow::ShowMessage(const std::string& text, const std::string& caption, unsigned flags) {
  FlushList();
  unsigned icon = flags & 0xF0;
  bool trouble = icon == kMbIconError || icon == kMbIconWarning;
  std::FILE* stream = trouble ? err_ : out_;
  std::string line = ToUtf8(text);
  std::string title = ToUtf8(caption);
  if (!title.empty()) line = title + " " + line;
  if ((flags & 0xF) == kMbOkCancel) {
    line += answer_ok_ ? "  -> OK (--allow-empty-find)" : "  -> Cancel";
    WriteText(stream, line + "\n");
    std::fflush(stream);
    return answer_ok_ ? kIdOk : kIdCancel;
  }
  WriteText(stream, line + "\n");
  std::fflush(stream);
  return kIdOk;
}
