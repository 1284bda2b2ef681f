// The component opens and closes workbooks so that the application can never
// stop the batch with a question, and never lets a workbook run its macros.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "spreadsheet/component/thread_objects.h"
#include "spreadsheet/automation/late_bound.h"
#include "spreadsheet/engine/builtin_application.h"
#include "tests/spreadsheet/fake_excel.h"
#include "text/encoding.h"

namespace {

constexpr int64_t kOmitted = static_cast<int32_t>(0x80020004u);  // DISP_E_PARAMNOTFOUND

struct Recorded {
  char how;  // 'g'et, 'p'ut, 'c'all
  std::string member;
  std::vector<Variant> args;
  Variant value;  // what a put wrote
};

// Passes every call on to the object it wraps and records it with its
// arguments; objects handed out are wrapped the same way.
class Recorder : public LateBound {
 public:
  Recorder(ObjectRef inner, std::vector<Recorded>* calls, bool read_only = false)
      : inner_(std::move(inner)), calls_(calls), read_only_(read_only) {}
  bool Get(const std::string& name, const std::vector<Variant>& args, Variant* result, std::string* why) override {
    calls_->push_back({'g', name, args, Variant()});
    if (name == "ReadOnly" && read_only_) {
      *result = Variant::MakeLogical(true);
      return true;
    }
    return Wrap(inner_->Get(name, args, result, why), result);
  }
  bool Put(const std::string& name, const std::vector<Variant>& args, const Variant& value,
           std::string* why) override {
    calls_->push_back({'p', name, args, value});
    return inner_->Put(name, args, value, why);
  }
  bool Call(const std::string& name, const std::vector<Variant>& args, Variant* result, std::string* why) override {
    calls_->push_back({'c', name, args, Variant()});
    // A workbook whose name says so was opened read-only, as the application
    // opens one in use elsewhere.
    bool read_only = name == "Open" && !args.empty() && args[0].text.find("in-use") != std::string::npos;
    return Wrap(inner_->Call(name, args, result, why), result, read_only);
  }

 private:
  bool Wrap(bool ok, Variant* result, bool read_only = false) {
    if (ok && result != nullptr && result->kind == VariantKind::Object && result->object)
      result->object = std::make_shared<Recorder>(result->object, calls_, read_only);
    return ok;
  }
  ObjectRef inner_;
  std::vector<Recorded>* calls_;
  bool read_only_;
};

class UnattendedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetApplicationFactory([this](std::string*) -> ObjectRef {
      ++world_.apps_created;
      return std::make_shared<Recorder>(fake::NewApp(&world_), &calls_);
    });
  }
  void TearDown() override {
    Excel工作簿1.Release();
    Excel程序1.Release();
    SetApplicationFactory(nullptr);
  }
  std::vector<Recorded> CallsOf(const std::string& member) const {
    std::vector<Recorded> out;
    for (const auto& c : calls_)
      if (c.member == member) out.push_back(c);
    return out;
  }
  // Position of the first call to member, or -1.
  int FirstCall(const std::string& member) const {
    for (size_t i = 0; i < calls_.size(); ++i)
      if (calls_[i].member == member) return static_cast<int>(i);
    return -1;
  }

  fake::World world_;
  std::vector<Recorded> calls_;
};

TEST_F(UnattendedTest, PromptsAndMacrosAreOffBeforeAnythingIsOpened) {
  world_.files["w.xlsx"].sheets.resize(1);
  ASSERT_TRUE(Excel程序1.CreateApplication()) << Excel程序1.LastFailure();
  Excel工作簿1.AttachWorkbook(Excel程序1);
  Excel工作簿1.CloseWorkbooks();
  ASSERT_TRUE(Excel工作簿1.OpenWorkbook("w.xlsx")) << Excel工作簿1.LastFailure();

  ASSERT_GE(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].member, "DisplayAlerts");
  EXPECT_EQ(calls_[0].how, 'p');
  EXPECT_EQ(calls_[0].value.kind, VariantKind::Logical);
  EXPECT_FALSE(calls_[0].value.logical);
  EXPECT_EQ(calls_[1].member, "AutomationSecurity");
  EXPECT_EQ(calls_[1].how, 'p');
  EXPECT_EQ(calls_[1].value.kind, VariantKind::Integer);
  EXPECT_EQ(calls_[1].value.integer, 3) << "force-disable";
  EXPECT_LT(FirstCall("AutomationSecurity"), FirstCall("Add"));
  EXPECT_LT(FirstCall("AutomationSecurity"), FirstCall("Open"));

  std::vector<Recorded> opens = CallsOf("Open");
  ASSERT_EQ(opens.size(), 1u);
  const std::vector<Variant>& a = opens[0].args;
  ASSERT_EQ(a.size(), 11u) << "FileName through Notify";
  EXPECT_EQ(a[0].text, "w.xlsx");
  EXPECT_EQ(a[1].kind, VariantKind::Integer);  // UpdateLinks
  EXPECT_EQ(a[1].integer, 0);
  for (size_t i : {2u, 3u, 7u, 8u, 9u}) {  // ReadOnly, Format, Origin, Delimiter, Editable
    EXPECT_EQ(a[i].kind, VariantKind::Error) << i;
    EXPECT_EQ(a[i].integer, kOmitted) << i;
  }
  EXPECT_EQ(a[4].kind, VariantKind::Text);  // Password
  EXPECT_FALSE(a[4].text.empty());
  EXPECT_EQ(a[5].kind, VariantKind::Text);  // WriteResPassword
  EXPECT_FALSE(a[5].text.empty());
  EXPECT_EQ(a[6].kind, VariantKind::Logical);  // IgnoreReadOnlyRecommended
  EXPECT_TRUE(a[6].logical);
  EXPECT_EQ(a[10].kind, VariantKind::Logical);  // Notify
  EXPECT_FALSE(a[10].logical);
}

// Every close, of the blank workbook, of an opened one and of one discarded,
// says SaveChanges false; the collection's own Close (which may ask) is never used.
TEST_F(UnattendedTest, EveryWorkbookIsClosedWithoutSaving) {
  world_.files["a.xlsx"].sheets.resize(1);
  world_.files["b.xlsx"].sheets.resize(1);
  ASSERT_TRUE(Excel程序1.CreateApplication());
  Excel工作簿1.AttachWorkbook(Excel程序1);
  Excel工作簿1.CloseWorkbooks();
  ASSERT_TRUE(Excel工作簿1.OpenWorkbook("a.xlsx"));
  ASSERT_TRUE(Excel工作簿1.OpenWorkbook("b.xlsx"));
  Excel工作簿1.DiscardWorkbook();
  Excel工作簿1.CloseWorkbooks();
  Excel程序1.Quit();

  std::vector<Recorded> closes = CallsOf("Close");
  ASSERT_EQ(closes.size(), 3u) << "the blank one, b discarded, then a";
  for (const auto& c : closes) {
    ASSERT_EQ(c.args.size(), 1u);
    EXPECT_EQ(c.args[0].kind, VariantKind::Logical);
    EXPECT_FALSE(c.args[0].logical);
  }
  EXPECT_EQ(world_.files["a.xlsx"].saves + world_.files["b.xlsx"].saves, 0);
  EXPECT_EQ(world_.CallsOf("Workbooks.Close"), 0u);
  EXPECT_EQ(world_.CallsOf("Workbook.Close"), 3u);
  EXPECT_TRUE(Excel工作簿1.LastFailure().empty()) << Excel工作簿1.LastFailure();
}

// A workbook the application opened read-only is not saved (that would fail, or
// ask where to save a copy); one it opened for writing is.
TEST_F(UnattendedTest, AWorkbookOpenedReadOnlyIsNotSaved) {
  for (const std::string path : {"in-use.xlsx", "free.xlsx"}) {
    world_.files[path].sheets.resize(1);
    ASSERT_TRUE(Excel程序1.CreateApplication());
    Excel工作簿1.AttachWorkbook(Excel程序1);
    ASSERT_TRUE(Excel工作簿1.OpenWorkbook(path));
    const bool in_use = path == "in-use.xlsx";
    EXPECT_EQ(Excel工作簿1.SaveWorkbook(), !in_use) << path;
    EXPECT_EQ(world_.files[path].saves, in_use ? 0 : 1) << path;
    if (in_use) {
      EXPECT_NE(Excel工作簿1.LastFailure().find("read-only"), std::string::npos) << Excel工作簿1.LastFailure();
    }
  }
}

TEST_F(UnattendedTest, AnApplicationThatKeepsPromptsOrMacrosIsNotDriven) {
  for (const std::string setting : {"DisplayAlerts", "AutomationSecurity"}) {
    world_.refused_setting = setting;
    world_.apps_quit = 0;
    calls_.clear();
    EXPECT_FALSE(Excel程序1.CreateApplication()) << setting;
    EXPECT_FALSE(Excel程序1.Application()) << setting;
    EXPECT_NE(Excel程序1.LastFailure().find("(refused)"), std::string::npos) << Excel程序1.LastFailure();
    EXPECT_EQ(world_.apps_quit, 1) << "the application made for nothing is not left running: " << setting;
    EXPECT_EQ(FirstCall("Workbooks"), -1) << setting;
  }
}

TEST_F(UnattendedTest, AWorkbookThatWantsAPasswordIsReportedAsProtected) {
  struct Case {
    std::string reason;
    std::string reported;
  } cases[] = {
      {"The password you supplied is not correct.", "password-protected"},
      {FromUtf8("您提供的密码不正确。"), "password-protected"},
      {"PASSWORD required", "password-protected"},
      {"file is damaged", "file is damaged"},
      // The file's own name in the reason is no password question.
      {"cannot open 'old passwords.xlsx': the file is damaged",
       "cannot open 'old passwords.xlsx': the file is damaged"},
  };
  for (const auto& c : cases) {
    const std::string path = "dir/old passwords.xlsx";
    world_.files[path].open_fails = true;
    world_.files[path].open_reason = c.reason;
    ASSERT_TRUE(Excel程序1.CreateApplication());
    Excel工作簿1.AttachWorkbook(Excel程序1);
    EXPECT_FALSE(Excel工作簿1.OpenWorkbook(path));
    EXPECT_EQ(Excel工作簿1.LastFailure(), c.reported) << c.reason;
  }
}

// The built-in engine takes the same arguments and settings.
TEST(UnattendedEngine, TakesTheArgumentsAndSettings) {
  ObjectRef app = CreateBuiltinApplication();
  std::string why;
  ASSERT_TRUE(app->Put("AutomationSecurity", {}, Variant::MakeInteger(3), &why)) << why;
  Variant v;
  ASSERT_TRUE(app->Get("AutomationSecurity", {}, &v, &why));
  EXPECT_EQ(v.integer, 3);
  EXPECT_FALSE(app->Put("AutomationSecurity", {}, Variant::MakeInteger(7), &why));

  SetApplicationFactory([](std::string*) { return CreateBuiltinApplication(); });
  ASSERT_TRUE(Excel程序1.CreateApplication()) << Excel程序1.LastFailure();
  Excel工作簿1.AttachWorkbook(Excel程序1);
  Excel工作簿1.CloseWorkbooks();
  EXPECT_TRUE(Excel工作簿1.LastFailure().empty()) << Excel工作簿1.LastFailure();
  // A file that is not there fails for being missing, not for its arguments.
  EXPECT_FALSE(Excel工作簿1.OpenWorkbook("no-such-dir/no-such-book.xlsx"));
  EXPECT_EQ(Excel工作簿1.LastFailure().find("Open:"), std::string::npos) << Excel工作簿1.LastFailure();
  Excel工作簿1.Release();
  Excel程序1.Release();
  SetApplicationFactory(nullptr);

  Variant books;
  ASSERT_TRUE(app->Get("Workbooks", {}, &books, &why));
  const Variant path = Variant::MakeText("no-such-book.xlsx");
  struct Case {
    size_t at;
    Variant value;
  } wrong[] = {{1, Variant::MakeText("links")}, {4, Variant::MakeInteger(1)}, {6, Variant::MakeText("maybe")}};
  for (const auto& c : wrong) {
    std::vector<Variant> args(11, Variant::MakeError(kOmitted));
    args[0] = path;
    args[c.at] = c.value;
    why.clear();
    EXPECT_FALSE(books.object->Call("Open", args, nullptr, &why));
    EXPECT_EQ(why.rfind("Open:", 0), 0u) << c.at << ": " << why;
  }
}

}  // namespace
