#include "spreadsheet/xls/workbook.h"

#include <algorithm>
#include <cstring>

#include "spreadsheet/core/alignment.h"
#include "spreadsheet/xls/bytes.h"
#include "spreadsheet/xls/fail.h"
#include "files/file_io.h"

namespace xls {

namespace {

using engine::CellValue;
using engine::ValueKind;

constexpr size_t kMaxFile = size_t{1} << 30;
const char kCompoundSignature[8] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};

std::string Where(const SheetData& s, int row, int col) {
  return "cell " + xlsx::CellName(row, col) + " of sheet \"" + s.name + "\"";
}

// The alc value of an alignment constant, -1 when unknown.
int Alc(int code) {
  switch (code) {
    case alignment::kGeneral: return 0;
    case alignment::kLeft: return 1;
    case alignment::kCenter: return 2;
    case alignment::kRight: return 3;
    case alignment::kFill: return 4;
    case alignment::kJustify: return 5;
    case alignment::kCenterAcrossSelection: return 6;
    case alignment::kDistributed: return 7;
    default: return -1;
  }
}

}  // namespace

bool IsCompoundFile(const std::string& head) {
  return head.size() >= 8 && std::memcmp(head.data(), kCompoundSignature, 8) == 0;
}

bool Book::Open(const std::string& path, std::string* why) {
  std::string bytes;
  if (!xlsx::ReadWholeFile(path, kMaxFile, &bytes, why)) return false;
  std::string name = path;
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  if (!OpenBytes(std::move(bytes), name, why)) return false;
  path_ = xlsx::AbsolutePath(path);
  return true;
}

bool Book::OpenBytes(std::string bytes, const std::string& name, std::string* why) {
  file_ = std::move(bytes);
  name_ = name;
  path_.clear();
  return Load(why);
}

// A sheet as the workbook globals list it.
struct Book::SheetBound {
  uint32_t rec, pos;
  uint8_t type;
  std::string name;
};

bool Book::Load(std::string* why) {
  reload_error_.clear();
  edits_.clear();
  sheets_.clear();
  sst_ = SharedStrings();
  labelsst_count_ = 0;
  formats_ = Formats();
  date1904_ = false;
  sst_rec_ = extsst_rec_ = last_xf_rec_ = last_xfext_rec_ = xfcrc_rec_ = SIZE_MAX;
  std::vector<SheetBound> bounds;
  return ReadStream(why) && ReadGlobals(&bounds, why) && IndexSheets(bounds, why);
}

// The workbook stream, split into records, of a BIFF8 workbook.
bool Book::ReadStream(std::string* why) {
  if (!cf_.Open(file_, why)) return false;
  stream_entry_ = cf_.FindRootStream("Workbook");
  if (stream_entry_ < 0) {
    if (cf_.FindRootStream("EncryptedPackage") >= 0)
      return Fail(why, "the workbook is encrypted (it has a password to open)");
    if (cf_.FindRootStream("Book") >= 0)
      return Fail(why, "a BIFF5/BIFF7 workbook (Excel 5.0/95): only BIFF8 (Excel 97-2003) workbooks are edited");
    return Fail(why, "a compound file with no workbook stream (not an Excel workbook)");
  }
  if (!cf_.ReadStream(stream_entry_, &stream_, why)) return false;
  if (!SplitRecords(stream_, &recs_, &tail_, why)) return false;
  const unsigned char* base = reinterpret_cast<const unsigned char*>(stream_.data());
  if (recs_.empty()) return Fail(why, "a damaged workbook: the workbook stream is empty");
  const uint16_t first = recs_[0].type;
  if (first == 0x0009 || first == 0x0209 || first == 0x0409)
    return Fail(why, std::string("a BIFF") + (first == 0x0009 ? "2" : first == 0x0209 ? "3" : "4") +
                         " workbook (Excel 2.x-4.0): only BIFF8 (Excel 97-2003) workbooks are edited");
  if (first != rt::kBof || recs_[0].size < 4) return Fail(why, "a damaged workbook: no BOF record at the start");
  const uint16_t version = Get16(base + recs_[0].data());
  if (version == 0x0500)
    return Fail(why, "a BIFF5/BIFF7 workbook (Excel 5.0/95): only BIFF8 (Excel 97-2003) workbooks are edited");
  if (version != 0x0600) return Fail(why, "an unknown BIFF version in the workbook stream");
  if (Get16(base + recs_[0].data() + 2) != 0x0005) return Fail(why, "a damaged workbook: no workbook globals");
  return true;
}

// The workbook globals: the sheets' places, the date system, the cell
// formats and the shared strings, with the records a save rewrites.
bool Book::ReadGlobals(std::vector<SheetBound>* bounds, std::string* why) {
  const unsigned char* base = reinterpret_cast<const unsigned char*>(stream_.data());
  bool closed = false;
  for (size_t i = 1; i < recs_.size() && !closed; ++i) {
    const Record& r = recs_[i];
    const unsigned char* d = base + r.data();
    switch (r.type) {
      case rt::kFilePass: return Fail(why, "the workbook is encrypted (it has a password to open)");
      case rt::kBof: return Fail(why, "a damaged workbook: the workbook globals have no end");
      case rt::kEof:
        globals_eof_ = i;
        closed = true;
        break;
      case rt::kBoundSheet:
        if (r.size >= 8) {
          SheetBound b{static_cast<uint32_t>(i), Get32(d), d[5], std::string()};
          size_t cch = d[6];
          bool high = (d[7] & 1) != 0;
          cch = std::min<size_t>(cch, (r.size - 8) / (high ? 2 : 1));
          b.name = Utf16ToUtf8(d + 8, cch, !high);
          bounds->push_back(std::move(b));
        }
        break;
      case rt::kDateMode:
        if (r.size >= 2) date1904_ = Get16(d) == 1;
        break;
      case rt::kFormat: formats_.OnFormat(d, r.size); break;
      case rt::kXf:
        formats_.OnXf(d, r.size);
        last_xf_rec_ = i;
        break;
      case rt::kXfExt:
        formats_.OnXfExt(d, r.size);
        last_xfext_rec_ = i;
        break;
      case rt::kXfCrc:
        formats_.OnXfCrc(d, r.size);
        xfcrc_rec_ = i;
        break;
      case rt::kSst:
        if (sst_rec_ != SIZE_MAX) return Fail(why, "a damaged workbook: two shared-string tables");
        sst_rec_ = i;
        if (!sst_.Parse(stream_, recs_, i, why)) return false;
        break;
      case rt::kExtSst: extsst_rec_ = i; break;
      default: break;
    }
  }
  if (!closed) return Fail(why, "a damaged workbook: the workbook globals have no end");
  for (const Record& r : recs_) labelsst_count_ += r.type == rt::kLabelSst;
  if (formats_.count() == 0) return Fail(why, "a damaged workbook: no cell formats");
  return true;
}

// Each sheet's substream, where the globals say it starts.
bool Book::IndexSheets(const std::vector<SheetBound>& bounds, std::string* why) {
  for (const SheetBound& b : bounds) {
    auto it = std::lower_bound(recs_.begin(), recs_.end(), b.pos,
                               [](const Record& r, uint32_t pos) { return r.pos < pos; });
    if (it == recs_.end() || it->pos != b.pos || it->type != rt::kBof || b.pos <= recs_[globals_eof_].pos)
      return Fail(why, "a damaged workbook: sheet \"" + b.name + "\" does not start where the workbook says");
    auto s = std::make_unique<SheetData>();
    s->name = b.name;
    s->kind = b.type == 0 ? SheetData::Kind::Worksheet : b.type == 2 ? SheetData::Kind::Chart : SheetData::Kind::Other;
    s->boundsheet = b.rec;
    s->bof = static_cast<uint32_t>(it - recs_.begin());
    if (!s->Parse(stream_, recs_, formats_, why)) return false;
    sheets_.push_back(std::move(s));
  }
  return true;
}

const SheetData& Book::sheet(size_t i) const {
  static const SheetData none;
  return i < sheets_.size() ? *sheets_[i] : none;
}

xlsx::CellRect Book::UsedRange(size_t sheet) const {
  if (sheet >= sheets_.size()) return xlsx::CellRect();
  return sheets_[sheet]->used();
}

CellValue Book::Value(size_t sheet, int row, int col) const {
  if (sheet >= sheets_.size()) return CellValue();
  auto e = edits_.find(Key(sheet, row, col));
  if (e != edits_.end() && e->second.value_set) return e->second.value;
  const XlsCell* c = sheets_[sheet]->Find(row, col);
  return c ? sheets_[sheet]->Value(*c, sst_, formats_, date1904_) : CellValue();
}

// Checks every cell of rect before any of them changes: an edit is made
// whole or not at all.
bool Book::Each(size_t sheet, const xlsx::CellRect& rect, std::string* why,
                bool (*check)(const SheetData&, const XlsCell*, int, int, std::string*)) {
  if (sheet >= sheets_.size()) return Fail(why, "no such sheet");
  const SheetData& s = *sheets_[sheet];
  if (s.kind != SheetData::Kind::Worksheet) return Fail(why, "sheet \"" + s.name + "\" holds no cells");
  if (rect.row1 < 1 || rect.col1 < 1 || rect.row2 > 65536 || rect.col2 > 256)
    return Fail(why, "the range " + xlsx::AreaName(rect) + " lies outside a .xls sheet (IV65536 at most)");
  if (rect.Rows() * rect.Cols() > 1000000) return Fail(why, "the range is too large to change at once");
  for (int r = rect.row1; r <= rect.row2; ++r)
    for (int c = rect.col1; c <= rect.col2; ++c)
      if (!check(s, s.Find(r, c), r, c, why)) return false;
  return true;
}

bool Book::SetValue(size_t sheet, const xlsx::CellRect& rect, const CellValue& v, std::string* why) {
  if (v.kind == ValueKind::Error && (v.number < 2000 || v.number > 2042))
    return Fail(why, "Value: an error value a .xls cell cannot hold");
  if (v.kind == ValueKind::Text) {
    size_t units = 0;
    Utf8ToUtf16(v.text, &units);
    if (units > 32767) return Fail(why, "Value: a text longer than 32,767 characters");
  }
  auto check = [](const SheetData& s, const XlsCell* c, int r, int col, std::string* why) {
    if (s.Guarded(r, col, why)) return false;
    if (c && c->formula == Formula::Table)
      return Fail(why, Where(s, r, col) + " is part of a data table");
    if (!c) return Fail(why, Where(s, r, col) + " holds nothing yet: new cells are not added to .xls workbooks");
    return true;
  };
  if (!Each(sheet, rect, why, check)) return false;
  for (int r = rect.row1; r <= rect.row2; ++r)
    for (int c = rect.col1; c <= rect.col2; ++c) {
      Edit& e = edits_[Key(sheet, r, c)];
      e.value_set = true;
      e.value = v;
    }
  return true;
}

bool Book::SetHorizontal(size_t sheet, const xlsx::CellRect& rect, int code, std::string* why) {
  const int alc = Alc(code);
  if (alc < 0) return Fail(why, "HorizontalAlignment: unknown alignment " + std::to_string(code));
  auto check = [](const SheetData& s, const XlsCell* c, int r, int col, std::string* why) {
    if (!c) return Fail(why, Where(s, r, col) + " holds nothing yet: new cells are not added to .xls workbooks");
    return true;
  };
  if (!Each(sheet, rect, why, check)) return false;
  for (int r = rect.row1; r <= rect.row2; ++r)
    for (int c = rect.col1; c <= rect.col2; ++c) edits_[Key(sheet, r, c)].horizontal = alc;
  return true;
}

bool Book::SetShrink(size_t sheet, const xlsx::CellRect& rect, bool on, std::string* why) {
  auto check = [](const SheetData& s, const XlsCell* c, int r, int col, std::string* why) {
    if (!c) return Fail(why, Where(s, r, col) + " holds nothing yet: new cells are not added to .xls workbooks");
    return true;
  };
  if (!Each(sheet, rect, why, check)) return false;
  for (int r = rect.row1; r <= rect.row2; ++r)
    for (int c = rect.col1; c <= rect.col2; ++c) edits_[Key(sheet, r, c)].shrink = on ? 1 : 0;
  return true;
}

bool Book::Save(std::string* why) {
  if (edits_.empty()) return true;
  if (path_.empty()) return Fail(why, "the workbook " + name_ + " has no file to save to");
  std::string bytes;
  bool changed = false;
  if (!Build(&bytes, &changed, why)) return false;
  if (!changed) {
    edits_.clear();  // edits that change nothing leave the file as it is
    return true;
  }
  if (!xlsx::SaveOverFile(path_, bytes, why)) return false;
  // The saved file is the new starting point. The save itself has
  // succeeded; a failure to read it back is reported by Refresh.
  file_ = std::move(bytes);
  std::string reason;
  if (!Load(&reason)) reload_error_ = "the saved workbook could not be read back: " + reason;
  return true;
}

bool Book::Refresh(std::string* why) const {
  if (reload_error_.empty()) return true;
  return Fail(why, reload_error_);
}

}  // namespace xls
