// libFuzzer target: the input is a whole .xls file (compound file and
// workbook stream). Anything the engine accepts it must edit, save and read
// back; anything else it must refuse without crashing or hanging.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "spreadsheet/core/alignment.h"
#include "spreadsheet/xls/workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xls::Book book;
  std::string why;
  if (!book.OpenBytes(std::string(reinterpret_cast<const char*>(data), size), "fuzz.xls", &why)) return 0;
  int edits = 0;
  for (size_t s = 0; s < book.sheet_count(); ++s) {
    xlsx::CellRect used = book.UsedRange(s);
    std::vector<std::pair<int, int>> cells;
    book.ForEachCell(s, used, [&](int row, int col, const engine::CellValue&) {
      if (cells.size() < 8 && (row + col) % 2 == 0) cells.push_back({row, col});
    });
    for (const auto& c : cells) {
      xlsx::CellRect one{c.first, c.second, c.first, c.second};
      engine::CellValue v{engine::ValueKind::Text, 0, edits % 2 ? "x" : "\xE4\xB8\xAD"};
      if (book.SetValue(s, one, v, &why)) ++edits;
      book.SetShrink(s, one, true, &why);
      book.SetHorizontal(s, one, alignment::kCenter, &why);
    }
  }
  std::string out;
  bool changed = false;
  if (!book.Build(&out, &changed, &why) || !changed) return 0;
  xls::Book again;
  if (!again.OpenBytes(std::move(out), "saved.xls", &why)) {
    std::fprintf(stderr, "saved workbook unreadable: %s\n", why.c_str());
    std::abort();
  }
  return 0;
}
