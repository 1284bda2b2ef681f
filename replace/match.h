#pragma once
// Which cells a search text matches and what a matching cell becomes. The
// default rule is the batch button's: a cell matches when Find finds the
// search text in its text (bytes compared exactly, an empty search text found
// in every non-empty text), and a match makes the whole cell the replacement.

#include <string>

struct TextRules;

struct MatchRule {
  // Replace each occurrence inside the cell's text, keeping the rest, instead
  // of making the whole cell the replacement.
  bool within = false;
  // Letters match regardless of case: ASCII and the full-width Latin letters
  // in every encoding; in UTF-8 also Latin-1, Latin Extended-A, Greek and
  // Cyrillic (simple case folding).
  bool ignore_case = false;
  // The cell's whole text must equal the search text (up to case with
  // ignore_case).
  bool whole_cell = false;
};

// Whether a cell with this text matches. An empty search text matches every
// non-empty text under the default rule and nothing with within or whole_cell
// (there is nothing to replace inside a text, and an empty cell is never
// rewritten).
bool CellMatches(const MatchRule& rule, const std::string& text, const std::string& search);

// The text a matching cell becomes: the replacement, or with within the text
// with each occurrence replaced, found left to right, never overlapping,
// never starting inside a character. An occurrence that would end inside a
// character (a search text cut off in the middle of one) takes that whole
// character. A text that does not match is returned as it is.
std::string NewCellText(const MatchRule& rule, const std::string& text, const std::string& search,
                        const std::string& replacement);

// The same under explicit encoding rules (tests, other code pages).
bool CellMatchesWith(const TextRules& rules, const MatchRule& rule, const std::string& text,
                     const std::string& search);
std::string NewCellTextWith(const TextRules& rules, const MatchRule& rule, const std::string& text,
                            const std::string& search, const std::string& replacement);

// t with every letter folded as ignore_case folds it (for comparing names).
std::string FoldCase(const std::string& t);
std::string FoldCaseWith(const TextRules& rules, const std::string& t);
