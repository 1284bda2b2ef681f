#include "spreadsheet/xlsx/formula.h"

#include "spreadsheet/core/cell_ref.h"
#include "text/column_letters.h"

namespace xlsx {
namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsTokenChar(char c) {
  return IsLetter(c) || IsDigit(c) || c == '_' || c == '.' || c == '$' || c == '\\' || c == '?' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Splits "$AB$12" into its parts; false when the token is not a cell reference.
bool SplitCell(const std::string& t, bool* col_abs, int* col, bool* row_abs, int* row) {
  size_t i = 0;
  *col_abs = i < t.size() && t[i] == '$';
  if (*col_abs) ++i;
  size_t ls = i;
  while (i < t.size() && IsLetter(t[i])) ++i;
  if (i == ls || i - ls > 3) return false;
  *row_abs = i < t.size() && t[i] == '$';
  std::string letters = t.substr(ls, i - ls);
  if (*row_abs) ++i;
  size_t ds = i;
  while (i < t.size() && IsDigit(t[i])) ++i;
  if (i == ds || i != t.size() || i - ds > 7) return false;
  int r = 0, c = 0;
  if (!ParseCell(letters + t.substr(ds), &r, &c)) return false;
  *row = r;
  *col = c;
  return true;
}

bool SplitColumn(const std::string& t, bool* abs, int* col) {
  size_t i = 0;
  *abs = !t.empty() && t[0] == '$';
  if (*abs) ++i;
  if (t.size() - i < 1 || t.size() - i > 3) return false;
  for (size_t k = i; k < t.size(); ++k)
    if (!IsLetter(t[k])) return false;
  int r = 0, c = 0;
  if (!ParseCell(t.substr(i) + "1", &r, &c)) return false;
  *col = c;
  return true;
}

bool SplitRow(const std::string& t, bool* abs, int* row) {
  size_t i = 0;
  *abs = !t.empty() && t[0] == '$';
  if (*abs) ++i;
  if (t.size() - i < 1 || t.size() - i > 7) return false;
  long v = 0;
  for (size_t k = i; k < t.size(); ++k) {
    if (!IsDigit(t[k])) return false;
    v = v * 10 + (t[k] - '0');
  }
  if (v < 1 || v > kMaxRow) return false;
  *row = static_cast<int>(v);
  return true;
}

std::string Dollar(bool abs) { return abs ? "$" : ""; }

// Each step below copies (or moves) one construct of formula f starting at
// *i into out and moves *i past it; false when the formula cannot be moved.

// A string literal or quoted sheet name; the quote doubled inside.
bool CopyQuoted(const std::string& f, size_t* i, std::string* out) {
  const size_t n = f.size();
  const char quote = f[*i];
  size_t j = *i + 1;
  for (;;) {
    if (j >= n) return false;
    if (f[j] == quote) {
      if (j + 1 < n && f[j + 1] == quote) {
        j += 2;
        continue;
      }
      break;
    }
    ++j;
  }
  out->append(f, *i, j + 1 - *i);
  *i = j + 1;
  return true;
}

// An external book index or structured reference: copied whole.
bool CopyBracketed(const std::string& f, size_t* i, std::string* out) {
  const size_t n = f.size();
  int depth = 0;
  size_t j = *i;
  for (; j < n; ++j) {
    if (f[j] == '[') ++depth;
    else if (f[j] == ']' && --depth == 0) break;
  }
  if (j >= n) return false;
  out->append(f, *i, j + 1 - *i);
  *i = j + 1;
  return true;
}

// An error literal such as #REF!.
void CopyError(const std::string& f, size_t* i, std::string* out) {
  const size_t n = f.size();
  size_t j = *i + 1;
  while (j < n && (IsLetter(f[j]) || f[j] == '/' || f[j] == '0' || f[j] == '_')) ++j;
  if (j < n && (f[j] == '!' || f[j] == '?')) ++j;
  out->append(f, *i, j - *i);
  *i = j;
}

// A token starting with a digit or '.': a row of a row range, moved, or a
// number (digits with an optional fraction and exponent), copied.
bool MoveNumber(const std::string& f, size_t* i, size_t j, const std::string& tok, int drow, std::string* out) {
  const size_t n = f.size();
  char next = j < n ? f[j] : '\0';
  char prev = *i > 0 ? f[*i - 1] : '\0';
  bool row_abs;
  int row;
  if ((next == ':' || prev == ':') && SplitRow(tok, &row_abs, &row)) {
    int nr = row_abs ? row : row + drow;
    if (nr < 1 || nr > kMaxRow) return false;
    *out += Dollar(row_abs) + std::to_string(nr);
    *i = j;
    return true;
  }
  if ((tok.back() == 'E' || tok.back() == 'e') && (next == '+' || next == '-')) {
    size_t k = j + 1;
    while (k < n && IsDigit(f[k])) ++k;
    out->append(f, *i, k - *i);
    *i = k;
    return true;
  }
  out->append(tok);
  *i = j;
  return true;
}

// A token: a cell, column or row reference moved by (drow, dcol); a name,
// function or sheet name copied.
bool MoveToken(const std::string& f, size_t* i, int drow, int dcol, std::string* out) {
  const size_t n = f.size();
  size_t j = *i;
  while (j < n && IsTokenChar(f[j])) ++j;
  std::string tok = f.substr(*i, j - *i);
  char next = j < n ? f[j] : '\0';
  char prev = *i > 0 ? f[*i - 1] : '\0';
  if (IsDigit(tok[0]) || tok[0] == '.') return MoveNumber(f, i, j, tok, drow, out);
  *i = j;
  if (next == '(' || next == '!') {  // function or sheet name
    out->append(tok);
    return true;
  }
  bool ca, ra;
  int col, row;
  if (tok.find('$', 1) != std::string::npos || tok[0] == '$' || IsLetter(tok[0])) {
    if (SplitCell(tok, &ca, &col, &ra, &row)) {
      int nc = ca ? col : col + dcol;
      int nr = ra ? row : row + drow;
      if (nc < 1 || nc > kMaxCol || nr < 1 || nr > kMaxRow) return false;
      *out += Dollar(ca) + ColumnLetters(nc) + Dollar(ra) + std::to_string(nr);
      return true;
    }
    if ((next == ':' || prev == ':') && SplitColumn(tok, &ca, &col)) {
      int nc = ca ? col : col + dcol;
      if (nc < 1 || nc > kMaxCol) return false;
      *out += Dollar(ca) + ColumnLetters(nc);
      return true;
    }
  }
  // An absolute row of a row range ($1:$1, $2:5).
  if (tok[0] == '$' && (next == ':' || prev == ':') && SplitRow(tok, &ra, &row)) {
    *out += tok;
    return true;
  }
  // R1C1-looking or other tokens the routine cannot place safely.
  if (tok[0] == '$') return false;
  out->append(tok);  // a name, TRUE/FALSE, a function name without '(' ...
  return true;
}

}  // namespace

bool TranslateFormula(const std::string& f, int drow, int dcol, std::string* out) {
  out->clear();
  size_t i = 0;
  while (i < f.size()) {
    const char c = f[i];
    bool ok = true;
    if (c == '"' || c == '\'') {
      ok = CopyQuoted(f, &i, out);
    } else if (c == '[') {
      ok = CopyBracketed(f, &i, out);
    } else if (c == '#') {
      CopyError(f, &i, out);
    } else if (!IsTokenChar(c)) {
      out->push_back(c);
      ++i;
    } else {
      ok = MoveToken(f, &i, drow, dcol, out);
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace xlsx
