// SpecialCells and Areas of the built-in engine: where the constants and
// formulas of a range lie, found among the stored cells (never by walking the
// range's area), as the application reports them. Fixture: sparse.xlsx from
// make_sparse_fixture.py (openpyxl).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spreadsheet/automation/late_bound.h"
#include "spreadsheet/engine/builtin_application.h"

namespace {

Variant Text(const std::string& s) { return Variant::MakeText(s); }
Variant Int(long long n) { return Variant::MakeInteger(n); }

class SpecialCells : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = CreateBuiltinApplication();
    book_ = Obj(Obj(app_, "Workbooks"), "Open", {Text("sparse_fixture/sparse.xlsx")});
    ASSERT_TRUE(book_);
    grid_ = Obj(Obj(book_, "Sheets"), "Item", {Int(1)});
  }
  void TearDown() override {
    Variant v;
    if (book_) book_->Call("Close", {Variant::MakeLogical(false)}, &v, nullptr);
  }
  ObjectRef Obj(const ObjectRef& o, const std::string& name, std::vector<Variant> args = {}) {
    Variant v;
    std::string why;
    EXPECT_TRUE(o && o->Get(name, args, &v, &why)) << name << ": " << why;
    return v.kind == VariantKind::Object ? v.object : ObjectRef();
  }
  // The address of what SpecialCells finds in range, or "error: why".
  std::string Found(const ObjectRef& range, std::vector<Variant> args) {
    Variant v;
    std::string why;
    if (!range->Call("SpecialCells", args, &v, &why)) return "error: " + why;
    if (v.kind != VariantKind::Object) return "no object";
    Variant address;
    EXPECT_TRUE(v.object->Get("Address", {}, &address, &why)) << why;
    return address.text;
  }
  ObjectRef Range(const std::string& a, const std::string& b) { return Obj(grid_, "Range", {Text(a), Text(b)}); }

  ObjectRef app_, book_, grid_;
};

TEST_F(SpecialCells, FindsConstantsAndFormulasAsAreas) {
  ObjectRef used = Obj(grid_, "UsedRange");
  struct Case {
    std::vector<Variant> args;
    std::string found;
  } cases[] = {
      // Runs of neighbours in a row, stacked where the row above has the same columns.
      {{Int(2)}, "$B$2:$D$3,$F$2:$G$2,$C$5,$XFD$1048576"},
      {{Int(-4123)}, "$B$5"},
      {{Int(2), Int(1)}, "$F$2"},                        // numbers
      {{Int(2), Int(4)}, "$G$2"},                        // logical values
      {{Int(2), Int(2)}, "$B$2:$D$3,$C$5,$XFD$1048576"},  // texts
      {{Int(11)}, "$XFD$1048576"},                       // the last cell
  };
  for (const Case& c : cases) EXPECT_EQ(Found(used, c.args), c.found) << c.found;
  // Only the range's own cells count; one cell stands for the whole used range.
  EXPECT_EQ(Found(Range("C3", "F5"), {Int(2)}), "$C$3:$D$3,$C$5");
  EXPECT_EQ(Found(Range("C2", "F3"), {Int(2)}), "$C$2:$D$3,$F$2");
  EXPECT_EQ(Found(Range("A1", "A1"), {Int(-4123)}), "$B$5");
  EXPECT_EQ(Found(Range("E1", "E9"), {Int(2)}).rfind("error: ", 0), 0u) << "no cells: an error, as in the application";
  ObjectRef empty = Obj(Obj(book_, "Sheets"), "Item", {Int(2)});
  std::string none = Found(Obj(empty, "UsedRange"), {Int(2)});
  EXPECT_NE(none.find("No cells were found"), std::string::npos) << none;
}

// What tells a range that holds nothing from one the application will not search.
TEST_F(SpecialCells, CountAcountsTheCellsThatHoldSomething) {
  ObjectRef functions = Obj(Obj(Obj(grid_, "UsedRange"), "Application"), "WorksheetFunction");
  struct Case {
    ObjectRef range;
    double count;
  } cases[] = {
      {Obj(grid_, "UsedRange"), 11},  // B2:D3, F2, G2, the formula B5, C5, XFD1048576
      {Range("B2", "C5"), 6},
      {Range("E3", "E9"), 0},
  };
  for (const Case& c : cases) {
    Variant n;
    std::string why;
    ASSERT_TRUE(functions->Call("CountA", {Variant::MakeObject(c.range)}, &n, &why)) << why;
    EXPECT_EQ(n.real, c.count);
  }
}

TEST_F(SpecialCells, AreasComeOneByOne) {
  Variant v;
  std::string why;
  ASSERT_TRUE(Obj(grid_, "UsedRange")->Call("SpecialCells", {Int(2)}, &v, &why)) << why;
  ObjectRef found = v.object;
  ObjectRef areas = Obj(found, "Areas");
  Variant count;
  ASSERT_TRUE(areas->Get("Count", {}, &count, &why));
  EXPECT_EQ(count.integer, 4);
  const char* expected[] = {"$B$2:$D$3", "$F$2:$G$2", "$C$5", "$XFD$1048576"};
  for (int i = 1; i <= 4; ++i) {
    Variant address;
    ASSERT_TRUE(Obj(areas, "Item", {Int(i)})->Get("Address", {}, &address, &why));
    EXPECT_EQ(address.text, expected[i - 1]);
  }
  // Row, Column and Value are the first area's; Count counts every area's cells.
  Variant row, column, cells, value;
  ASSERT_TRUE(found->Get("Row", {}, &row, &why) && found->Get("Column", {}, &column, &why));
  EXPECT_EQ(row.integer, 2);
  EXPECT_EQ(column.integer, 2);
  ASSERT_TRUE(found->Get("Count", {}, &cells, &why));
  EXPECT_EQ(cells.integer, 6 + 2 + 1 + 1);
  ASSERT_TRUE(found->Get("Value", {}, &value, &why));
  ASSERT_EQ(value.kind, VariantKind::Array);
  EXPECT_EQ(value.rows, 2);
  EXPECT_EQ(value.cols, 3);
  EXPECT_EQ(value.At(2, 3).text, "t D3");
  // One write over several areas could stop part way: the engine refuses it.
  EXPECT_FALSE(found->Put("Value", {}, Text("x"), &why));
  EXPECT_NE(why.find("several areas"), std::string::npos) << why;
}

TEST_F(SpecialCells, EditsCountAsTheyStand) {
  // A value written over the formula makes it a constant; a cell written
  // where none was joins the constants in its place.
  std::string why;
  ASSERT_TRUE(Range("B5", "B5")->Put("Value", {}, Text("was a formula"), &why)) << why;
  ASSERT_TRUE(Range("A1", "A1")->Put("Value", {}, Text("new"), &why)) << why;
  ASSERT_TRUE(Range("C2", "C2")->Put("Value", {}, Text(""), &why)) << why;
  ObjectRef used = Obj(grid_, "UsedRange");
  EXPECT_EQ(Found(used, {Int(2)}), "$A$1,$B$2,$D$2,$F$2:$G$2,$B$3:$D$3,$B$5:$C$5,$XFD$1048576");
  EXPECT_EQ(Found(used, {Int(-4123)}).rfind("error: ", 0), 0u);
}

}  // namespace
