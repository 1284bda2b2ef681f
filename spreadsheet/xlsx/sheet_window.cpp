// When a sheet's cells are read: on first use, not when the workbook opens;
// one sheet of a workbook held at a time; a sheet too large to hold read in
// windows of whole rows, and written back the same way.

#include <cstdlib>

#include "spreadsheet/xlsx/codec.h"
#include "spreadsheet/xlsx/doc_internal.h"
#include "spreadsheet/xlsx/sheet_state.h"
#include "spreadsheet/xlsx/sheet_stream.h"
#include "spreadsheet/xlsx/workbook_doc.h"

namespace xlsx {

using namespace internal;

namespace {

// CELLSWEEP_SHEET_WINDOW (bytes) makes every sheet past that size go through
// windows of that size: tests use it to take the windowed path on small files.
size_t WindowSetting(size_t fallback) {
  const char* v = std::getenv("CELLSWEEP_SHEET_WINDOW");
  if (!v || !*v) return fallback;
  char* end = nullptr;
  unsigned long long n = std::strtoull(v, &end, 10);
  return end && *end == '\0' && n > 0 ? static_cast<size_t>(n) : fallback;
}

// How much of a window LoadWindow carries on for a caller's range, in windows.
constexpr size_t kMostCarriedWindows = 4;

template <typename T>
void Release(T* v) {
  T().swap(*v);
}

}  // namespace

// What the first pass learnt of the whole sheet (its used area, its array
// formulas): indexing a window overwrites it, and this puts it back.
class SheetDoc::WholeSheetFacts {
 public:
  explicit WholeSheetFacts(SheetDoc* s)
      : s_(s), saved_used(s->st_->used_), saved_any(s->st_->has_cells_), saved_arrays(std::move(s->st_->arrays_)) {}
  void Restore() {
    s_->st_->used_ = saved_used;
    s_->st_->has_cells_ = saved_any;
    s_->st_->arrays_ = std::move(saved_arrays);
  }

 private:
  SheetDoc* s_;
  CellRect saved_used;
  bool saved_any;
  std::vector<CellRect> saved_arrays;
};

// A sheet up to 16 MB of XML (about 400,000 cells) is held whole; a larger one
// is read in windows of about 4 MB. Either way a worker holds a few tens of
// megabytes, whatever the sheet's size.
size_t SheetDoc::whole_bytes = WindowSetting(16u << 20);
size_t SheetDoc::window_bytes = WindowSetting(4u << 20);

SheetDoc::SheetDoc(WorkbookDoc* book, std::string name, Kind kind, std::string part)
    : book_(book), name_(std::move(name)), kind_(kind), part_(std::move(part)), st_(std::make_unique<State>()) {}
SheetDoc::~SheetDoc() = default;
SheetDoc::SheetDoc(SheetDoc&&) noexcept = default;
SheetDoc& SheetDoc::operator=(SheetDoc&&) noexcept = default;

bool SheetDoc::failed(std::string* why) const {
  if (st_->mode_ != Mode::Failed) return false;
  if (why) *why = st_->error_;
  return true;
}

bool SheetDoc::streamed() const { return st_->mode_ == Mode::Streamed; }

bool SheetDoc::Fail(const std::string& why) {
  st_->error_ = why;
  st_->mode_ = Mode::Failed;
  st_->loaded_ = false;
  st_->stream_.reset();
  return false;
}

bool SheetDoc::Touch() const { return const_cast<SheetDoc*>(this)->DoTouch(); }
bool SheetDoc::Cover(int row, int keep_from, int keep_to) const {
  return const_cast<SheetDoc*>(this)->DoCover(row, keep_from, keep_to);
}

bool SheetDoc::DoTouch() {
  if (st_->mode_ == Mode::Failed) return false;
  if (st_->mode_ != Mode::Unread) return true;
  if (kind_ != Kind::Worksheet) {
    // Chart and other sheets hold no cells.
    st_->mode_ = Mode::Whole;
    st_->loaded_ = st_->pinned_ = true;
    st_->win_lo_ = 1;
    st_->win_hi_ = kMaxRow;
    return true;
  }
  int i = book_->zip_.Find(part_);
  if (i < 0) return Fail(MissingPart(part_));
  std::string why;
  bool whole = book_->zip_.entries()[static_cast<size_t>(i)].size <= whole_bytes;
  if (!whole) {
    // A larger sheet is read in windows, unless it holds no rows, or its
    // rows are out of order: only the whole sheet then shows each row's
    // cells together.
    if (!Prescan(&whole, &why)) return Fail(why);
    whole = whole || !st_->ordered_;
  }
  if (whole && !ReadWhole(&why)) return Fail(why);
  st_->mode_ = whole ? Mode::Whole : Mode::Streamed;
  return true;
}

bool SheetDoc::DoCover(int row, int keep_from, int keep_to) {
  if (!DoTouch()) return false;
  if (st_->loaded_ && row >= st_->win_lo_ && row <= st_->win_hi_) return true;
  std::string why;
  if (st_->mode_ == Mode::Whole ? !ReadWhole(&why) : !LoadWindow(row, keep_from, keep_to, &why)) return Fail(why);
  return true;
}

bool SheetDoc::ReadWhole(std::string* why) {
  std::string xml;
  if (!book_->ReadPart(part_, &xml, why) || !Parse(std::move(xml), 0, why)) return false;
  st_->loaded_ = true;
  st_->win_lo_ = 1;
  st_->win_hi_ = kMaxRow;
  book_->Holding(this);
  return TakeKeptEdits(why);
}

bool SheetDoc::StartStream(std::string* why, bool* no_rows) {
  int i = book_->zip_.Find(part_);
  if (i < 0) {
    *why = MissingPart(part_);
    return false;
  }
  st_->stream_ = std::make_unique<SheetStream>(book_->zip_.entries()[static_cast<size_t>(i)], book_->zip_.Raw(i));
  bool empty = false;
  st_->head_.clear();
  if (!st_->stream_->Head(&st_->head_, &empty, why)) return false;
  if (empty) {
    // The cells' element closes itself: there are no rows to window.
    st_->stream_.reset();
    if (no_rows) {
      *no_rows = true;
      return true;
    }
    *why = Damaged(part_, "its cells are gone from where they were");
    return false;
  }
  // What closes a window: the end tags of the cells and of the root.
  XmlScanner x(st_->head_);
  std::string root;
  if (x.Next() == XmlEvent::Start) root = std::string(x.name());
  size_t lt = st_->head_.rfind('<');
  XmlScanner y(std::string_view(st_->head_).substr(lt));
  std::string data = y.Next() == XmlEvent::Start ? std::string(y.name()) : "sheetData";
  st_->close_ = "</" + data + "></" + root + ">";
  st_->stream_row_ = 0;
  st_->stream_end_ = false;
  st_->next_batch_ = 0;
  return true;
}

bool SheetDoc::NextRows(std::string* rows, int* first, int* last, bool* end, std::string* why) {
  if (!st_->batches_known_) return st_->stream_->Rows(window_bytes, rows, first, last, end, why);
  if (st_->next_batch_ >= st_->batches_.size()) {
    *why = Damaged(part_, "the cells end where they did not before");
    return false;
  }
  const Batch& b = st_->batches_[st_->next_batch_++];
  if (!st_->stream_->Take(b.bytes, rows, why)) return false;
  *first = b.first;
  *last = b.last;
  *end = b.end;
  return true;
}

bool SheetDoc::Prescan(bool* whole, std::string* why) {
  if (!StartStream(why, whole)) return false;
  if (*whole) return true;
  bool any = false, ordered = true;
  CellRect used;
  std::vector<CellRect> arrays;
  st_->batches_.clear();
  // Room for as many rows as a sheet can have, set aside at once: memory is
  // taken only as it is written, and the vector is never moved while the
  // windows come and go about it.
  st_->row_starts_.clear();
  st_->row_starts_.reserve(static_cast<size_t>(kMaxRow));
  st_->batches_known_ = false;
  for (;;) {
    std::string rows;
    int first = 0, last = st_->stream_row_;
    bool end = false;
    size_t starts_begin = st_->row_starts_.size();
    if (!st_->stream_->Rows(window_bytes, &rows, &first, &last, &end, why, &st_->row_starts_)) return false;
    st_->batches_.push_back(Batch{rows.size(), first, last, end, starts_begin, st_->row_starts_.size()});
    std::string xml = st_->head_ + rows;
    rows.clear();
    if (end) {
      // The last window ends as the part does, which checks the rest of it.
      for (bool tail_end = false; !tail_end;)
        if (!st_->stream_->Tail(window_bytes, &xml, &tail_end, why)) return false;
    } else {
      xml += st_->close_;
    }
    if (!Parse(std::move(xml), st_->stream_row_, why)) return false;
    ordered = ordered && st_->ordered_;
    arrays.insert(arrays.end(), st_->arrays_.begin(), st_->arrays_.end());
    if (st_->has_cells_) {
      if (!any) used = st_->used_;
      used.row1 = std::min(used.row1, st_->used_.row1);
      used.col1 = std::min(used.col1, st_->used_.col1);
      used.row2 = std::max(used.row2, st_->used_.row2);
      used.col2 = std::max(used.col2, st_->used_.col2);
      any = true;
    }
    st_->stream_row_ = last;
    if (end) break;
  }
  st_->has_cells_ = any;
  st_->used_ = any ? used : CellRect();
  st_->ordered_ = ordered;
  st_->arrays_ = std::move(arrays);
  st_->batches_known_ = true;
  st_->stream_.reset();
  DropIndex();
  return true;
}

bool SheetDoc::LoadWindow(int row, int keep_from, int keep_to, std::string* why) {
  // Moving on to the rows right after the window keeps some of the window's
  // rows too, so that a caller going over a band of rows that straddles
  // windows finds it held whole and the stream is not read again from the
  // start: the rows from the first of the caller's range, when the window
  // holds it and they are not too many; without a range, the rows read last.
  // Rows kept stay indexed; only the rows read on are indexed.
  size_t carry_at = std::string::npos;  // where the rows kept start in st_->xml_
  int carried_lo = 0;
  if (st_->loaded_ && st_->stream_ && !st_->stream_end_ && row > st_->win_hi_ && st_->win_hi_ == st_->stream_row_) {
    const size_t rows_end = st_->xml_.size() - st_->close_.size();
    if (keep_from <= 0) {
      carry_at = st_->last_window_at_;
      carried_lo = st_->last_window_lo_;
    } else if (keep_from >= st_->win_lo_) {
      auto it = std::lower_bound(st_->rows_.begin(), st_->rows_.end(), keep_from,
                                 [](const RowSpan& r, int v) { return r.row < v; });
      // A range past a few windows' worth (as the window's rows go) is not
      // going to be held whole: the window moves on alone.
      const size_t cap = kMostCarriedWindows * window_bytes;
      const double per_row = static_cast<double>(rows_end - st_->head_.size()) / (st_->win_hi_ - st_->win_lo_ + 1.0);
      const bool fits = keep_to < keep_from || (keep_to - keep_from + 1.0) * per_row <= static_cast<double>(cap);
      if (fits && it != st_->rows_.end() && rows_end - it->begin <= cap) {
        carry_at = it->begin;
        carried_lo = keep_from;
      }
    }
  } else if (!st_->stream_ || st_->stream_end_ || row <= st_->stream_row_) {
    if (!StartStream(why)) return false;
  }
  KeepEdits();
  st_->loaded_ = false;
  WholeSheetFacts facts(this);
  bool ok = false;
  for (;;) {
    std::string rows;
    int first = 0, last = st_->stream_row_;
    bool end = false;
    if (!NextRows(&rows, &first, &last, &end, why)) break;
    int lo = st_->stream_row_ + 1, hi = end ? kMaxRow : last;
    if (hi < row) {
      st_->stream_row_ = last;
      carry_at = std::string::npos;
      continue;
    }
    std::string xml;
    xml.reserve(st_->head_.size() + rows.size() + st_->close_.size());
    xml += st_->head_;
    xml += rows;
    xml += st_->close_;
    rows.clear();
    if (carry_at == std::string::npos) {
      st_->last_window_at_ = st_->head_.size();
      if (!Parse(std::move(xml), st_->stream_row_, why)) break;
      st_->win_lo_ = lo;
    } else {
      if (!ParseOn(carry_at, std::move(xml), why)) break;
      st_->win_lo_ = carried_lo;
    }
    st_->last_window_lo_ = lo;
    st_->win_hi_ = hi;
    st_->stream_row_ = last;
    st_->stream_end_ = end;
    st_->loaded_ = true;
    ok = true;
    break;
  }
  facts.Restore();
  if (!ok) return false;
  book_->Holding(this);
  return TakeKeptEdits(why);
}

bool SheetDoc::ParseOn(size_t carry_at, std::string xml, std::string* why) {
  // The rows kept, from carry_at on, with what indexes them.
  const size_t hs = st_->head_.size();
  const size_t rows_end = st_->xml_.size() - st_->close_.size();
  const size_t k0 = static_cast<size_t>(
      std::lower_bound(st_->rows_.begin(), st_->rows_.end(), carry_at,
                       [](const RowSpan& r, size_t at) { return r.begin < at; }) -
      st_->rows_.begin());
  const uint32_t c0 = k0 < st_->rows_.size() ? st_->rows_[k0].first_cell : static_cast<uint32_t>(st_->cells_.size());
  // (Moved, not copied: the window's own vectors hold them on.)
  std::vector<RowSpan> kept_rows;
  kept_rows.swap(st_->rows_);
  kept_rows.erase(kept_rows.begin(), kept_rows.begin() + static_cast<ptrdiff_t>(k0));
  std::vector<Cell> kept_cells;
  kept_cells.swap(st_->cells_);
  kept_cells.erase(kept_cells.begin(), kept_cells.begin() + c0);
  const uint8_t text = static_cast<uint8_t>(ValueKind::Text);
  // Texts are added in the order of their cells: those of the cells kept
  // are the last ones.
  uint32_t t0 = static_cast<uint32_t>(st_->texts_.size());
  for (const Cell& c : kept_cells)
    if (c.kind == text) {
      t0 = c.str;
      break;
    }
  std::vector<std::string> kept_texts;
  kept_texts.swap(st_->texts_);
  kept_texts.erase(kept_texts.begin(), kept_texts.begin() + t0);
  std::unordered_map<int32_t, std::string> kept_formulas;
  std::unordered_map<int32_t, uint32_t> kept_anchors;
  for (const auto& a : st_->shared_anchor_cell_) {
    if (a.second < c0) continue;
    kept_anchors[a.first] = a.second - c0;
    kept_formulas[a.first] = std::move(st_->shared_formulas_[a.first]);
  }
  std::string carried(st_->xml_, carry_at, rows_end - carry_at);
  for (RowSpan& r : kept_rows) {
    r.begin = static_cast<uint32_t>(r.begin - carry_at + hs);
    r.tag_end = static_cast<uint32_t>(r.tag_end - carry_at + hs);
    r.close = static_cast<uint32_t>(r.close - carry_at + hs);
    r.first_cell -= c0;
  }
  for (Cell& c : kept_cells) {
    c.begin = static_cast<uint32_t>(c.begin - carry_at + hs);
    c.end = static_cast<uint32_t>(c.end - carry_at + hs);
    if (c.kind == text) c.str -= t0;
  }
  // The rows read on, indexed as if they followed the head directly, then
  // placed after the rows kept.
  if (xml.size() + carried.size() >= 0xfffffff0u) {
    *why = "sheet " + part_ + " is too large";
    return false;
  }
  if (!Parse(std::move(xml), st_->stream_row_, why)) return false;
  const uint32_t shift = static_cast<uint32_t>(carried.size());
  const uint32_t cells_before = static_cast<uint32_t>(kept_cells.size());
  const uint32_t texts_before = static_cast<uint32_t>(kept_texts.size());
  for (RowSpan& r : st_->rows_) {
    r.begin += shift;
    r.tag_end += shift;
    r.close += shift;
    r.first_cell += cells_before;
  }
  for (Cell& c : st_->cells_) {
    c.begin += shift;
    c.end += shift;
    if (c.kind == text) c.str += texts_before;
  }
  for (auto& a : st_->shared_anchor_cell_) a.second += cells_before;
  // Anchors read later stand for their group, as in one reading.
  for (auto& f : kept_formulas) {
    if (st_->shared_anchor_cell_.count(f.first)) continue;
    st_->shared_formulas_[f.first] = std::move(f.second);
    st_->shared_anchor_cell_[f.first] = kept_anchors[f.first];
  }
  kept_rows.insert(kept_rows.end(), st_->rows_.begin(), st_->rows_.end());
  st_->rows_.swap(kept_rows);
  kept_cells.insert(kept_cells.end(), st_->cells_.begin(), st_->cells_.end());
  st_->cells_.swap(kept_cells);
  kept_texts.insert(kept_texts.end(), std::make_move_iterator(st_->texts_.begin()), std::make_move_iterator(st_->texts_.end()));
  st_->texts_.swap(kept_texts);
  st_->sheet_data_close_ += shift;
  st_->xml_.insert(hs, carried);
  st_->last_window_at_ = hs + carried.size();
  return true;
}

void SheetDoc::KeepEdits() {
  for (const auto& e : st_->edits_) {
    const Cell& c = st_->cells_[e.first];
    st_->kept_edits_[{c.row, c.col}] = KeptEdit{e.second, c.style, c.begin, c.end};
  }
  st_->edits_.clear();
}

bool SheetDoc::TakeKeptEdits(std::string* why) {
  auto it = st_->kept_edits_.lower_bound({st_->win_lo_, 0});
  while (it != st_->kept_edits_.end() && it->first.first <= st_->win_hi_) {
    int i = FindIndex(it->first.first, it->first.second);
    if (i < 0) {
      *why = "the cell " + CellName(it->first.first, it->first.second) + " of sheet " + name_ +
             " was edited but is not found again";
      return false;
    }
    st_->edits_[static_cast<uint32_t>(i)] = it->second.edit;
    it = st_->kept_edits_.erase(it);
  }
  return true;
}

void SheetDoc::DropIndex() {
  Release(&st_->xml_);
  Release(&st_->cells_);
  Release(&st_->rows_);
  Release(&st_->texts_);
  st_->shared_formulas_.clear();
  st_->shared_anchor_cell_.clear();
  st_->loaded_ = false;
}

void SheetDoc::Evict() {
  if (st_->pinned_ || !st_->loaded_) return;
  KeepEdits();
  DropIndex();
}

void SheetDoc::ForEachEdit(const std::function<void(const CellEdit&, uint32_t)>& fn) const {
  for (const auto& e : st_->edits_) fn(e.second, st_->cells_[e.first].style);
  for (const auto& e : st_->kept_edits_) fn(e.second.edit, e.second.style);
  for (const auto& e : st_->new_cells_) fn(e.second, 0);
}

bool SheetDoc::RenderRows(const Batch& batch, std::string* rows, bool* done, std::string* why) {
  // The rows edited, each with what follows it up to the next row, are
  // indexed on their own; their cells are then placed where they lie in the
  // batch, and the batch is rendered around them.
  *done = false;
  const uint32_t* st = st_->row_starts_.data() + batch.starts_begin;
  const size_t n = batch.starts_end - batch.starts_begin;
  if (n == 0) return false;
  // A row's number, from its start tag (every row of such a batch has one).
  bool bad = false;
  auto number = [&](size_t k) {
    XmlScanner x(std::string_view(*rows).substr(st[k]));
    std::string_view v;
    long long r = 0;
    if (x.Next() != XmlEvent::Start || !x.Attr("r", &v) || !ParseInt(v, &r)) bad = true;
    return r;
  };
  std::vector<size_t> picked;
  size_t from = 0;
  for (auto e = st_->kept_edits_.lower_bound({st_->win_lo_, 0}); e != st_->kept_edits_.end() && e->first.first <= st_->win_hi_;) {
    int r = e->first.first;
    size_t lo = from, hi = n;
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      if (number(mid) < r) lo = mid + 1;
      else hi = mid;
    }
    if (bad || lo == n || number(lo) != r || bad) return false;
    picked.push_back(lo);
    from = lo + 1;
    e = st_->kept_edits_.lower_bound({r + 1, 0});
  }
  if (picked.empty()) return false;
  struct Piece {
    size_t sub_at, full_at;
  };
  std::vector<Piece> pieces;
  std::string sub = st_->head_;
  for (size_t k : picked) {
    size_t b = st[k], e = k + 1 < n ? st[k + 1] : rows->size();
    if (b > e || e > rows->size()) return false;
    pieces.push_back(Piece{sub.size(), st_->head_.size() + b});
    sub.append(*rows, b, e - b);
  }
  sub += st_->close_;
  *done = true;
  if (!Parse(std::move(sub), static_cast<int>(number(picked[0])) - 1, why)) return false;
  size_t pi = 0;
  for (RowSpan& r : st_->rows_) {
    while (pi + 1 < pieces.size() && r.begin >= pieces[pi + 1].sub_at) ++pi;
    const uint32_t d = static_cast<uint32_t>(pieces[pi].full_at - pieces[pi].sub_at);
    r.begin += d;
    r.tag_end += d;
    r.close += d;
    for (uint32_t i = r.first_cell; i < r.first_cell + r.cell_count; ++i) {
      st_->cells_[i].begin += d;
      st_->cells_[i].end += d;
    }
  }
  st_->xml_.clear();
  st_->xml_.reserve(st_->head_.size() + rows->size() + st_->close_.size());
  st_->xml_ += st_->head_;
  st_->xml_ += *rows;
  st_->xml_ += st_->close_;
  std::string rendered;
  if (!TakeKeptEdits(why) || !Render(&rendered, why)) return false;
  KeepEdits();
  rows->assign(rendered, st_->head_.size(), rendered.size() - st_->head_.size() - st_->close_.size());
  return true;
}

bool SheetDoc::RenderStream(codec::DeflateStream* out, std::string* why) {
  // Windows are read again from the start, each rendered with its edits and
  // deflated; windows without edits go out as they were read.
  if (st_->mode_ == Mode::Failed) {
    *why = st_->error_;
    return false;
  }
  KeepEdits();
  st_->loaded_ = false;
  if (!StartStream(why)) return false;
  if (!out->Append(st_->head_)) {
    *why = "cannot save: the compressor failed";
    return false;
  }
  WholeSheetFacts facts(this);
  bool ok = true;
  for (;;) {
    std::string rows;
    int first = 0, last = st_->stream_row_;
    bool end = false;
    if (!NextRows(&rows, &first, &last, &end, why)) {
      ok = false;
      break;
    }
    int lo = st_->stream_row_ + 1, hi = end ? kMaxRow : last;
    auto e = st_->kept_edits_.lower_bound({lo, 0});
    bool edited = e != st_->kept_edits_.end() && e->first.first <= hi;
    bool done = false;
    if (edited && st_->orphans_.empty() && st_->batches_known_ && st_->next_batch_ > 0) {
      st_->win_lo_ = lo;
      st_->win_hi_ = hi;
      if (!RenderRows(st_->batches_[st_->next_batch_ - 1], &rows, &done, why) && done) {
        ok = false;
        break;
      }
    }
    if (!done && (edited || !st_->orphans_.empty())) {
      std::string xml = st_->head_ + rows + st_->close_;
      std::string rendered;
      st_->win_lo_ = lo;
      st_->win_hi_ = hi;
      if (!Parse(std::move(xml), st_->stream_row_, why) || !TakeKeptEdits(why) || !Render(&rendered, why)) {
        ok = false;
        break;
      }
      KeepEdits();
      rows.assign(rendered, st_->head_.size(), rendered.size() - st_->head_.size() - st_->close_.size());
    }
    if (!out->Append(rows)) {
      *why = "cannot save: the compressor failed";
      ok = false;
      break;
    }
    st_->stream_row_ = last;
    if (end) break;
  }
  for (bool tail_end = false; ok && !tail_end;) {
    std::string piece;
    if (!st_->stream_->Tail(window_bytes, &piece, &tail_end, why)) ok = false;
    else if (!out->Append(piece)) {
      *why = "cannot save: the compressor failed";
      ok = false;
    }
  }
  facts.Restore();
  st_->stream_.reset();
  DropIndex();
  if (ok && !out->Finish()) {
    *why = "cannot save: the compressor failed";
    return false;
  }
  return ok;
}

}  // namespace xlsx
