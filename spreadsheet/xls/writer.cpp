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

bool Book::BuildStream(std::string* out, std::string* why) {
  std::map<uint32_t, std::string> materialised;
  if (!PlanShared(&materialised, why)) return false;
  const unsigned char* base = reinterpret_cast<const unsigned char*>(stream_.data());
  std::map<uint32_t, std::string> replace;  // record index -> new records
  std::set<uint32_t> drop;
  // The header's count of references is not trusted: counted again.
  int64_t total = labelsst_count_;
  SharedStrings sst = sst_;
  Formats formats = formats_;

  // The new record of one cell whose value is written.
  auto value_record = [&](int row, int col, uint32_t xf, const CellValue& v, std::string* rec) {
    std::string d = Head(row, col, xf);
    switch (v.kind) {
      case ValueKind::Text:
        Add32(&d, sst.Add(v.text));
        ++total;
        AppendRecord(rec, rt::kLabelSst, d);
        return;
      case ValueKind::Number:
      case ValueKind::Date:
        AddDouble(&d, v.kind == ValueKind::Date ? engine::OleDateToSerial(v.number, date1904_) : v.number);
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
  };

  // Edits grouped by the record that holds their cell.
  std::map<uint32_t, std::vector<std::pair<const XlsCell*, const Edit*>>> by_record;
  for (const auto& kv : edits_) {
    const SheetData& s = *sheets_[std::get<0>(kv.first)];
    const XlsCell* c = s.Find(std::get<1>(kv.first), std::get<2>(kv.first));
    if (!c) return Fail(why, "cell " + xlsx::CellName(std::get<1>(kv.first), std::get<2>(kv.first)) + " was lost");
    by_record[c->rec].push_back({c, &kv.second});
  }
  for (auto& kv : by_record) {
    const uint32_t ri = kv.first;
    const Record& r = recs_[ri];
    const unsigned char* d = base + r.data();
    // Each cell's format after its alignment edits.
    std::map<uint16_t, uint32_t> xf_of;  // sub -> new format
    for (const auto& ce : kv.second) {
      uint32_t xf = ce.first->xf;
      if (ce.second->horizontal >= 0 || ce.second->shrink >= 0) {
        std::string reason;
        if (!formats.Derive(xf, ce.second->horizontal, ce.second->shrink, &xf, &reason))
          return Fail(why, "cell " + xlsx::CellName(ce.first->row, ce.first->col) + ": " + reason);
      }
      xf_of[ce.first->sub] = xf;
    }
    if (r.type == rt::kMulRk || r.type == rt::kMulBlank) {
      const bool rk = r.type == rt::kMulRk;
      const size_t each = rk ? 6 : 2;
      const size_t count = (r.size - 6) / each;
      const int row = Get16(d) + 1, col0 = Get16(d + 2) + 1;
      std::map<uint16_t, const Edit*> edit_of;
      for (const auto& ce : kv.second) edit_of[ce.first->sub] = ce.second;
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
          value_record(row, col0 + static_cast<int>(k), xf, e->second->value, &recs);
          run_start = k + 1;
          continue;
        }
        std::string piece;
        Add16(&piece, xf);
        if (rk) piece.append(reinterpret_cast<const char*>(d + 6 + each * k), 4);
        run += piece;
      }
      flush(count);
      replace[ri] = recs;
      continue;
    }
    const XlsCell* c = kv.second.front().first;
    const Edit* e = kv.second.front().second;
    const uint32_t xf = xf_of[c->sub];
    std::string rec;
    if (e->value_set) {
      value_record(c->row, c->col, xf, e->value, &rec);
      if (r.type == rt::kLabelSst) --total;
      // The record's own CONTINUE records (the rest of a long LABEL) go
      // with it, and so do a formula's follow-up records with theirs.
      size_t j = ri + 1;
      while (j < recs_.size() && recs_[j].type == rt::kContinue) drop.insert(static_cast<uint32_t>(j++));
      if (r.type == rt::kFormula) {
        for (; j < recs_.size(); ++j) {
          const uint16_t t = recs_[j].type;
          if (t != rt::kShrFmla && t != rt::kArray && t != rt::kTable && t != rt::kString && t != rt::kContinue) break;
          drop.insert(static_cast<uint32_t>(j));
        }
      }
    } else {
      rec = stream_.substr(r.pos, 4 + r.size);
      Put16(&rec, 8, xf);
    }
    replace[ri] = rec;
  }

  // Cells of a shared formula whose owner is replaced keep their formula,
  // written out in full; their cached values stay.
  for (auto& m : materialised) {
    const Record& r = recs_[m.first];
    std::string data = replace.count(m.first) ? replace[m.first].substr(4) : stream_.substr(r.data(), r.size);
    data.resize(20);
    Put16(&data, 14, Get16(data, 14) & ~0x0008u);
    data += m.second;
    if (data.size() > kMaxRecordData) return Fail(why, "a shared formula is too long to write out");
    std::string rec;
    AppendRecord(&rec, rt::kFormula, data);
    replace[m.first] = rec;
  }

  // The shared-string table and the formats as they will be saved.
  const std::vector<std::string> new_xfs = formats.NewXfs();
  const std::vector<std::string> new_exts = formats.NewXfExts();
  std::string xfcrc = formats.XfCrc();
  const bool sst_changed = sst.size() != sst_.size() || total != static_cast<int64_t>(labelsst_count_);
  if (sst.size() > sst_.size()) {
    // New strings take the indexes after the table's last; a kept cell
    // pointing at one of them already (past the strings the table holds)
    // would show the new text.
    for (size_t i = 0; i < recs_.size(); ++i) {
      const Record& r = recs_[i];
      if (r.type != rt::kLabelSst || r.size < 10 || replace.count(static_cast<uint32_t>(i))) continue;
      const uint32_t index = Get32(base + r.data() + 6);
      if (index >= sst_.size() && index < sst.size())
        return Fail(why, "a damaged workbook: " + RecordCell(static_cast<uint32_t>(i)) +
                             " points past the shared-string table, where a new text would go");
    }
  }
  SharedStrings::Written written;
  if (sst_changed) written = sst.Write(static_cast<uint32_t>(std::max<int64_t>(total, 0)));

  std::string& s = *out;
  s.clear();
  s.reserve(stream_.size() + 4096);
  std::vector<uint32_t> newpos(recs_.size() + 1, 0);
  size_t sst_at = SIZE_MAX, ext_at = SIZE_MAX, ext_len = 0;
  auto put_extsst = [&]() {
    ext_at = s.size();
    std::string e = SharedStrings::ExtSst(written, 0);
    ext_len = e.size();
    s += e;
  };
  for (size_t i = 0; i < recs_.size(); ++i) {
    if (sst_changed && i == globals_eof_ && sst_rec_ == SIZE_MAX) {
      sst_at = s.size();
      s += written.records;
      put_extsst();
    }
    newpos[i] = static_cast<uint32_t>(s.size());
    const Record& r = recs_[i];
    if (sst_changed && i == sst_rec_) {
      sst_at = s.size();
      s += written.records;
      if (extsst_rec_ == SIZE_MAX) put_extsst();
      for (size_t j = i + 1; j < recs_.size() && recs_[j].type == rt::kContinue; ++j) drop.insert(static_cast<uint32_t>(j));
    } else if (sst_changed && i == extsst_rec_) {
      put_extsst();
      for (size_t j = i + 1; j < recs_.size() && recs_[j].type == rt::kContinue; ++j) drop.insert(static_cast<uint32_t>(j));
    } else if (drop.count(static_cast<uint32_t>(i))) {
      // gone with the cell it belonged to
    } else if (replace.count(static_cast<uint32_t>(i))) {
      s += replace[static_cast<uint32_t>(i)];
    } else if (i == xfcrc_rec_ && !xfcrc.empty()) {
      AppendRecord(&s, rt::kXfCrc, xfcrc);
    } else {
      s.append(stream_, r.pos, 4 + r.size);
    }
    if (i == last_xf_rec_)
      for (const std::string& x : new_xfs) AppendRecord(&s, rt::kXf, x);
    if (i == last_xfext_rec_)
      for (const std::string& x : new_exts) AppendRecord(&s, rt::kXfExt, x);
  }
  newpos[recs_.size()] = static_cast<uint32_t>(s.size());
  s.append(stream_, tail_, std::string::npos);
  if (!new_exts.empty() && last_xfext_rec_ == SIZE_MAX) return Fail(why, "cell format extensions out of place");
  if (s.size() > 0xFFFFFFF0u) return Fail(why, "the workbook stream would grow too large");
  if (ext_at != SIZE_MAX) s.replace(ext_at, ext_len, SharedStrings::ExtSst(written, static_cast<uint32_t>(sst_at)));

  // Offsets that point into the stream.
  OffsetMap map(recs_, newpos, static_cast<uint32_t>(tail_));
  for (size_t i = 0; i < recs_.size(); ++i) {
    const Record& r = recs_[i];
    const unsigned char* d = base + r.data();
    const size_t at = newpos[i] + 4;
    if (drop.count(static_cast<uint32_t>(i)) || replace.count(static_cast<uint32_t>(i))) continue;
    if (r.type == rt::kBoundSheet && r.size >= 4) {
      Put32(&s, at, map(Get32(d)));
    } else if (r.type == rt::kIndex && r.size >= 16) {
      if (Get32(d + 12)) Put32(&s, at + 12, map(Get32(d + 12)));
      for (size_t k = 16; k + 4 <= r.size; k += 4) Put32(&s, at + k, map(Get32(d + k)));
    } else if (r.type == rt::kDbCell && r.size >= 4) {
      const uint32_t back = Get32(d);
      if (back > r.pos) continue;  // points before the stream: leave it as it was
      const uint32_t old_row = r.pos - back;
      const uint32_t new_row = map(old_row);
      Put32(&s, at, newpos[i] - new_row);
      // Each row's first cell, relative to the one before (the first: to
      // the end of the block's first ROW record).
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
    }
  }
  return true;
}

}  // namespace xls
