#include <gtest/gtest.h>

#include <string>

#include "spreadsheet/component/application_source.h"
#include "spreadsheet/automation/late_bound.h"

namespace {

struct ChoiceRestorer {
  ~ChoiceRestorer() { SetEngineChoice(EngineChoice::Auto); }
};

TEST(ApplicationSource, EachChoiceGivesItsApplicationOrSaysWhy) {
  ChoiceRestorer restore;
  std::string why;
  bool builtin = false;

  SetEngineChoice(EngineChoice::Builtin);
  ObjectRef engine = CreateSpreadsheetApplication(&why, &builtin);
  ASSERT_TRUE(engine);
  EXPECT_TRUE(builtin);
  Variant workbooks;
  EXPECT_TRUE(engine->Get("Workbooks", {}, &workbooks, &why)) << why;
  EXPECT_EQ(workbooks.kind, VariantKind::Object);

  SetEngineChoice(EngineChoice::Excel);
  why.clear();
  ObjectRef excel = CreateSpreadsheetApplication(&why, &builtin);
  EXPECT_FALSE(builtin) << "the automation choice never falls back to the engine";
#ifndef _WIN32
  EXPECT_FALSE(excel);
#endif
  if (!excel) {
    EXPECT_FALSE(why.empty());
  }

  SetEngineChoice(EngineChoice::Wps);
  why.clear();
  ObjectRef wps = CreateSpreadsheetApplication(&why, &builtin);
  EXPECT_FALSE(builtin) << "WPS Office's program alone never falls back to the engine";
  if (wps) {
    EXPECT_TRUE(LastApplicationProgId() == "KET.Application" || LastApplicationProgId() == "ET.Application")
        << LastApplicationProgId();
  } else {
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(LastApplicationProgId(), "");
  }
#ifndef _WIN32
  EXPECT_FALSE(wps);
#endif

  SetEngineChoice(EngineChoice::Auto);
  ObjectRef any = CreateSpreadsheetApplication(&why, &builtin);
  ASSERT_TRUE(any) << "the engine stands in when no spreadsheet application can be had";
  EXPECT_EQ(builtin, LastApplicationProgId().empty());
#ifndef _WIN32
  EXPECT_TRUE(builtin);
#endif
}

}  // namespace
