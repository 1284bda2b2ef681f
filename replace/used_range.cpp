#include "replace/used_range.h"

#include <string>

#include "spreadsheet/component/late_calls.h"
#include "spreadsheet/component/workbook_object.h"
#include "text/text.h"

namespace {

ObjectRef ReadObject(const ObjectRef& from, const char* name, std::string* why = nullptr) {
  Variant v;
  if (!from || !from->Get(name, {}, &v, why)) return ObjectRef();
  return v.kind == VariantKind::Object ? v.object : ObjectRef();
}

int CountUsed(ExcelWorkbooks& workbook, int sheet_number, const char* member, std::string* why) {
  int remembered = workbook.CurrentSheet();
  workbook.SetCurrentSheet(sheet_number);
  int result = -1;
  ObjectRef sheet = workbook.GetCurrentSheet();
  std::string reason;
  ObjectRef used = ReadObject(sheet, "UsedRange", &reason);
  // A sheet without cells (a chart) has no used range; a worksheet whose
  // cells cannot be read is a failure.
  if (sheet && !used && why && !LacksMember(reason))
    *why = reason.empty() ? "the used range of the sheet cannot be read" : reason;
  ObjectRef lines = ReadObject(used, member);
  if (lines) {
    Variant count;
    double d = 0;
    result = lines->Get("Count", {}, &count, nullptr) && VariantToReal(count, &d) ? RealToInteger(d) : 0;
  }
  workbook.SetCurrentSheet(remembered);
  return result;
}

}  // namespace

int CountUsedRows(ExcelWorkbooks& workbook, int sheet, std::string* why) {
  return CountUsed(workbook, sheet, "Rows", why);
}
int CountUsedColumns(ExcelWorkbooks& workbook, int sheet, std::string* why) {
  return CountUsed(workbook, sheet, "Columns", why);
}
