#include "spreadsheet/xlsx/sheet_stream.h"

#include <algorithm>
#include <cstring>

#include "spreadsheet/core/cell_ref.h"
#include "spreadsheet/xlsx/doc_internal.h"
#include "spreadsheet/xlsx/xml.h"

namespace xlsx {

namespace {
constexpr size_t kPiece = 1 << 20;

// Where needle first lies in [d, d + n), or npos.
size_t Search(const char* d, size_t n, const std::string& needle) {
#if defined(__GLIBC__)
  const void* f = memmem(d, n, needle.data(), needle.size());
  return f ? static_cast<size_t>(static_cast<const char*>(f) - d) : std::string::npos;
#else
  return std::string_view(d, n).find(needle);
#endif
}

bool IsNameChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
         u == '_' || u == '.' || u == ':';
}
}  // namespace

SheetStream::SheetStream(const ZipEntry& entry, const char* raw) : entry_(entry), raw_(raw) {
  if (entry_.method == 8) inflate_ = std::make_unique<codec::InflateStream>(raw_, entry_.compressed_size);
}

bool SheetStream::Broken(const std::string& what, std::string* why) {
  failed_ = true;
  *why = "the zip package is damaged (" + what + ")";
  return false;
}

bool SheetStream::Damaged(const std::string& what, std::string* why) {
  failed_ = true;
  *why = internal::Damaged(entry_.name, what);
  return false;
}

bool SheetStream::More(std::string* why) {
  if (failed_) return false;
  if (input_done_) return false;
  size_t before = buf_.size();
  if (inflate_) {
    if (!inflate_->Read(kPiece, &buf_)) return Broken(entry_.name + " does not inflate to its declared size", why);
    input_done_ = inflate_->done();
  } else {
    uint64_t n = std::min<uint64_t>(kPiece, entry_.size - stored_at_);
    buf_.append(raw_ + stored_at_, static_cast<size_t>(n));
    stored_at_ += n;
    input_done_ = stored_at_ == entry_.size;
  }
  crc_ = codec::Crc32(buf_.data() + before, buf_.size() - before, crc_);
  size_ += buf_.size() - before;
  // Said as a whole read of the entry says it.
  if (size_ > entry_.size || (input_done_ && size_ != entry_.size))
    return Broken(entry_.name + " does not inflate to its declared size", why);
  if (input_done_ && crc_ != entry_.crc) return Broken("checksum mismatch in " + entry_.name, why);
  return buf_.size() > before || input_done_;
}

void SheetStream::Compact() {
  buf_.erase(0, pos_);
  pos_ = 0;
}

bool SheetStream::Head(std::string* head, bool* no_rows, std::string* why) {
  for (;;) {
    XmlScanner x(std::string_view(buf_).substr(pos_));
    for (;;) {
      XmlEvent ev = x.Next();
      if (ev == XmlEvent::Start && x.depth() == 2 && x.local() == "sheetData") {
        head->assign(buf_, pos_, x.end());
        *no_rows = x.self_closing();
        pos_ += x.end();
        return true;
      }
      if (ev == XmlEvent::Eof || ev == XmlEvent::Error) {
        // Either the piece ends inside a tag, or the XML is at fault: more
        // of the part tells which.
        if (input_done_) {
          if (failed_) return false;
          return Damaged(ev == XmlEvent::Error ? x.error() : "the sheet has no sheet data", why);
        }
        break;
      }
    }
    if (!More(why) && failed_) return false;
  }
}

bool SheetStream::MoreInCells(std::string* why) {
  if (More(why)) return true;
  if (!failed_) Damaged("the XML ends inside the cells", why);
  return false;
}

bool SheetStream::FindOn(const char* what, size_t from, size_t* at, std::string* why) {
  for (;;) {
    size_t f = buf_.find(what, from);
    if (f != std::string::npos) {
      *at = f;
      return true;
    }
    if (!MoreInCells(why)) return false;
  }
}

bool SheetStream::SkipMarkup(size_t* p, bool* skipped, std::string* why) {
  size_t close;
  const size_t at = *p;
  char kind = buf_[at + 1];
  *skipped = true;
  if (kind == '!' && buf_.compare(at, 4, "<!--") == 0) {
    if (!FindOn("-->", at + 4, &close, why)) return false;
    *p = close + 3;
  } else if (kind == '!' && buf_.compare(at, 9, "<![CDATA[") == 0) {
    if (!FindOn("]]>", at + 9, &close, why)) return false;
    *p = close + 3;
  } else if (kind == '?') {
    if (!FindOn("?>", at + 2, &close, why)) return false;
    *p = close + 2;
  } else {
    *skipped = false;
  }
  return true;
}

bool SheetStream::TagEnd(size_t p, size_t* gt, std::string* why) {
  // The first '>' outside quotes.
  size_t q = p + 1;
  char quote = 0;
  for (;;) {
    if (q >= buf_.size()) {
      if (!MoreInCells(why)) return false;
      continue;
    }
    char c = buf_[q];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      *gt = q;
      return true;
    }
    ++q;
  }
}

bool SheetStream::RowNumber(const XmlScanner& x, int* first_row, int* last_row, std::string* why) {
  std::string_view v;
  long long n = *last_row + 1;
  if (x.Attr("r", &v) && !internal::ParseInt(v, &n)) return Damaged("bad row number", why);
  if (n < 1 || n > kMaxRow) return Damaged("bad row number", why);
  *last_row = static_cast<int>(n);
  if (*first_row == 0) *first_row = *last_row;
  return true;
}

bool SheetStream::Rows(size_t budget, std::string* rows, int* first_row, int* last_row, bool* end,
                       std::string* why, std::vector<uint32_t>* starts) {
  *end = false;
  *first_row = 0;
  bool plain = starts != nullptr;
  const size_t starts_before = starts ? starts->size() : 0;
  auto not_plain = [&]() {
    if (!plain) return;
    plain = false;
    starts->resize(starts_before);
  };
  Compact();
  size_t start = pos_;
  size_t p = pos_;
  int depth = 0;
  // More only appends while rows are cut: offsets into buf_ stay put.
  for (;;) {
    if (p >= buf_.size()) {
      if (!MoreInCells(why)) return false;
      continue;
    }
    const void* lt = std::memchr(buf_.data() + p, '<', buf_.size() - p);
    if (!lt) {
      p = buf_.size();
      continue;
    }
    p = static_cast<size_t>(static_cast<const char*>(lt) - buf_.data());
    while (buf_.size() - p < 9 && More(why)) {
    }
    if (failed_) return false;
    bool skipped;
    if (!SkipMarkup(&p, &skipped, why)) return false;
    if (skipped) continue;
    size_t q;
    if (!TagEnd(p, &q, why)) return false;
    bool end_tag = buf_[p + 1] == '/';
    bool self_closing = !end_tag && buf_[q - 1] == '/';
    size_t after = q + 1;
    if (end_tag) {
      if (depth == 0) {
        // The end of the cells.
        rows->append(buf_, start, p - start);
        pos_ = p;
        *end = true;
        return true;
      }
      --depth;
    } else {
      if (depth == 0) {
        // The row's number, from its start tag.
        XmlScanner x(std::string_view(buf_).substr(p, after - p));
        std::string_view v;
        if (x.Next() == XmlEvent::Start && x.local() == "row") {
          if (!RowNumber(x, first_row, last_row, why)) return false;
          if (plain && x.Attr("r", &v) && p - start <= UINT32_MAX)
            starts->push_back(static_cast<uint32_t>(p - start));
          else
            not_plain();
          size_t row_end;
          // (The name is copied: reading on may move buf_.)
          if (!self_closing && RowEnd(std::string(x.name()), after, &row_end, why)) {
            // The whole row at once; depth stays 0.
            p = row_end;
            if (p - start >= budget) {
              rows->append(buf_, start, p - start);
              pos_ = p;
              return true;
            }
            continue;
          }
          if (failed_) return false;
        } else {
          not_plain();
        }
      }
      if (!self_closing) ++depth;
    }
    p = after;
    if (depth == 0 && p - start >= budget) {
      rows->append(buf_, start, p - start);
      pos_ = p;
      return true;
    }
  }
}

bool SheetStream::RowEnd(std::string_view qname, size_t from, size_t* end, std::string* why) {
  // The first "</" + name is looked for at once; when what lies before it
  // holds no '!' or '?' (so no comment, CDATA or processing instruction) and
  // no element of the same name, and the name ends there with '>', that is
  // the row's end tag. Otherwise the row is gone over '<' by '<'.
  std::string close = "</";
  close.append(qname);
  size_t s = from, at = 0;
  for (;;) {
    const char* d = buf_.data();
    size_t hit = s < buf_.size() ? Search(d + s, buf_.size() - s, close) : std::string::npos;
    if (hit != std::string::npos) {
      at = s + hit;
      if (at + close.size() < buf_.size()) {
        char after = d[at + close.size()];
        if (after == '>') break;
        if (!IsNameChar(after)) return RowEndByTags(qname, from, end, why);
        s = at + 1;
        continue;
      }
      s = at;
    } else {
      s = std::max(s, buf_.size() - std::min(buf_.size(), close.size()));
    }
    if (!More(why)) return false;
  }
  const char* d = buf_.data();
  if (std::memchr(d + from, '!', at - from) || std::memchr(d + from, '?', at - from))
    return RowEndByTags(qname, from, end, why);
  std::string open = "<";
  open.append(qname);
  for (size_t t = from;;) {
    size_t o = Search(d + t, at - t, open);
    if (o == std::string::npos) break;
    if (!IsNameChar(d[t + o + open.size()])) return RowEndByTags(qname, from, end, why);
    t += o + 1;
  }
  *end = at + close.size() + 1;
  return true;
}

bool SheetStream::RowEndByTags(std::string_view qname, size_t from, size_t* end, std::string* why) {
  // In well-formed XML a '<' inside an element only starts markup. Going
  // from '<' to '<', the row's end tag is the first "</" + its name + ">"
  // unless a comment, CDATA section or processing instruction, or an element
  // of the same name, comes first: those are left to the walk in Rows.
  const size_t need = qname.size() + 3;
  size_t s = from;
  for (;;) {
    const void* lt = s < buf_.size() ? std::memchr(buf_.data() + s, '<', buf_.size() - s) : nullptr;
    if (!lt) {
      s = buf_.size();
      if (!More(why)) return false;
      continue;
    }
    size_t at = static_cast<size_t>(static_cast<const char*>(lt) - buf_.data());
    while (buf_.size() - at < need) {
      if (!More(why)) return false;
    }
    const char* c = buf_.data() + at + 1;
    if (*c == '!' || *c == '?') return false;
    bool closing = *c == '/';
    if (closing) ++c;
    if (std::memcmp(c, qname.data(), qname.size()) == 0) {
      char after = c[qname.size()];
      if (closing && after == '>') {
        *end = static_cast<size_t>(c - buf_.data()) + qname.size() + 1;
        return true;
      }
      if (!IsNameChar(after)) return false;
    }
    s = at + 1;
  }
}

bool SheetStream::Take(size_t bytes, std::string* rows, std::string* why) {
  Compact();
  while (buf_.size() - pos_ < bytes) {
    if (!More(why)) {
      if (!failed_) Damaged("the XML ends inside the cells", why);
      return false;
    }
  }
  rows->append(buf_, pos_, bytes);
  pos_ += bytes;
  return true;
}

bool SheetStream::Tail(size_t budget, std::string* out, bool* end, std::string* why) {
  Compact();
  while (buf_.size() - pos_ < budget && !input_done_) {
    if (!More(why)) {
      if (failed_) return false;
      break;
    }
  }
  size_t n = std::min(budget, buf_.size() - pos_);
  out->append(buf_, pos_, n);
  pos_ += n;
  *end = input_done_ && pos_ == buf_.size();
  return true;
}

}  // namespace xlsx
