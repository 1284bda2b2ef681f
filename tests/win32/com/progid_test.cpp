// Which spreadsheet application a new application object comes from, with the
// stand-in registered under each ProgID alone: "Excel.Application" first, then
// WPS Office's "KET.Application" and "ET.Application", then the built-in engine.

#include <gtest/gtest.h>

#include <string>

#include "spreadsheet/component/application_source.h"
#include "spreadsheet/automation/late_bound.h"
#include "tests/win32/com/ole_environment.h"
#include "tests/win32/standin/standin_support.h"

namespace {

const auto* const ole = ::testing::AddGlobalTestEnvironment(new OleEnvironment);

struct Restore {
  ~Restore() {
    SetEngineChoice(EngineChoice::Auto);
    UnregisterStandIn();
  }
};

// The ProgID that served choice, "engine" for the built-in engine, "" for none.
std::string Served(EngineChoice choice, std::string* why) {
  SetEngineChoice(choice);
  bool builtin = false;
  why->clear();
  ObjectRef app = CreateSpreadsheetApplication(why, &builtin);
  if (!app) return std::string();
  Variant books;
  std::string get_why;
  EXPECT_TRUE(app->Get("Workbooks", {}, &books, &get_why)) << get_why;
  if (builtin) return "engine";
  return LastApplicationProgId();
}

TEST(ApplicationProgIds, EachNameAloneServesTheChoicesThatTakeIt) {
  Restore restore;
  struct Case {
    const char* registered;  // "" for nothing registered
    const char* automatic;
    const char* excel;
    const char* wps;
  } cases[] = {
      {"Excel.Application", "Excel.Application", "Excel.Application", ""},
      {"KET.Application", "KET.Application", "", "KET.Application"},
      {"ET.Application", "ET.Application", "", "ET.Application"},
      {"", "engine", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("registered: ") + c.registered);
    UnregisterStandIn();
    std::string why;
    if (*c.registered) {
      ASSERT_TRUE(RegisterStandInAs(c.registered, &why)) << why;
    }
    EXPECT_EQ(Served(EngineChoice::Auto, &why), c.automatic) << why;
    EXPECT_EQ(Served(EngineChoice::Excel, &why), c.excel) << why;
    if (!*c.excel) {
      EXPECT_NE(why.find("Excel.Application"), std::string::npos) << why;
    }
    EXPECT_EQ(Served(EngineChoice::Wps, &why), c.wps) << why;
    if (!*c.wps) {
      // Both of WPS Office's names were tried, and the reason says so.
      EXPECT_NE(why.find("KET.Application"), std::string::npos) << why;
      EXPECT_NE(why.find("\"ET.Application"), std::string::npos) << why;
    }
    EXPECT_EQ(Served(EngineChoice::Builtin, &why), "engine");
  }
}

}  // namespace
