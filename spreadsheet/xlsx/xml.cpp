#include "spreadsheet/xlsx/xml.h"

#include <cstring>

#include "text/utf8.h"

namespace xlsx {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsNameChar(char c) {
  return !(IsSpace(c) || c == '>' || c == '/' || c == '=' || c == '<' || c == '"' || c == '\'' ||
           c == '\0');
}

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view LocalName(std::string_view q) {
  size_t colon = q.find(':');
  return colon == std::string_view::npos ? q : q.substr(colon + 1);
}

std::string_view XmlScanner::local() const { return LocalName(name_); }

bool XmlScanner::Attr(std::string_view qname, std::string_view* raw) const {
  for (const XmlAttr& a : attrs_) {
    if (a.name == qname) {
      *raw = a.raw;
      return true;
    }
  }
  return false;
}

XmlEvent XmlScanner::Fail(const std::string& why) {
  error_ = why;
  done_ = true;
  last_ = XmlEvent::Error;
  return last_;
}

XmlEvent XmlScanner::Next() {
  if (done_) return last_;
  if (pending_end_) {
    pending_end_ = false;
    stack_.pop_back();
    return last_ = XmlEvent::End;
  }
  const size_t n = doc_.size();
  if (pos_ == 0 && doc_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;  // byte order mark
  XmlEvent ev;
  for (;;) {
    if (pos_ >= n) return AtEnd();
    bool got;
    if (doc_[pos_] != '<') {
      got = CharData(&ev);
    } else if (pos_ + 1 >= n) {
      return Fail("the XML ends inside a tag");
    } else {
      const char c = doc_[pos_ + 1];
      got = c == '?' || c == '!' ? Declaration(&ev) : c == '/' ? EndTag(&ev) : StartTag(&ev);
    }
    if (got) return ev;
  }
}

XmlEvent XmlScanner::AtEnd() {
  if (!stack_.empty()) return Fail("the XML ends inside element <" + std::string(stack_.back()) + ">");
  if (!seen_root_) return Fail("the XML has no root element");
  done_ = true;
  return last_ = XmlEvent::Eof;
}

bool XmlScanner::CharData(XmlEvent* ev) {
  const size_t n = doc_.size();
  const char* d = doc_.data();
  const void* lt = std::memchr(d + pos_, '<', n - pos_);
  size_t stop = lt ? static_cast<size_t>(static_cast<const char*>(lt) - d) : n;
  if (stack_.empty()) {
    for (size_t i = pos_; i < stop; ++i) {
      if (!IsSpace(d[i])) {
        *ev = Fail("the XML has text outside its root element");
        return true;
      }
    }
    pos_ = stop;
    return false;
  }
  begin_ = pos_;
  end_ = stop;
  pos_ = stop;
  cdata_ = false;
  *ev = last_ = XmlEvent::Text;
  return true;
}

// What starts "<?" or "<!": processing instructions and comments are passed
// over, a CDATA section is text, a document type declaration is refused.
bool XmlScanner::Declaration(XmlEvent* ev) {
  if (doc_[pos_ + 1] == '?') {
    size_t e = doc_.find("?>", pos_ + 2);
    if (e == std::string_view::npos) {
      *ev = Fail("unterminated processing instruction");
      return true;
    }
    pos_ = e + 2;
    return false;
  }
  if (doc_.compare(pos_, 4, "<!--") == 0) {
    size_t e = doc_.find("-->", pos_ + 4);
    if (e == std::string_view::npos) {
      *ev = Fail("unterminated comment");
      return true;
    }
    pos_ = e + 3;
    return false;
  }
  if (doc_.compare(pos_, 9, "<![CDATA[") != 0) {
    *ev = Fail("document type declarations are not accepted in workbook parts");
    return true;
  }
  size_t e = doc_.find("]]>", pos_ + 9);
  if (e == std::string_view::npos) {
    *ev = Fail("unterminated CDATA section");
  } else if (stack_.empty()) {
    *ev = Fail("CDATA outside the root element");
  } else {
    begin_ = pos_ + 9;
    end_ = e;
    pos_ = e + 3;
    cdata_ = true;
    *ev = last_ = XmlEvent::Text;
  }
  return true;
}

bool XmlScanner::EndTag(XmlEvent* ev) {
  const size_t n = doc_.size();
  const char* d = doc_.data();
  begin_ = pos_;
  size_t i = pos_ + 2;
  size_t s = i;
  while (i < n && IsNameChar(d[i])) ++i;
  name_ = doc_.substr(s, i - s);
  while (i < n && IsSpace(d[i])) ++i;
  if (i >= n || d[i] != '>') {
    *ev = Fail("malformed end tag");
  } else if (stack_.empty() || stack_.back() != name_) {
    *ev = Fail("end tag </" + std::string(name_) + "> does not match its start tag");
  } else {
    stack_.pop_back();
    pos_ = i + 1;
    end_ = pos_;
    *ev = last_ = XmlEvent::End;
  }
  return true;
}

bool XmlScanner::StartTag(XmlEvent* ev) {
  const size_t n = doc_.size();
  const char* d = doc_.data();
  begin_ = pos_;
  size_t i = pos_ + 1;
  size_t s = i;
  while (i < n && IsNameChar(d[i])) ++i;
  if (i == s) {
    *ev = Fail("malformed start tag");
    return true;
  }
  name_ = doc_.substr(s, i - s);
  attrs_.clear();
  for (;;) {
    while (i < n && IsSpace(d[i])) ++i;
    if (i >= n) {
      *ev = Fail("the XML ends inside a tag");
      return true;
    }
    if (d[i] == '>') {
      self_closing_ = false;
      ++i;
      break;
    }
    if (d[i] == '/') {
      if (i + 1 >= n || d[i + 1] != '>') {
        *ev = Fail("malformed start tag");
        return true;
      }
      self_closing_ = true;
      i += 2;
      break;
    }
    const char* bad = Attribute(&i);
    if (bad) {
      *ev = Fail(bad);
      return true;
    }
  }
  if (stack_.empty()) {
    if (seen_root_) {
      *ev = Fail("the XML has more than one root element");
      return true;
    }
    seen_root_ = true;
  }
  if (stack_.size() > 10000) {
    *ev = Fail("the XML nests too deeply");
    return true;
  }
  stack_.push_back(name_);
  pos_ = i;
  end_ = i;
  pending_end_ = self_closing_;
  *ev = last_ = XmlEvent::Start;
  return true;
}

const char* XmlScanner::Attribute(size_t* at) {
  const size_t n = doc_.size();
  const char* d = doc_.data();
  size_t i = *at;
  size_t as = i;
  while (i < n && IsNameChar(d[i])) ++i;
  if (i == as) return "malformed attribute";
  std::string_view an = doc_.substr(as, i - as);
  while (i < n && IsSpace(d[i])) ++i;
  if (i >= n || d[i] != '=') return "attribute without a value";
  ++i;
  while (i < n && IsSpace(d[i])) ++i;
  if (i >= n || (d[i] != '"' && d[i] != '\'')) return "attribute value not quoted";
  char q = d[i++];
  const void* qe = std::memchr(d + i, q, n - i);
  if (!qe) return "unterminated attribute value";
  size_t ve = static_cast<size_t>(static_cast<const char*>(qe) - d);
  if (std::memchr(d + i, '<', ve - i)) return "'<' inside an attribute value";
  attrs_.push_back(XmlAttr{an, doc_.substr(i, ve - i)});
  i = ve + 1;
  if (i < n && !IsSpace(d[i]) && d[i] != '>' && d[i] != '/') return "malformed start tag";
  *at = i;
  return nullptr;
}

bool AppendDecoded(std::string_view raw, std::string* out) {
  size_t i = 0;
  const size_t n = raw.size();
  while (i < n) {
    size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out->append(raw.data() + i, n - i);
      break;
    }
    out->append(raw.data() + i, amp - i);
    size_t semi = raw.find(';', amp);
    if (semi == std::string_view::npos || semi - amp > 12) return false;
    std::string_view ent = raw.substr(amp + 1, semi - amp - 1);
    if (ent == "lt") out->push_back('<');
    else if (ent == "gt") out->push_back('>');
    else if (ent == "amp") out->push_back('&');
    else if (ent == "quot") out->push_back('"');
    else if (ent == "apos") out->push_back('\'');
    else if (ent.size() >= 2 && ent[0] == '#') {
      unsigned long cp = 0;
      bool hex = ent[1] == 'x';
      size_t k = hex ? 2 : 1;
      if (k >= ent.size()) return false;
      for (; k < ent.size(); ++k) {
        int v = hex ? HexVal(ent[k]) : (ent[k] >= '0' && ent[k] <= '9' ? ent[k] - '0' : -1);
        if (v < 0) return false;
        cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(v);
        if (cp > 0x10FFFF) return false;
      }
      if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      AppendUtf8(out, cp);
    } else {
      return false;
    }
    i = semi + 1;
  }
  return true;
}

void AppendEscaped(std::string_view text, bool attr, std::string* out) {
  for (char c : text) {
    switch (c) {
      case '<': out->append("&lt;"); break;
      case '>': out->append("&gt;"); break;
      case '&': out->append("&amp;"); break;
      case '"':
        if (attr) out->append("&quot;");
        else out->push_back(c);
        break;
      case '\n':
        if (attr) out->append("&#10;");
        else out->push_back(c);
        break;
      case '\r': out->append("&#13;"); break;
      case '\t':
        if (attr) out->append("&#9;");
        else out->push_back(c);
        break;
      default: out->push_back(c);
    }
  }
}

namespace {
bool IsOoxmlEscape(const std::string& s, size_t i) {
  return i + 7 <= s.size() && s[i] == '_' && s[i + 1] == 'x' && HexVal(s[i + 2]) >= 0 &&
         HexVal(s[i + 3]) >= 0 && HexVal(s[i + 4]) >= 0 && HexVal(s[i + 5]) >= 0 && s[i + 6] == '_';
}
}  // namespace

std::string UnescapeOoxml(const std::string& s) {
  if (s.find("_x") == std::string::npos) return s;
  auto unit = [&s](size_t i) {
    unsigned long u = 0;
    for (size_t k = 2; k < 6; ++k) u = u * 16 + static_cast<unsigned long>(HexVal(s[i + k]));
    return u;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (IsOoxmlEscape(s, i)) {
      // Surrogates come only as escapes: a high one right before a low one is
      // one character; any other keeps its own three-byte form, so that the
      // text is written back as it was read.
      unsigned long cp = unit(i);
      i += 7;
      if (cp >= 0xD800 && cp <= 0xDBFF && IsOoxmlEscape(s, i)) {
        unsigned long low = unit(i);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 7;
        }
      }
      AppendUtf8(&out, cp);
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

namespace {

// The code point of the UTF-8 sequence at s[i] and its length; surrogates
// (which a text converted one half at a time can hold) are taken as code
// points too. False for bytes that are no UTF-8 at all.
bool DecodeUtf8(std::string_view s, size_t i, unsigned long* cp, size_t* len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    *cp = c;
    *len = 1;
    return true;
  }
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size()) return false;
  unsigned long v = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    unsigned char t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return false;
    v = (v << 6) | (t & 0x3F);
  }
  static const unsigned long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kLeast[n] || v > 0x10FFFF) return false;  // overlong or beyond Unicode
  *cp = v;
  *len = n;
  return true;
}

void AppendOoxmlEscape(unsigned long cp, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  out->append("_x");
  for (int shift = 12; shift >= 0; shift -= 4) out->push_back(kHex[(cp >> shift) & 15]);
  out->push_back('_');
}

}  // namespace

bool IsWritableText(std::string_view s) {
  unsigned long cp;
  size_t len;
  for (size_t i = 0; i < s.size(); i += len)
    if (!DecodeUtf8(s, i, &cp, &len)) return false;
  return true;
}

std::string EscapeOoxml(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (IsOoxmlEscape(s, i)) {
      out.append("_x005F_");
      ++i;
      continue;
    }
    unsigned long cp;
    size_t len;
    if (!DecodeUtf8(s, i, &cp, &len)) {
      // Not a character at all: the replacement character stands in, so the
      // part stays readable (writes refuse such texts before they get here).
      out.append("\xEF\xBF\xBD");
      ++i;
      continue;
    }
    // What XML 1.0 cannot carry: C0 controls but tab, LF and CR; DEL for
    // the spreadsheet's sake; surrogates; U+FFFE and U+FFFF.
    if ((cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0x7F || (cp >= 0xD800 && cp <= 0xDFFF) ||
        cp == 0xFFFE || cp == 0xFFFF) {
      AppendOoxmlEscape(cp, &out);
    } else {
      out.append(s, i, len);
    }
    i += len;
  }
  return out;
}

}  // namespace xlsx
