#pragma once
// A shared formula written out for one cell of its group, so the group's
// owner cell can be replaced while the other cells keep their formulas.

#include <string>

namespace xls {

// From the SHRFMLA record's data, the formula (cce, tokens, extra data) of
// the cell at row, col (1-based): each relative reference made plain. False
// with the reason for a token it does not know.
bool MaterialiseShared(const unsigned char* shrfmla, size_t size, int row, int col, std::string* formula,
                       std::string* why);

}  // namespace xls
