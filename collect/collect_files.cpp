#include "collect/collect_files.h"

#include <algorithm>

#include "shell/file_list.h"
#include "shell/window_port.h"
#include "collect/directory_search.h"
#include "files/file_hold.h"
#include "files/file_io.h"
#include "text/char_rules.h"
#include "text/encoding.h"

std::vector<std::string> RemovedLeftovers;
std::vector<std::string> RestoredWorkbooks;

bool EndsWithSeparator(const std::string& path) {
  // Step character by character: on a Chinese system the second byte of a
  // double-byte character can be 0x5C, which is no backslash.
  const TextRules& rules = CurrentTextRules();
  bool last_is_separator = false;
  for (size_t i = 0; i < path.size();) {
    const size_t n = rules.CharLength(path, i);
    last_is_separator = (n == 1 && path[i] == kPathSeparator);
    i += n;
  }
  return last_is_separator;
}

void CollectFiles(const std::string& folder, const std::string& pattern) {
  MainWindowPort& window = MainWindow();
  if (folder.empty()) {
    window.ShowMessage(FromUtf8("错误，搜索目录不能为空"), FromUtf8("信息："),
                       kMbOk | kMbIconError | kMbTaskModal);
    return;
  }
  const std::string wanted = pattern.empty() ? std::string("*.*") : pattern;
  std::string base = folder;
  if (!EndsWithSeparator(base)) base += kPathSeparator;

  {
    DirectorySearch files(base, wanted, DirectorySearch::kFiles);
    std::vector<std::string> restored;  // listed when put back: the search may meet them again
    for (std::string name = files.Next(); !name.empty(); name = files.Next()) {
      std::string path = base + name;
      // A save in progress elsewhere, or one a killed run left: never a workbook to list.
      if (xlsx::IsTemporarySaveName(name) || xlsx::IsAsideSaveName(name)) {
        const xlsx::LeftoverResult left = xlsx::RemoveLeftoverSave(path);
        if (left == xlsx::LeftoverResult::kRemoved) RemovedLeftovers.push_back(path);
        if (left != xlsx::LeftoverResult::kRestored) continue;
        name = name.substr(1, xlsx::SaveNameWorkbookLength(name, ".cellsweep-replaced-"));
        path = base + name;
        RestoredWorkbooks.push_back(path);
        // Under a narrower pattern the name put back may not be one the walk takes.
        if (wanted != "*.*") continue;
        restored.push_back(name);
      } else if (std::find(restored.begin(), restored.end(), name) != restored.end()) {
        continue;
      }
      // Appended, not rewritten whole: a big tree stays linear.
      window.AppendContent(Control::Files, path + "\r\n");
      FileList.Append(path);
      BumpTitleCounter();
      window.RunPendingMessages();
    }
    // Reported with the batch's failures: a folder passed over in silence
    // would look like a folder with nothing to do.
    if (!files.Failure().empty()) {
      UnreadFolders.push_back(UnreadFolder{folder, files.Failure()});
      return;
    }
  }

  // The folder search stays open while each sub-folder is walked.
  DirectorySearch folders(base, "*.*", DirectorySearch::kFolders);
  for (std::string name = folders.Next(); !name.empty(); name = folders.Next()) {
    if (name == "." || name == "..") continue;
    CollectFiles(base + name, pattern);
  }
  if (!folders.Failure().empty()) UnreadFolders.push_back(UnreadFolder{folder, folders.Failure()});
}
