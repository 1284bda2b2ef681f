#include <windows.h>
#include <shlobj.h>

#include "collect/pick_folder.h"
#include "text/text.h"

namespace {

// What the dialog itself reported while it ran.
struct BrowseEvents {
  bool name_refused = false;  // the user typed a name the shell could not validate
  std::string refused_name;
};

// A display-name buffer that comes back without an item holds a name only when
// the dialog said so: some shells (Wine among them) write whatever their own
// buffer held into it on Cancel, so its content alone proves nothing.
int CALLBACK OnBrowseEvent(HWND, UINT message, LPARAM text, LPARAM data) {
  BrowseEvents* events = reinterpret_cast<BrowseEvents*>(data);
  if (events == nullptr || text == 0) return 0;
  if (message == BFFM_VALIDATEFAILEDA) {
    events->name_refused = true;
    events->refused_name = reinterpret_cast<const char*>(text);
  } else if (message == BFFM_VALIDATEFAILEDW) {
    const wchar_t* wide = reinterpret_cast<const wchar_t*>(text);
    int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n > 0) {
      std::string name(static_cast<size_t>(n), '\0');
      WideCharToMultiByte(CP_ACP, 0, wide, -1, &name[0], n, nullptr, nullptr);
      events->name_refused = true;
      events->refused_name = name.c_str();
    }
  }
  return 0;  // zero dismisses the dialog on a refused name, as it does with no callback
}

}  // namespace

std::string PickFolder(void* owner, const std::string& title) {
  HWND owner_window = static_cast<HWND>(owner);

  PIDLIST_ABSOLUTE desktop = nullptr;
  SHGetFolderLocation(owner_window, CSIDL_DESKTOP, nullptr, 0, &desktop);

  std::string display = BlankText(260);  // 260 blanks; the string keeps the terminating zero
  std::string title_copy = title;
  BrowseEvents events;

  BROWSEINFOA info = {};
  info.hwndOwner = owner_window;
  info.pidlRoot = desktop;
  info.pszDisplayName = &display[0];
  info.lpszTitle = title_copy.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN | BIF_STATUSTEXT | BIF_EDITBOX |
                 BIF_VALIDATE | BIF_NEWDIALOGSTYLE;  // 0x77
  info.lpfn = OnBrowseEvent;
  info.lParam = reinterpret_cast<LPARAM>(&events);
  info.iImage = 0;

  PIDLIST_ABSOLUTE item = SHBrowseForFolderA(&info);

  // Without an item, the only name the dialog produced is the one it refused;
  // whatever else the buffer holds (e.g. a Cancel) is not a choice.
  const std::string name = TrimBothEnds(item != nullptr ? std::string(display.c_str())
                                        : events.name_refused ? events.refused_name
                                                              : std::string());
  std::string result;
  if (Find(name, "?") != -1) {
    // The ANSI shell gives characters the code page cannot hold as "?":
    // no path could reach such a folder.
  } else if (item != nullptr) {
    std::string path = BlankText(260);
    if (SHGetPathFromIDListA(item, &path[0])) {
      result = path.c_str();
      if (Length(result) == 3) result = Left(result, 2);  // "C:\" -> "C:"
    }
  } else if (!name.empty()) {
    result = "\\\\" + name;
  }

  CoTaskMemFree(item);
  CoTaskMemFree(desktop);
  return result;
}
