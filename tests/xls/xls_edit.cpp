// A small driver of the .xls engine for the checks run by independent
// readers: opens a workbook, applies the commands given, saves.
//   xls_edit FILE COMMAND...
//   dump                   every sheet (index, kind, name, used range) and stored cell
//   batch:SEARCH:TEXT      the batch's rewrite of every cell whose text holds SEARCH
//   value:SHEET:CELL:TEXT  only Value := TEXT (SHEET is 1-based)
//   save                   writes the workbook back
// Errors go to stderr with exit code 1; a refused workbook prints
// "refused: REASON" and exits with 2.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "spreadsheet/automation/value_text.h"
#include "spreadsheet/xls/workbook.h"

namespace {

using engine::CellValue;
using engine::ValueKind;

Variant ToVariant(const CellValue& v) {
  switch (v.kind) {
    case ValueKind::Number: return Variant::MakeReal(v.number);
    case ValueKind::Date: return Variant::MakeDate(v.number);
    case ValueKind::Text: return Variant::MakeText(v.text);
    case ValueKind::Logical: return Variant::MakeLogical(v.number != 0);
    case ValueKind::Error: return Variant::MakeError(static_cast<int64_t>(v.number));
    case ValueKind::Blank: break;
  }
  return Variant();
}

const char* KindName(ValueKind k) {
  switch (k) {
    case ValueKind::Number: return "number";
    case ValueKind::Date: return "date";
    case ValueKind::Text: return "text";
    case ValueKind::Logical: return "logical";
    case ValueKind::Error: return "error";
    default: return "blank";
  }
}

[[noreturn]] void Refused(const std::string& why) {
  std::printf("refused: %s\n", why.c_str());
  std::exit(2);
}

void Rewrite(xls::Book& book, size_t sheet, int row, int col, const std::string& text) {
  xlsx::CellRect r{row, col, row, col};
  CellValue v;
  v.kind = text.empty() ? ValueKind::Blank : ValueKind::Text;
  v.text = text;
  std::string why;
  if (!book.SetValue(sheet, r, v, &why) || !book.SetShrink(sheet, r, true, &why) ||
      !book.SetHorizontal(sheet, r, -4108, &why))
    Refused(why);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: xls_edit FILE COMMAND...\n");
    return 1;
  }
  xls::Book book;
  std::string why;
  if (!book.Open(argv[1], &why)) Refused(why);
  for (int a = 2; a < argc; ++a) {
    std::string cmd = argv[a];
    if (cmd == "dump") {
      for (size_t s = 0; s < book.sheet_count(); ++s) {
        const xls::SheetData& sh = book.sheet(s);
        const char* kind = sh.kind == xls::SheetData::Kind::Worksheet ? "worksheet"
                           : sh.kind == xls::SheetData::Kind::Chart   ? "chart"
                                                                      : "other";
        std::printf("sheet\t%zu\t%s\t%s\t%s\n", s + 1, kind, sh.name.c_str(), xlsx::AreaName(book.UsedRange(s)).c_str());
        book.ForEachCell(s, book.UsedRange(s), [&](int row, int col, const CellValue& v) {
          std::printf("cell\t%zu\t%s\t%s\t%s\n", s + 1, xlsx::CellName(row, col).c_str(), KindName(v.kind),
                      ValueToText(ToVariant(v)).c_str());
        });
      }
    } else if (cmd.rfind("batch:", 0) == 0) {
      size_t colon = cmd.find(':', 6);
      if (colon == std::string::npos) return 1;
      std::string search = cmd.substr(6, colon - 6), text = cmd.substr(colon + 1);
      int matched = 0;
      for (size_t s = 0; s < book.sheet_count(); ++s) {
        if (book.sheet(s).kind != xls::SheetData::Kind::Worksheet) continue;
        std::vector<std::pair<int, int>> hits;
        book.ForEachCell(s, book.UsedRange(s), [&](int row, int col, const CellValue& v) {
          if (ValueToText(ToVariant(v)).find(search) != std::string::npos) hits.push_back({row, col});
        });
        for (const auto& h : hits) Rewrite(book, s, h.first, h.second, text);
        matched += static_cast<int>(hits.size());
      }
      std::printf("matched %d\n", matched);
    } else if (cmd.rfind("value:", 0) == 0) {
      size_t c1 = cmd.find(':', 6), c2 = c1 == std::string::npos ? c1 : cmd.find(':', c1 + 1);
      if (c2 == std::string::npos) return 1;
      size_t sheet = std::strtoul(cmd.substr(6, c1 - 6).c_str(), nullptr, 10) - 1;
      xlsx::CellRect r;
      if (!xlsx::ParseArea(cmd.substr(c1 + 1, c2 - c1 - 1), &r)) return 1;
      CellValue v;
      v.text = cmd.substr(c2 + 1);
      v.kind = v.text.empty() ? ValueKind::Blank : ValueKind::Text;
      if (!book.SetValue(sheet, r, v, &why)) Refused(why);
    } else if (cmd == "save") {
      if (!book.Save(&why)) Refused(why);
      std::printf("saved\n");
    } else {
      std::fprintf(stderr, "unknown command %s\n", cmd.c_str());
      return 1;
    }
  }
  return 0;
}
