#include "spreadsheet/component/range_address.h"

#include <algorithm>
#include <string>

#include "spreadsheet/automation/late_bound.h"
#include "spreadsheet/component/late_calls.h"

namespace {

// An address list this long may have been cut short by the spreadsheet.
constexpr size_t kLongestWholeAddress = 255;

bool AllDigits(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool AllLetters(std::string_view t) {
  return !t.empty() &&
         std::all_of(t.begin(), t.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

std::string_view WithoutDollar(std::string_view t) { return !t.empty() && t[0] == '$' ? t.substr(1) : t; }

// Every area of a list such as "$A$1:$B$2,$D$4", or false.
bool ParseAddressList(std::string_view text, std::vector<xlsx::CellRect>* out) {
  for (size_t from = 0;;) {
    size_t comma = text.find(',', from);
    xlsx::CellRect area;
    if (!ParseRangeAddress(text.substr(from, comma == std::string_view::npos ? comma : comma - from), &area))
      return false;
    out->push_back(area);
    if (comma == std::string_view::npos) return true;
    from = comma + 1;
  }
}

}  // namespace

bool ParseRangeAddress(std::string_view t, xlsx::CellRect* area) {
  if (xlsx::ParseArea(t, area)) return true;
  // Whole rows or columns: their ends are read as cells of the first column
  // or row, so that one set of limits judges every form.
  size_t colon = t.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view first = WithoutDollar(t.substr(0, colon)), second = WithoutDollar(t.substr(colon + 1));
  xlsx::CellRect r;
  if (AllDigits(first) && AllDigits(second)) {
    if (!xlsx::ParseArea("A" + std::string(first) + ":A" + std::string(second), &r)) return false;
    r.col2 = xlsx::kMaxCol;
  } else if (AllLetters(first) && AllLetters(second)) {
    if (!xlsx::ParseArea(std::string(first) + "1:" + std::string(second) + "1", &r)) return false;
    r.row2 = xlsx::kMaxRow;
  } else {
    return false;
  }
  *area = r;
  return true;
}

bool RangeAreas(const ObjectRef& range, size_t most, std::vector<xlsx::CellRect>* out) {
  Variant address;
  if (range->Get("Address", {}, &address, nullptr) && address.kind == VariantKind::Text &&
      address.text.size() < kLongestWholeAddress) {
    std::vector<xlsx::CellRect> listed;
    if (ParseAddressList(address.text, &listed)) {
      out->insert(out->end(), listed.begin(), listed.end());
      return true;
    }
  }
  ObjectRef areas;
  Variant count;
  if (!GetObject(range, "Areas", {}, &areas, nullptr) || !areas->Get("Count", {}, &count, nullptr)) return false;
  int n = ToInteger(count);
  if (n < 1 || out->size() + static_cast<size_t>(n) > most) return false;
  for (int i = 1; i <= n; ++i) {
    ObjectRef area;
    Variant one;
    xlsx::CellRect a;
    if (!GetObject(areas, "Item", {Variant::MakeInteger(i)}, &area, nullptr) ||
        !area->Get("Address", {}, &one, nullptr) || one.kind != VariantKind::Text || !ParseRangeAddress(one.text, &a))
      return false;
    out->push_back(a);
  }
  return true;
}
