#pragma once
// The address of a range as the spreadsheet writes it (its Address
// property), read back into the areas it names.

#include <cstddef>
#include <string_view>
#include <vector>

#include "spreadsheet/automation/variant.h"
#include "spreadsheet/core/cell_ref.h"

// One area of an address: a cell or an area ("$B$2", "$B$2:$D$5"), or the
// whole rows ("$1:$3") or whole columns ("$A:$C") written for an area that
// spans the sheet's width or height. False when it is none of these.
bool ParseRangeAddress(std::string_view text, xlsx::CellRect* area);

// The areas of range appended to *out: from its address in one call when
// that comes back whole, else asked one by one (Areas), as long as *out then
// holds at most most areas. False when they cannot be had.
bool RangeAreas(const ObjectRef& range, size_t most, std::vector<xlsx::CellRect>* out);
