#include "tests/win32/standin/standin_prompts.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "spreadsheet/automation/late_bound.h"
#include "tests/win32/standin/standin.h"
#include "text/encoding.h"

namespace {

struct AppBehaviour {
  StandInCountsData* counts;
  bool display_alerts = true;
  long long automation_security = 1;  // msoAutomationSecurityLow: the application's default
  std::set<std::string> changed;      // lower-case paths of open workbooks marked changed
};
using Shared = std::shared_ptr<AppBehaviour>;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return s;
}

bool Marked(const std::string& path, const char* marker) {
  std::string lower = Lower(path);
  size_t slash = lower.find_last_of("\\/");
  return lower.find(marker, slash == std::string::npos ? 0 : slash + 1) != std::string::npos;
}

bool Omitted(const std::vector<Variant>& args, size_t i) {
  return i >= args.size() || args[i].kind == VariantKind::Empty ||
         (args[i].kind == VariantKind::Error && args[i].integer == static_cast<int32_t>(0x80020004u));
}

bool IsTrue(const std::vector<Variant>& args, size_t i) {
  if (Omitted(args, i)) return false;
  const Variant& v = args[i];
  return (v.kind == VariantKind::Logical && v.logical) || (v.kind == VariantKind::Integer && v.integer != 0);
}

bool IsFalse(const std::vector<Variant>& args, size_t i) {
  if (Omitted(args, i)) return false;
  const Variant& v = args[i];
  return (v.kind == VariantKind::Logical && !v.logical) || (v.kind == VariantKind::Integer && v.integer == 0);
}

// Asks, as the application would: a task-modal window that holds the call
// until someone answers. True for Yes/OK.
bool Ask(const Shared& s, const std::string& question, UINT buttons) {
  InterlockedIncrement(&s->counts->prompts);
  std::wstring text = TextToWide(question);
  int answer = MessageBoxW(nullptr, text.c_str(), L"cellsweep stand-in asks", buttons | MB_TASKMODAL | MB_ICONQUESTION);
  return answer == IDYES || answer == IDOK;
}

bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

std::string PathOf(const ObjectRef& book) {
  Variant v;
  return book->Get("FullName", {}, &v, nullptr) && v.kind == VariantKind::Text ? v.text : std::string();
}

class Workbook : public LateBound {
 public:
  Workbook(ObjectRef inner, Shared s) : inner_(std::move(inner)), s_(std::move(s)), path_(Lower(PathOf(inner_))) {}
  bool Get(const std::string& name, const std::vector<Variant>& args, Variant* result, std::string* why) override {
    if (Lower(name) == "saved" && s_->changed.count(path_)) {
      *result = Variant::MakeLogical(false);
      return true;
    }
    if (Lower(name) == "close") return Close(args, why);
    return inner_->Get(name, args, result, why);
  }
  bool Put(const std::string& name, const std::vector<Variant>& args, const Variant& value,
           std::string* why) override {
    return inner_->Put(name, args, value, why);
  }
  bool Call(const std::string& name, const std::vector<Variant>& args, Variant* result, std::string* why) override {
    std::string lower = Lower(name);
    if (lower == "close") return Close(args, why);
    if (!inner_->Call(name, args, result, why)) return false;
    if (lower == "save") s_->changed.erase(path_);
    return true;
  }

 private:
  bool Close(const std::vector<Variant>& args, std::string* why) {
    if (s_->changed.count(path_)) {
      bool save = IsTrue(args, 0);
      if (!save && !IsFalse(args, 0))
        save = Ask(s_, "Do you want to save the changes you made to " + PathOf(inner_) + "?", MB_YESNO);
      if (save && !inner_->Call("Save", {}, nullptr, why)) return false;
      s_->changed.erase(path_);
    }
    return inner_->Call("Close", {Variant::MakeLogical(false)}, nullptr, why);
  }
  ObjectRef inner_;
  Shared s_;
  std::string path_;
};

ObjectRef Wrap(const Variant& v, const Shared& s) {
  return std::make_shared<Workbook>(v.object, s);
}

class Workbooks : public LateBound {
 public:
  Workbooks(ObjectRef inner, Shared s) : inner_(std::move(inner)), s_(std::move(s)) {}
  bool Get(const std::string& name, const std::vector<Variant>& args, Variant* result, std::string* why) override {
    return Call(name, args, result, why);
  }
  bool Put(const std::string& name, const std::vector<Variant>& args, const Variant& value,
           std::string* why) override {
    return inner_->Put(name, args, value, why);
  }
  bool Call(const std::string& name, const std::vector<Variant>& args, Variant* result, std::string* why) override {
    std::string lower = Lower(name);
    Variant ignored;
    if (result == nullptr) result = &ignored;
    if (lower == "open") return Open(args, result, why);
    if (lower == "close") {
      // Every workbook is closed, each asking as its own Close does.
      Variant count;
      if (!inner_->Get("Count", {}, &count, why)) return false;
      for (int64_t i = count.integer; i >= 1; --i) {
        Variant book;
        if (!inner_->Get("Item", {Variant::MakeInteger(i)}, &book, why)) return false;
        if (!Workbook(book.object, s_).Call("Close", {}, nullptr, why)) return false;
      }
      return true;
    }
    if (!inner_->Call(name, args, result, why)) return false;
    if ((lower == "item" || lower == "add") && result->kind == VariantKind::Object && result->object)
      result->object = Wrap(*result, s_);
    return true;
  }

 private:
  // Open(FileName, UpdateLinks, ReadOnly, Format, Password, WriteResPassword,
  // IgnoreReadOnlyRecommended, Origin, Delimiter, Editable, Notify, ...).
  bool Open(const std::vector<Variant>& args, Variant* result, std::string* why) {
    const std::string path = !args.empty() && args[0].kind == VariantKind::Text ? args[0].text : std::string();
    if (Marked(path, "[password]")) {
      if (Omitted(args, 4)) {
        Ask(s_, "'" + path + "' is protected. Password:", MB_OKCANCEL);
        return Fail(why, "the password prompt was dismissed");
      }
      return Fail(why, "The password you supplied is not correct. Verify that the CAPS LOCK key is off.");
    }
    if (Marked(path, "[links]") && Omitted(args, 1) && s_->display_alerts)
      Ask(s_, "This workbook contains links to external sources. Update them?", MB_YESNO);
    if (Marked(path, "[readonly]") && !IsTrue(args, 6))
      Ask(s_, "'" + path + "' should be opened as read-only unless you need to save changes to it. Open as read-only?",
          MB_YESNO);
    if (!inner_->Call("Open", args, result, why)) return false;
    if (Marked(path, "[macro]") && s_->automation_security != 3) InterlockedIncrement(&s_->counts->macro_runs);
    if (Marked(path, "[volatile]")) s_->changed.insert(Lower(PathOf(result->object)));
    result->object = Wrap(*result, s_);
    return true;
  }
  ObjectRef inner_;
  Shared s_;
};

class Application : public LateBound {
 public:
  Application(ObjectRef inner, Shared s) : inner_(std::move(inner)), s_(std::move(s)) {}
  bool Get(const std::string& name, const std::vector<Variant>& args, Variant* result, std::string* why) override {
    std::string lower = Lower(name);
    if (lower == "automationsecurity") {
      *result = Variant::MakeInteger(s_->automation_security);
      return true;
    }
    if (lower == "quit") return Call(name, args, result, why);
    if (!inner_->Get(name, args, result, why)) return false;
    if (lower == "workbooks" && result->kind == VariantKind::Object && result->object)
      result->object = std::make_shared<Workbooks>(result->object, s_);
    return true;
  }
  bool Put(const std::string& name, const std::vector<Variant>& args, const Variant& value,
           std::string* why) override {
    std::string lower = Lower(name);
    if (lower == "automationsecurity") {
      if (value.kind != VariantKind::Integer || value.integer < 1 || value.integer > 3)
        return Fail(why, "AutomationSecurity: 1, 2 or 3");
      s_->automation_security = value.integer;
      return true;
    }
    if (!inner_->Put(name, args, value, why)) return false;
    if (lower == "displayalerts") {
      s_->display_alerts = (value.kind == VariantKind::Logical && value.logical) ||
                           (value.kind == VariantKind::Integer && value.integer != 0);
    }
    return true;
  }
  bool Call(const std::string& name, const std::vector<Variant>& args, Variant* result, std::string* why) override {
    if (Lower(name) == "quit" && s_->display_alerts && !s_->changed.empty())
      Ask(s_, "Do you want to save the changes you made?", MB_YESNO);
    if (Lower(name) == "quit") s_->changed.clear();
    return inner_->Call(name, args, result, why);
  }

 private:
  ObjectRef inner_;
  Shared s_;
};

}  // namespace

ObjectRef WithApplicationBehaviour(ObjectRef app, StandInCountsData* counts) {
  auto s = std::make_shared<AppBehaviour>();
  s->counts = counts;
  return std::make_shared<Application>(std::move(app), s);
}
