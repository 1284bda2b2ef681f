#include "spreadsheet/xls/shared_formula.h"

#include "spreadsheet/xls/bytes.h"
#include "spreadsheet/xls/fail.h"

namespace xls {

namespace {

// A row of a relative reference: an offset from the cell when fRwRel, as
// the application keeps it in shared formulas; rows wrap at 65,536.
void PlainRow(std::string* f, size_t at, int row, bool relative) {
  if (relative) Put16(f, at, static_cast<uint32_t>((row - 1 + static_cast<int16_t>(Get16(*f, at))) & 0xFFFF));
}

// A column field: 8 bits of column (an offset when fColRel), then the flags.
void PlainCol(std::string* f, size_t at, int col) {
  uint16_t v = Get16(*f, at);
  if (v & 0x4000) {
    int c = (col - 1 + static_cast<int8_t>(v & 0xFF)) & 0xFF;
    v = static_cast<uint16_t>((v & 0xC000) | c);
  }
  Put16(f, at, v);
}

}  // namespace

bool MaterialiseShared(const unsigned char* d, size_t size, int row, int col, std::string* out,
                       std::string* why) {
  if (size < 10) return Fail(why, "a shared formula record is cut short");
  std::string f(reinterpret_cast<const char*>(d + 8), size - 8);
  const size_t cce = Get16(f, 0);
  if (2 + cce > f.size()) return Fail(why, "a shared formula is cut short");
  const std::string unknown = "a shared formula holds a token that is not rewritten";
  for (size_t p = 2; p < 2 + cce;) {
    const uint8_t ptg = static_cast<uint8_t>(f[p]);
    size_t extra = 0;
    if (ptg < 0x20) {
      switch (ptg) {
        case 0x03: case 0x04: case 0x05: case 0x06: case 0x07: case 0x08: case 0x09: case 0x0A:
        case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x10: case 0x11: case 0x12:
        case 0x13: case 0x14: case 0x15: case 0x16: extra = 0; break;
        case 0x17: {  // a string constant
          if (p + 3 > f.size()) return Fail(why, unknown);
          size_t cch = static_cast<uint8_t>(f[p + 1]);
          extra = 2 + cch * ((f[p + 2] & 1) ? 2 : 1);
          break;
        }
        case 0x19: {  // attributes; a choose carries its jump table
          if (p + 4 > f.size()) return Fail(why, unknown);
          extra = 3;
          if (f[p + 1] & 0x04) extra += 2 * (static_cast<size_t>(Get16(f, p + 2)) + 1);
          break;
        }
        case 0x1C: case 0x1D: extra = 1; break;
        case 0x1E: extra = 2; break;
        case 0x1F: extra = 8; break;
        default: return Fail(why, unknown);
      }
    } else {
      switch (ptg & 0x1F) {
        case 0x00: extra = 7; break;   // array constant (values in the extra data)
        case 0x01: extra = 2; break;   // function
        case 0x02: extra = 3; break;   // function with a variable argument count
        case 0x03: extra = 4; break;   // name
        case 0x04: case 0x0A: case 0x0C: extra = 4; break;  // references
        case 0x05: case 0x0B: case 0x0D: extra = 8; break;  // areas
        case 0x06: case 0x07: case 0x08: extra = 6; break;  // memory areas
        case 0x09: extra = 2; break;
        case 0x19: extra = 6; break;   // external name
        case 0x1A: case 0x1C:          // 3-D references: relative ones are not rewritten
          if (p + 7 > f.size() || (Get16(f, p + 5) & 0xC000)) return Fail(why, unknown);
          extra = 6;
          break;
        case 0x1B: case 0x1D:
          if (p + 11 > f.size() || ((Get16(f, p + 7) | Get16(f, p + 9)) & 0xC000)) return Fail(why, unknown);
          extra = 10;
          break;
        default: return Fail(why, unknown);
      }
    }
    if (p + 1 + extra > 2 + cce) return Fail(why, "a shared formula is cut short");
    const uint8_t base = ptg & 0x1F;
    if (ptg >= 0x20 && base == 0x0C) {  // relative reference -> plain reference
      f[p] = static_cast<char>((ptg & 0x60) | 0x04);
      const bool row_rel = (Get16(f, p + 3) & 0x8000) != 0;
      PlainRow(&f, p + 1, row, row_rel);
      PlainCol(&f, p + 3, col);
    } else if (ptg >= 0x20 && base == 0x0D) {  // relative area -> plain area
      f[p] = static_cast<char>((ptg & 0x60) | 0x05);
      PlainRow(&f, p + 1, row, (Get16(f, p + 5) & 0x8000) != 0);
      PlainRow(&f, p + 3, row, (Get16(f, p + 7) & 0x8000) != 0);
      PlainCol(&f, p + 5, col);
      PlainCol(&f, p + 7, col);
    }
    p += 1 + extra;
  }
  *out = std::move(f);
  return true;
}

}  // namespace xls
