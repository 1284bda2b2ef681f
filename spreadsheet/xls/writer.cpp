// Writing a Book back: the edited cell records, the shared-string table, the
// added cell formats, and every stream offset that moves.

#include <algorithm>
#include <map>
#include <set>

#include "spreadsheet/core/serial_date.h"
#include "spreadsheet/xls/bytes.h"
#include "spreadsheet/xls/fail.h"
#include "spreadsheet/xls/shared_formula.h"
#include "spreadsheet/xls/workbook.h"

namespace xls {

namespace {

using engine::CellValue;
using engine::ValueKind;

std::string Head(int row, int col, uint32_t xf) {
  std::string d;
  Add16(&d, static_cast<uint32_t>(row - 1));
  Add16(&d, static_cast<uint32_t>(col - 1));
  Add16(&d, xf);
  return d;
}

// The old stream position of a record start moved to the new stream.
class OffsetMap {
 public:
  OffsetMap(const std::vector<Record>& recs, const std::vector<uint32_t>& newpos, uint32_t old_end)
      : recs_(recs), newpos_(newpos), old_end_(old_end) {}
  uint32_t operator()(uint32_t old) const {
    auto it = std::upper_bound(recs_.begin(), recs_.end(), old,
                               [](uint32_t p, const Record& r) { return p < r.pos; });
    if (it == recs_.begin()) return old;
    size_t k = static_cast<size_t>(it - recs_.begin()) - 1;
    if (old >= recs_[k].end()) {
      // Past the last record: the trailing bytes move with the end.
      return newpos_.back() + (old - old_end_);
    }
    return newpos_[k] + (old - recs_[k].pos);
  }

 private:
  const std::vector<Record>& recs_;
  const std::vector<uint32_t>& newpos_;
  uint32_t old_end_;
};

}  // namespace

bool Book::PlanShared(std::map<uint32_t, std::string>* formulas, std::string* why) const {
  const unsigned char* base = reinterpret_cast<const unsigned char*>(stream_.data());
  for (size_t si = 0; si < sheets_.size(); ++si) {
    const SheetData& s = *sheets_[si];
    for (const SharedGroup& g : s.shared()) {
      auto a = edits_.find(Key(si, g.anchor_row, g.anchor_col));
      if (a == edits_.end() || !a->second.value_set) continue;
      const Record& shr = recs_[g.shrfmla];
      for (const XlsCell& c : s.cells()) {
        if (c.formula != Formula::Shared || c.anchor_row != g.anchor_row || c.anchor_col != g.anchor_col) continue;
        if (c.row == g.anchor_row && c.col == g.anchor_col) continue;
        auto e = edits_.find(Key(si, c.row, c.col));
        if (e != edits_.end() && e->second.value_set) continue;
        std::string f, reason;
        if (!MaterialiseShared(base + shr.data(), shr.size, c.row, c.col, &f, &reason))
          return Fail(why, "cell " + xlsx::CellName(g.anchor_row, g.anchor_col) + " of sheet \"" + s.name +
                               "\" holds the shared formula of " + xlsx::CellName(c.row, c.col) +
                               " and others, which cannot be written out: " + reason);
        (*formulas)[c.rec] = std::move(f);
      }
    }
  }
  return true;
}

std::string Book::RecordCell(uint32_t rec) const {
  const unsigned char* d = reinterpret_cast<const unsigned char*>(stream_.data()) + recs_[rec].data();
  std::string cell = recs_[rec].size >= 4 ? "cell " + xlsx::CellName(Get16(d) + 1, Get16(d + 2) + 1) : "a cell";
  for (const auto& s : sheets_)
    if (s->bof < rec && rec < s->eof) return cell + " of sheet \"" + s->name + "\"";
  return cell;
}

bool Book::Build(std::string* out, bool* changed, std::string* why) {
  *changed = false;
  if (edits_.empty()) return true;
  std::string stream;
  if (!BuildStream(&stream, why)) return false;
  if (stream == stream_) return true;
  if (!cf_.Rebuild(stream_entry_, stream, out, why)) return false;
  *changed = true;
  return true;
}

// Builds the new workbook stream of a Book, one step per job: the records
// of the edited cells, the cells of shared formulas whose owner changes,
// the shared-string table and the formats, the records laid out, and the
// offsets that point into the stream.
class StreamBuilder {
 public:
  explicit StreamBuilder(const Book& book)
      : b_(book),
        base_(reinterpret_cast<const unsigned char*>(book.stream_.data())),
        total_(book.labelsst_count_),
        sst_(book.sst_),
        formats_(book.formats_) {}
  bool Run(std::string* out, std::string* why);

 private:
  using Edited = std::vector<std::pair<const XlsCell*, const Book::Edit*>>;
  bool CellRecords(std::string* why);
  // Each edited cell's format after its alignment edits, by its place in the record.
  bool FormatsOf(const Edited& cells, std::map<uint16_t, uint32_t>* xf_of, std::string* why);
  // A MULRK or MULBLANK record with edited cells: split into runs of kept
  // cells around the new records of the written ones.
  void SplitMulRecord(uint32_t ri, const Edited& cells, const std::map<uint16_t, uint32_t>& xf_of);
  void SingleRecord(uint32_t ri, const Edited& cells, const std::map<uint16_t, uint32_t>& xf_of);
  // The new record of one cell whose value is written.
  void ValueRecord(int row, int col, uint32_t xf, const CellValue& v, std::string* rec);
  // Drops the records that go with record ri: its CONTINUE records (the rest
  // of a long LABEL), and for a formula its follow-up records.
  void DropFollowing(uint32_t ri);
  bool SharedCells(std::string* why);
  bool StringsAndFormats(std::string* why);
  bool LayOut(std::string* why);
  void PutExtSst();
  bool FixOffsets(std::string* why);
  bool FixDbCell(size_t i, const OffsetMap& map, std::string* why);

  const Book& b_;
  const unsigned char* base_;
  std::map<uint32_t, std::string> materialised_;  // FORMULA record -> shared formula written out
  std::map<uint32_t, std::string> replace_;       // record index -> new records
  std::set<uint32_t> drop_;
  // The header's count of references is not trusted: counted again.
  int64_t total_;
  SharedStrings sst_;
  Formats formats_;
  std::vector<std::string> new_xfs_, new_exts_;
  std::string xfcrc_;
  bool sst_changed_ = false;
  SharedStrings::Written written_;
  std::string* s_ = nullptr;  // the stream being built
  std::vector<uint32_t> newpos_;
  size_t sst_at_ = SIZE_MAX, ext_at_ = SIZE_MAX, ext_len_ = 0;
};

bool StreamBuilder::Run(std::string* out, std::string* why) {
  s_ = out;
  return b_.PlanShared(&materialised_, why) && CellRecords(why) && SharedCells(why) && StringsAndFormats(why) &&
         LayOut(why) && FixOffsets(why);
}

void StreamBuilder::ValueRecord(int row, int col, uint32_t xf, const CellValue& v, std::string* rec) {
  std::string d = Head(row, col, xf);
  switch (v.kind) {
    case ValueKind::Text:
      Add32(&d, sst_.Add(v.text));
      ++total_;
      AppendRecord(rec, rt::kLabelSst, d);
      return;
    case ValueKind::Number:
    case ValueKind::Date:
      AddDouble(&d, v.kind == ValueKind::Date ? engine::OleDateToSerial(v.number, b_.date1904_) : v.number);
      AppendRecord(rec, rt::kNumber, d);
      return;
    case ValueKind::Logical:
    case ValueKind::Error:
      d.push_back(static_cast<char>(v.kind == ValueKind::Logical ? (v.number != 0) : static_cast<int>(v.number) - 2000));
      d.push_back(static_cast<char>(v.kind == ValueKind::Error));
      AppendRecord(rec, rt::kBoolErr, d);
      return;
    case ValueKind::Blank: AppendRecord(rec, rt::kBlank, d); return;
  }
}

bool StreamBuilder::CellRecords(std::string* why) {
  // Edits grouped by the record that holds their cell.
  std::map<uint32_t, Edited> by_record;
  for (const auto& kv : b_.edits_) {
    const SheetData& s = *b_.sheets_[std::get<0>(kv.first)];
    const XlsCell* c = s.Find(std::get<1>(kv.first), std::get<2>(kv.first));
    if (!c) return Fail(why, "cell " + xlsx::CellName(std::get<1>(kv.first), std::get<2>(kv.first)) + " was lost");
    by_record[c->rec].push_back({c, &kv.second});
  }
  for (auto& kv : by_record) {
    std::map<uint16_t, uint32_t> xf_of;  // sub -> new format
    if (!FormatsOf(kv.second, &xf_of, why)) return false;
    const uint16_t type = b_.recs_[kv.first].type;
    if (type == rt::kMulRk || type == rt::kMulBlank) SplitMulRecord(kv.first, kv.second, xf_of);
    else SingleRecord(kv.first, kv.second, xf_of);
  }
  return true;
}

bool StreamBuilder::FormatsOf(const Edited& cells, std::map<uint16_t, uint32_t>* xf_of, std::string* why) {
  for (const auto& ce : cells) {
    uint32_t xf = ce.first->xf;
    if (ce.second->horizontal >= 0 || ce.second->shrink >= 0) {
      std::string reason;
      if (!formats_.Derive(xf, ce.second->horizontal, ce.second->shrink, &xf, &reason))
        return Fail(why, "cell " + xlsx::CellName(ce.first->row, ce.first->col) + ": " + reason);
    }
    (*xf_of)[ce.first->sub] = xf;
  }
  return true;
}

void StreamBuilder::SplitMulRecord(uint32_t ri, const Edited& cells, const std::map<uint16_t, uint32_t>& xf_of) {
  const Record& r = b_.recs_[ri];
  const unsigned char* d = base_ + r.data();
  const bool rk = r.type == rt::kMulRk;
  const size_t each = rk ? 6 : 2;
  const size_t count = (r.size - 6) / each;
  const int row = Get16(d) + 1, col0 = Get16(d + 2) + 1;
  std::map<uint16_t, const Book::Edit*> edit_of;
  for (const auto& ce : cells) edit_of[ce.first->sub] = ce.second;
  std::string recs;
  size_t run_start = 0;
  std::string run;  // the unchanged cells waiting to be written, one entry each
  auto flush = [&](size_t end) {
    size_t n = end - run_start;
    if (n == 0) return;
    std::string data;
    Add16(&data, static_cast<uint32_t>(row - 1));
    Add16(&data, static_cast<uint32_t>(col0 - 1 + run_start));
    if (n == 1) {
      data += run;  // ixfe (and rk)
      AppendRecord(&recs, rk ? rt::kRk : rt::kBlank, data);
    } else {
      data += run;
      Add16(&data, static_cast<uint32_t>(col0 - 1 + end - 1));
      AppendRecord(&recs, rk ? rt::kMulRk : rt::kMulBlank, data);
    }
    run.clear();
  };
  for (size_t k = 0; k < count; ++k) {
    auto e = edit_of.find(static_cast<uint16_t>(k));
    uint32_t xf = Get16(d + 4 + each * k);
    auto nx = xf_of.find(static_cast<uint16_t>(k));
    if (nx != xf_of.end()) xf = nx->second;
    if (e != edit_of.end() && e->second->value_set) {
      flush(k);
      ValueRecord(row, col0 + static_cast<int>(k), xf, e->second->value, &recs);
      run_start = k + 1;
      continue;
    }
    std::string piece;
    Add16(&piece, xf);
    if (rk) piece.append(reinterpret_cast<const char*>(d + 6 + each * k), 4);
    run += piece;
  }
  flush(count);
  replace_[ri] = recs;
}

void StreamBuilder::SingleRecord(uint32_t ri, const Edited& cells, const std::map<uint16_t, uint32_t>& xf_of) {
  const Record& r = b_.recs_[ri];
  const XlsCell* c = cells.front().first;
  const Book::Edit* e = cells.front().second;
  const uint32_t xf = xf_of.at(c->sub);
  std::string rec;
  if (e->value_set) {
    ValueRecord(c->row, c->col, xf, e->value, &rec);
    if (r.type == rt::kLabelSst) --total_;
    DropFollowing(ri);
  } else {
    rec = b_.stream_.substr(r.pos, 4 + r.size);
    Put16(&rec, 8, xf);
  }
  replace_[ri] = rec;
}

void StreamBuilder::DropFollowing(uint32_t ri) {
  const std::vector<Record>& recs = b_.recs_;
  size_t j = ri + 1;
  while (j < recs.size() && recs[j].type == rt::kContinue) drop_.insert(static_cast<uint32_t>(j++));
  if (recs[ri].type != rt::kFormula) return;
  for (; j < recs.size(); ++j) {
    const uint16_t t = recs[j].type;
    if (t != rt::kShrFmla && t != rt::kArray && t != rt::kTable && t != rt::kString && t != rt::kContinue) break;
    drop_.insert(static_cast<uint32_t>(j));
  }
}

// Cells of a shared formula whose owner is replaced keep their formula,
// written out in full; their cached values stay.
bool StreamBuilder::SharedCells(std::string* why) {
  for (auto& m : materialised_) {
    const Record& r = b_.recs_[m.first];
    std::string data = replace_.count(m.first) ? replace_[m.first].substr(4) : b_.stream_.substr(r.data(), r.size);
    data.resize(20);
    Put16(&data, 14, Get16(data, 14) & ~0x0008u);
    data += m.second;
    if (data.size() > kMaxRecordData) return Fail(why, "a shared formula is too long to write out");
    std::string rec;
    AppendRecord(&rec, rt::kFormula, data);
    replace_[m.first] = rec;
  }
  return true;
}

// The shared-string table and the formats as they will be saved.
bool StreamBuilder::StringsAndFormats(std::string* why) {
  new_xfs_ = formats_.NewXfs();
  new_exts_ = formats_.NewXfExts();
  xfcrc_ = formats_.XfCrc();
  sst_changed_ = sst_.size() != b_.sst_.size() || total_ != static_cast<int64_t>(b_.labelsst_count_);
  if (sst_.size() > b_.sst_.size()) {
    // New strings take the indexes after the table's last; a kept cell
    // pointing at one of them already (past the strings the table holds)
    // would show the new text.
    for (size_t i = 0; i < b_.recs_.size(); ++i) {
      const Record& r = b_.recs_[i];
      if (r.type != rt::kLabelSst || r.size < 10 || replace_.count(static_cast<uint32_t>(i))) continue;
      const uint32_t index = Get32(base_ + r.data() + 6);
      if (index >= b_.sst_.size() && index < sst_.size())
        return Fail(why, "a damaged workbook: " + b_.RecordCell(static_cast<uint32_t>(i)) +
                             " points past the shared-string table, where a new text would go");
    }
  }
  if (sst_changed_) written_ = sst_.Write(static_cast<uint32_t>(std::max<int64_t>(total_, 0)));
  return true;
}

void StreamBuilder::PutExtSst() {
  ext_at_ = s_->size();
  std::string e = SharedStrings::ExtSst(written_, 0);
  ext_len_ = e.size();
  *s_ += e;
}

// Every record in order: kept as it was, replaced, dropped, or the new
// string table and formats in their places.
bool StreamBuilder::LayOut(std::string* why) {
  const std::vector<Record>& recs = b_.recs_;
  const std::string& stream = b_.stream_;
  std::string& s = *s_;
  s.clear();
  s.reserve(stream.size() + 4096);
  newpos_.assign(recs.size() + 1, 0);
  for (size_t i = 0; i < recs.size(); ++i) {
    if (sst_changed_ && i == b_.globals_eof_ && b_.sst_rec_ == SIZE_MAX) {
      sst_at_ = s.size();
      s += written_.records;
      PutExtSst();
    }
    newpos_[i] = static_cast<uint32_t>(s.size());
    const Record& r = recs[i];
    if (sst_changed_ && i == b_.sst_rec_) {
      sst_at_ = s.size();
      s += written_.records;
      if (b_.extsst_rec_ == SIZE_MAX) PutExtSst();
      for (size_t j = i + 1; j < recs.size() && recs[j].type == rt::kContinue; ++j) drop_.insert(static_cast<uint32_t>(j));
    } else if (sst_changed_ && i == b_.extsst_rec_) {
      PutExtSst();
      for (size_t j = i + 1; j < recs.size() && recs[j].type == rt::kContinue; ++j) drop_.insert(static_cast<uint32_t>(j));
    } else if (drop_.count(static_cast<uint32_t>(i))) {
      // gone with the cell it belonged to
    } else if (replace_.count(static_cast<uint32_t>(i))) {
      s += replace_[static_cast<uint32_t>(i)];
    } else if (i == b_.xfcrc_rec_ && !xfcrc_.empty()) {
      AppendRecord(&s, rt::kXfCrc, xfcrc_);
    } else {
      s.append(stream, r.pos, 4 + r.size);
    }
    if (i == b_.last_xf_rec_)
      for (const std::string& x : new_xfs_) AppendRecord(&s, rt::kXf, x);
    if (i == b_.last_xfext_rec_)
      for (const std::string& x : new_exts_) AppendRecord(&s, rt::kXfExt, x);
  }
  newpos_[recs.size()] = static_cast<uint32_t>(s.size());
  s.append(stream, b_.tail_, std::string::npos);
  if (!new_exts_.empty() && b_.last_xfext_rec_ == SIZE_MAX) return Fail(why, "cell format extensions out of place");
  if (s.size() > 0xFFFFFFF0u) return Fail(why, "the workbook stream would grow too large");
  if (ext_at_ != SIZE_MAX) s.replace(ext_at_, ext_len_, SharedStrings::ExtSst(written_, static_cast<uint32_t>(sst_at_)));
  return true;
}

// Offsets that point into the stream.
bool StreamBuilder::FixOffsets(std::string* why) {
  OffsetMap map(b_.recs_, newpos_, static_cast<uint32_t>(b_.tail_));
  std::string& s = *s_;
  for (size_t i = 0; i < b_.recs_.size(); ++i) {
    const Record& r = b_.recs_[i];
    const unsigned char* d = base_ + r.data();
    const size_t at = newpos_[i] + 4;
    if (drop_.count(static_cast<uint32_t>(i)) || replace_.count(static_cast<uint32_t>(i))) continue;
    if (r.type == rt::kBoundSheet && r.size >= 4) {
      Put32(&s, at, map(Get32(d)));
    } else if (r.type == rt::kIndex && r.size >= 16) {
      if (Get32(d + 12)) Put32(&s, at + 12, map(Get32(d + 12)));
      for (size_t k = 16; k + 4 <= r.size; k += 4) Put32(&s, at + k, map(Get32(d + k)));
    } else if (r.type == rt::kDbCell && r.size >= 4) {
      if (!FixDbCell(i, map, why)) return false;
    }
  }
  return true;
}

bool StreamBuilder::FixDbCell(size_t i, const OffsetMap& map, std::string* why) {
  const Record& r = b_.recs_[i];
  const unsigned char* d = base_ + r.data();
  const size_t at = newpos_[i] + 4;
  std::string& s = *s_;
  const uint32_t back = Get32(d);
  if (back > r.pos) return true;  // points before the stream: leave it as it was
  const uint32_t old_row = r.pos - back;
  const uint32_t new_row = map(old_row);
  Put32(&s, at, newpos_[i] - new_row);
  // Each row's first cell, relative to the one before (the first: to the
  // end of the block's first ROW record).
  uint32_t old_base = old_row + 20, new_base = new_row + 20;
  for (size_t k = 4; k + 2 <= r.size; k += 2) {
    uint32_t old_target = old_base + Get16(d + k);
    uint32_t new_target = map(old_target);
    if (new_target < new_base || new_target - new_base > 0xFFFF)
      return Fail(why, "a row block of the workbook grew past what its index can point to");
    Put16(&s, at + k, new_target - new_base);
    old_base = old_target;
    new_base = new_target;
  }
  return true;
}

bool Book::BuildStream(std::string* out, std::string* why) {
  StreamBuilder builder(*this);
  return builder.Run(out, why);
}

}  // namespace xls
