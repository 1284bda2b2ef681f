#include "spreadsheet/component/workbook_object.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "spreadsheet/automation/late_bound.h"
#include "spreadsheet/automation/value_text.h"
#include "spreadsheet/component/application_object.h"
#include "spreadsheet/component/late_calls.h"
#include "spreadsheet/core/cell_ref.h"
#include "text/ascii.h"
#include "text/encoding.h"

namespace {

// An argument left out of a call, as automation marks one (DISP_E_PARAMNOTFOUND
// in a VT_ERROR): the application takes its default for it.
Variant Omitted() { return Variant::MakeError(static_cast<int32_t>(0x80020004u)); }

// Given for both passwords of every workbook opened: no workbook has it, so a
// protected one fails at once instead of asking for its password.
const char kNoPassword[] = "cellsweep opens no protected workbook 7f3a9c";

// Whether the application's reason for refusing path speaks of a password
// (the file's own name, which the reason may quote, does not count).
bool MentionsPassword(std::string why, const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!name.empty())
    for (size_t at = why.find(name); at != std::string::npos; at = why.find(name, at)) why.erase(at, name.size());
  const std::string lower = AsciiLower(why);
  return lower.find("password") != std::string::npos || why.find(FromUtf8("密码")) != std::string::npos;
}

}  // namespace

void ExcelWorkbooks::ForgetSheets() {
  values_.Forget();
  sheet_index_ = 0;
}

void ExcelWorkbooks::Release() {
  workbooks_.reset();
  workbook_.reset();
  sheets_.reset();
  sheet_.reset();
  range_.reset();
  range_sheet_.reset();
  pending_sheet_.reset();
  pending_ = false;
  range_held_ = false;
  range_start_.clear();
  range_end_.clear();
  start_parsed_ = false;
  built_start_.clear();
  built_end_.clear();
  rewritten_ = 0;
  ForgetSheets();
}

void ExcelWorkbooks::AttachWorkbook(const ExcelApp& app) {
  Release();
  const ObjectRef& application = app.Application();
  values_.SetBlockCells(app.in_process() ? kBuiltinBlockCells : kBlockCells);
  if (!application) return;
  std::string why;
  if (GetObject(application, "Workbooks", {}, &workbooks_, &why)) {
    if (!workbooks_->Call("Add", {}, nullptr, &why)) Fail(why);
  } else {
    Fail(why);
  }
  if (GetObject(application, "Sheets", {}, &sheets_, &why)) {
    if (GetObject(sheets_, "Item", {Variant::MakeInteger(1)}, &sheet_, &why)) sheet_index_ = 1;
  }
}

void ExcelWorkbooks::CloseWorkbooks() {
  if (!workbooks_) return;
  // One by one, each told not to save: a workbook the application marked
  // changed on its own (volatile formulas, an older file format) would
  // otherwise ask, and a changed one was saved already if it was to be.
  std::string why;
  Variant count;
  if (!workbooks_->Get("Count", {}, &count, &why)) {
    Fail(why);
  } else {
    for (int i = ToInteger(count); i >= 1; --i) {
      ObjectRef book;
      if (!GetObject(workbooks_, "Item", {Variant::MakeInteger(i)}, &book, &why) ||
          !book->Call("Close", {Variant::MakeLogical(false)}, nullptr, &why))
        Fail(why);
    }
  }
  // Whatever was read of the closed workbooks no longer stands.
  ForgetSheets();
}

bool ExcelWorkbooks::OpenWorkbook(const std::string& path) {
  if (!workbooks_) {
    Fail("no spreadsheet application to open it with");
    return false;
  }
  // Workbooks.Open(FileName, UpdateLinks, ReadOnly, Format, Password,
  // WriteResPassword, IgnoreReadOnlyRecommended, Origin, Delimiter, Editable,
  // Notify), set so that opening never asks: links are not updated, a
  // read-only recommendation is passed over, a workbook in use is not queued
  // for a notice, and a protected one fails on the wrong password.
  const std::vector<Variant> args = {
      Variant::MakeText(path),         // FileName
      Variant::MakeInteger(0),         // UpdateLinks: none
      Omitted(),                       // ReadOnly
      Omitted(),                       // Format
      Variant::MakeText(kNoPassword),  // Password
      Variant::MakeText(kNoPassword),  // WriteResPassword
      Variant::MakeLogical(true),      // IgnoreReadOnlyRecommended
      Omitted(),                       // Origin
      Omitted(),                       // Delimiter
      Omitted(),                       // Editable
      Variant::MakeLogical(false),     // Notify
  };
  Variant result;
  std::string why;
  if (!workbooks_->Call("Open", args, &result, &why)) {
    Fail(MentionsPassword(why, path) ? "password-protected" : why.empty() ? "could not be opened" : why);
    return false;
  }
  if (result.kind != VariantKind::Object || !result.object) {
    Fail("could not be opened");
    return false;
  }
  ObjectRef sheets;
  if (!GetObject(result.object, "Sheets", {}, &sheets, &why)) {
    Fail(why);
    return false;
  }
  workbook_ = result.object;
  sheets_ = sheets;
  rewritten_ = 0;
  // A workbook in use elsewhere, or a read-only file, opens read-only without a
  // word (Notify false); saving it would fail or ask where to save a copy.
  Variant read_only;
  read_only_ = workbook_->Get("ReadOnly", {}, &read_only, nullptr) && read_only.kind == VariantKind::Logical &&
               read_only.logical;
  // The sheet held belongs to the collection before; its position there says
  // nothing about this one.
  ForgetSheets();
  return true;
}

bool ExcelWorkbooks::SaveWorkbook() {
  if (!workbook_) {
    Fail("no workbook is open");
    return false;
  }
  if (read_only_) {
    Fail("opened read-only (a read-only file, or in use by another program)");
    return false;
  }
  std::string why;
  if (!workbook_->Call("Save", {}, nullptr, &why)) {
    Fail(why.empty() ? "could not be saved" : why);
    return false;
  }
  return true;
}

void ExcelWorkbooks::DiscardWorkbook() {
  if (!workbook_) return;
  workbook_->Call("Close", {Variant::MakeLogical(false)}, nullptr, nullptr);
  ForgetSheets();
}

int ExcelWorkbooks::SheetCount() {
  if (!sheets_) return 0;
  Variant v;
  if (!sheets_->Get("Count", {}, &v, nullptr)) return 0;
  return ToInteger(v);
}

void ExcelWorkbooks::SetCurrentSheet(int n) {
  if (!sheets_) return;
  if (sheet_ && sheet_index_ != 0 && sheet_index_ == n) return;
  ObjectRef sheet;
  if (GetObject(sheets_, "Item", {Variant::MakeInteger(n)}, &sheet, nullptr)) {
    sheet_ = sheet;
    sheet_index_ = n;
    // Another sheet: the values kept for the one before are let go.
    values_.KeepOnly(sheet_);
  }
}

int ExcelWorkbooks::CurrentSheet() {
  if (!sheet_) return 0;
  if (sheet_index_ != 0) return sheet_index_;
  Variant v;
  if (!sheet_->Get("Index", {}, &v, nullptr)) return 0;
  return ToInteger(v);
}

ObjectRef ExcelWorkbooks::GetCurrentSheet() { return sheet_; }

std::string ExcelWorkbooks::CurrentSheetName() {
  if (!sheet_) return std::string();
  Variant v;
  if (!sheet_->Get("Name", {}, &v, nullptr)) return std::string();
  return ValueToText(v);
}

void ExcelWorkbooks::SetRangeStart(const std::string& name) {
  if (start_parsed_ && name == range_start_) return;
  range_start_ = name;
  start_parsed_ = xlsx::ParseCell(range_start_, &start_row_, &start_column_);
}

void ExcelWorkbooks::SetRangeEnd(const std::string& name) {
  if (!sheet_) return;
  range_end_ = name;
  int r = 0, c = 0;
  if (start_parsed_ && (range_end_ == range_start_ || xlsx::ParseCell(range_end_, &r, &c))) {
    // Plain cell names always make a range: build it when a write needs it.
    pending_ = true;
    if (pending_sheet_ != sheet_) pending_sheet_ = sheet_;
    pending_start_ = range_start_;
    pending_end_ = range_end_;
    range_held_ = true;
    return;
  }
  // Anything else only the spreadsheet can judge: ask it now.
  pending_ = false;
  ObjectRef range;
  std::string why;
  if (GetObject(sheet_, "Range", {Variant::MakeText(range_start_), Variant::MakeText(range_end_)}, &range, &why)) {
    range_ = range;
    range_sheet_ = sheet_;
    built_start_ = range_start_;
    built_end_ = range_end_;
    range_held_ = true;
  }
}

std::string ExcelWorkbooks::RangeStart() const { return range_held_ ? range_start_ : std::string(); }
std::string ExcelWorkbooks::RangeEnd() const { return range_held_ ? range_end_ : std::string(); }

void ExcelWorkbooks::BuildPendingRange() {
  if (!pending_) return;
  pending_ = false;
  ObjectRef range;
  std::string why;
  if (GetObject(pending_sheet_, "Range", {Variant::MakeText(pending_start_), Variant::MakeText(pending_end_)},
                &range, &why)) {
    range_ = range;
    range_sheet_ = pending_sheet_;
    built_start_ = pending_start_;
    built_end_ = pending_end_;
  } else {
    // The range held is another cell's: a write must not land there.
    range_.reset();
    Fail(why.empty() ? "the range " + pending_start_ + ":" + pending_end_ + " could not be had" : why);
  }
}

bool ExcelWorkbooks::ReadCellValue(const ObjectRef& sheet, const std::string& name, Variant* value) {
  ObjectRef cell;
  return GetObject(sheet, "Range", {Variant::MakeText(name)}, &cell, nullptr) && cell->Get("Value", {}, value, nullptr);
}

std::string ExcelWorkbooks::ReadCellDirect(const ObjectRef& sheet, const std::string& name) {
  Variant v;
  return ReadCellValue(sheet, name, &v) ? ValueToText(v) : std::string();
}

std::string ExcelWorkbooks::Content() {
  if (!sheet_ || range_start_.empty()) return std::string();
  if (!start_parsed_) return ReadCellDirect(sheet_, range_start_);
  const Variant* known = nullptr;
  switch (values_.Find(sheet_, start_row_, start_column_, &known)) {
    case SheetValues::Lookup::Known: return ValueToText(*known);
    case SheetValues::Lookup::Written: {
      // Written by us: read what the spreadsheet made of it, once.
      Variant v;
      if (!ReadCellValue(sheet_, range_start_, &v)) return std::string();
      std::string text = ValueToText(v);
      values_.Learn(start_row_, start_column_, std::move(v));
      return text;
    }
    case SheetValues::Lookup::Unknown: break;
  }
  return ReadCellDirect(sheet_, range_start_);
}

bool ExcelWorkbooks::SetContent(const std::string& text) {
  bool asked = pending_;
  BuildPendingRange();
  if (!range_) {
    // A range that could not be built has already said why.
    if (!asked) Fail("no range to write to");
    return false;
  }
  std::string why;
  if (!range_->Put("Value", {}, Variant::MakeText(text), &why)) {
    Fail(why.empty() ? "the value could not be written" : why);
    return false;
  }
  ++rewritten_;
  values_.NoteWritten(range_sheet_, built_start_, built_end_);
  return true;
}

bool ExcelWorkbooks::SetHorizontalAlignment(int alignment) {
  BuildPendingRange();
  if (!range_) return false;
  std::string why;
  if (!range_->Put("HorizontalAlignment", {}, Variant::MakeInteger(alignment), &why)) {
    Fail(why.empty() ? "the alignment could not be set" : why);
    return false;
  }
  return true;
}

bool ExcelWorkbooks::SetShrinkToFit(bool shrink) {
  BuildPendingRange();
  if (!range_) return false;
  std::string why;
  if (!range_->Put("ShrinkToFit", {}, Variant::MakeInteger(shrink ? 1 : 0), &why)) {
    Fail(why.empty() ? "shrink to fit could not be set" : why);
    return false;
  }
  return true;
}

bool ExcelWorkbooks::UsedRangeOrigin(int* first_row, int* first_column) {
  return sheet_ && values_.UsedRangeOrigin(sheet_, first_row, first_column);
}

void ExcelWorkbooks::BeginFilledCells(int last_row, int last_column) {
  values_.BeginFilledCells(sheet_, last_row, last_column);
}

bool ExcelWorkbooks::NextFilledCell(int* row, int* column) {
  std::string failed;
  if (values_.NextFilledCell(row, column, &failed)) return true;
  if (!failed.empty()) Fail(failed);
  return false;
}
