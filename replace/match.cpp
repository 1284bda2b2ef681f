#include "replace/match.h"

#include <utility>
#include <vector>

#include "text/char_rules.h"
#include "text/text.h"
#include "text/utf8.h"

namespace {

// Simple case folding of one code point, for the scripts people type in
// cells besides CJK: ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic and
// the full-width Latin letters. Every other code point folds to itself.
unsigned FoldCodePoint(unsigned c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  if (c < 0x100) {
    if (c == 0xB5) return 0x3BC;  // micro sign folds to Greek mu
    return (c >= 0xC0 && c <= 0xDE && c != 0xD7) ? c + 0x20 : c;
  }
  if (c < 0x180) {
    // Dotted and dotless i fold to each other only in Turkic; kra and
    // n-apostrophe have no one-letter partner.
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149) return c;
    if (c == 0x178) return 0xFF;
    if (c == 0x17F) return 's';
    bool odd_upper = (c >= 0x139 && c <= 0x148) || c >= 0x179;
    if (odd_upper) return (c & 1) ? c + 1 : c;
    return c | 1;
  }
  if (c >= 0x370 && c < 0x400) {
    if (c <= 0x373 || (c >= 0x3D8 && c <= 0x3EF)) return c | 1;
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB)) return c + 0x20;
    if (c >= 0x3FD) return c - 0x3FD + 0x37B;
    switch (c) {
      case 0x376: return 0x377;
      case 0x37F: return 0x3F3;
      case 0x386: return 0x3AC;
      case 0x38C: return 0x3CC;
      case 0x38E: return 0x3CD;
      case 0x38F: return 0x3CE;
      case 0x3C2: return 0x3C3;  // final sigma
      case 0x3CF: return 0x3D7;
      case 0x3D0: return 0x3B2;
      case 0x3D1: return 0x3B8;
      case 0x3D5: return 0x3C6;
      case 0x3D6: return 0x3C0;
      case 0x3F0: return 0x3BA;
      case 0x3F1: return 0x3C1;
      case 0x3F4: return 0x3B8;
      case 0x3F5: return 0x3B5;
      case 0x3F7: return 0x3F8;
      case 0x3F9: return 0x3F2;
      case 0x3FA: return 0x3FB;
      default: return c;
    }
  }
  if (c >= 0x400 && c < 0x530) {
    if (c <= 0x40F) return c + 0x50;
    if (c <= 0x42F) return c + 0x20;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || c >= 0x4D0) return c | 1;
    if (c == 0x4C0) return 0x4CF;
    if (c >= 0x4C1 && c <= 0x4CE) return (c & 1) ? c + 1 : c;
    return c;
  }
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;
  return c;
}

// The code point of a well-formed UTF-8 character of len bytes at pos, or
// false (stray bytes, overlong forms and cut-off characters stay as they are).
bool DecodeUtf8(const std::string& t, size_t pos, size_t len, unsigned* cp) {
  static const unsigned kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  static const unsigned kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (len < 1 || len > 4 || pos + len > t.size()) return false;
  unsigned c = static_cast<unsigned char>(t[pos]) & kLeadMask[len];
  for (size_t i = 1; i < len; ++i) {
    unsigned char b = static_cast<unsigned char>(t[pos + i]);
    if ((b & 0xC0) != 0x80) return false;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < kLeast[len] || c > 0x10FFFF) return false;
  *cp = c;
  return true;
}

// How one encoding folds case: code points for UTF-8; for a code page, ASCII
// letters and the page's own full-width letters (upper to lower).
class CaseFolding {
 public:
  explicit CaseFolding(const TextRules& rules) : rules_(rules) {
    if (rules.stepping == TextRules::Stepping::Utf8) return;
    for (const auto& upper : rules.folds) {
      if (upper.second < 'A' || upper.second > 'Z') continue;
      for (const auto& lower : rules.folds) {
        if (lower.second != upper.second + ('a' - 'A') || lower.first.size() != upper.first.size()) continue;
        wide_.emplace_back(upper.first, lower.first);
        wide_lead_[static_cast<unsigned char>(upper.first[0])] = true;
        break;
      }
    }
  }

  const TextRules& rules() const { return rules_; }

  // Appends the folded form of the character t[pos, pos + len).
  void FoldChar(const std::string& t, size_t pos, size_t len, std::string* out) const {
    unsigned char b = static_cast<unsigned char>(t[pos]);
    if (len == 1) {
      out->push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + ('a' - 'A')) : t[pos]);
      return;
    }
    if (rules_.stepping == TextRules::Stepping::Utf8) {
      unsigned cp;
      if (DecodeUtf8(t, pos, len, &cp)) {
        unsigned folded = FoldCodePoint(cp);
        if (folded != cp) {
          AppendUtf8(out, folded);
          return;
        }
      }
    } else if (wide_lead_[b]) {
      for (const auto& w : wide_) {
        if (w.first.size() == len && t.compare(pos, len, w.first) == 0) {
          out->append(w.second);
          return;
        }
      }
    }
    out->append(t, pos, len);
  }

 private:
  const TextRules& rules_;
  std::vector<std::pair<std::string, std::string>> wide_;
  bool wide_lead_[256] = {};
};

const CaseFolding& CurrentFolding() {
  static const CaseFolding folding(CurrentTextRules());
  return folding;
}

// Where each character of a text starts, in the text and in its folded form
// (the two differ where a letter and its fold differ in length), and one
// entry more for the end.
struct Boundary {
  size_t subject;
  size_t original;
};

// The text to search in: t itself, or folded, with the character boundaries of both.
std::string Subject(const CaseFolding& folding, bool fold, const std::string& t, std::vector<Boundary>* bounds) {
  std::string out;
  if (fold) out.reserve(t.size());
  for (size_t pos = 0; pos < t.size();) {
    size_t len = folding.rules().CharLength(t, pos);
    if (len > t.size() - pos) len = t.size() - pos;  // a character cut off by the end
    size_t at = fold ? out.size() : pos;
    if (bounds != nullptr) bounds->push_back({at, pos});
    if (fold) folding.FoldChar(t, pos, len, &out);
    pos += len;
  }
  if (bounds != nullptr) bounds->push_back({fold ? out.size() : t.size(), t.size()});
  return fold ? out : std::string();
}

std::string Fold(const CaseFolding& folding, const std::string& t) { return Subject(folding, true, t, nullptr); }

bool Matches(const CaseFolding& folding, const MatchRule& rule, const std::string& text, const std::string& search) {
  if (!rule.ignore_case) {
    if (rule.whole_cell) return !search.empty() && text == search;
    if (rule.within && search.empty()) return false;
    return FindWith(folding.rules(), text, search, 1) != -1;
  }
  std::string needle = Fold(folding, search);
  std::string subject = Fold(folding, text);
  if (rule.whole_cell) return !search.empty() && subject == needle;
  if (rule.within && search.empty()) return false;
  return FindWith(folding.rules(), subject, needle, 1) != -1;
}

std::string Replace(const CaseFolding& folding, const MatchRule& rule, const std::string& text,
                    const std::string& search, const std::string& replacement) {
  if (!Matches(folding, rule, text, search)) return text;
  if (!rule.within || rule.whole_cell) return replacement;
  std::vector<Boundary> bounds;
  std::string folded = Subject(folding, rule.ignore_case, text, &bounds);
  const std::string& subject = rule.ignore_case ? folded : text;
  std::string needle = rule.ignore_case ? Fold(folding, search) : search;
  std::string out;
  size_t copied = 0;  // bytes of text already in out, or replaced
  size_t b = 0;       // index into bounds, moving forward only
  size_t from = 0;    // where the next search starts in subject
  while (from < subject.size()) {
    int found = FindWith(folding.rules(), subject, needle, static_cast<int>(from) + 1);
    if (found == -1) break;
    size_t start = static_cast<size_t>(found) - 1;
    size_t end = start + needle.size();
    while (bounds[b].subject < start) ++b;  // start is a boundary: Find steps by characters
    size_t original_start = bounds[b].original;
    while (bounds[b].subject < end) ++b;  // first boundary at or after the end
    out.append(text, copied, original_start - copied);
    out.append(replacement);
    copied = bounds[b].original;
    from = bounds[b].subject;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace

bool CellMatches(const MatchRule& rule, const std::string& text, const std::string& search) {
  return Matches(CurrentFolding(), rule, text, search);
}

std::string NewCellText(const MatchRule& rule, const std::string& text, const std::string& search,
                        const std::string& replacement) {
  return Replace(CurrentFolding(), rule, text, search, replacement);
}

bool CellMatchesWith(const TextRules& rules, const MatchRule& rule, const std::string& text,
                     const std::string& search) {
  return Matches(CaseFolding(rules), rule, text, search);
}

std::string NewCellTextWith(const TextRules& rules, const MatchRule& rule, const std::string& text,
                            const std::string& search, const std::string& replacement) {
  return Replace(CaseFolding(rules), rule, text, search, replacement);
}

std::string FoldCase(const std::string& t) { return Fold(CurrentFolding(), t); }

std::string FoldCaseWith(const TextRules& rules, const std::string& t) { return Fold(CaseFolding(rules), t); }
