#pragma once
// The spreadsheet application's horizontal alignment codes (its
// HorizontalAlignment property): what the batch writes and what the built-in
// engine accepts and stores.

namespace alignment {

constexpr int kGeneral = 1;
constexpr int kLeft = -4131;
constexpr int kCenter = -4108;
constexpr int kRight = -4152;
constexpr int kFill = 5;
constexpr int kJustify = -4130;
constexpr int kCenterAcrossSelection = 7;
constexpr int kDistributed = -4117;

// Whether code is one of the codes above.
constexpr bool IsHorizontalAlignment(long long code) {
  return code == kGeneral || code == kLeft || code == kCenter || code == kRight || code == kFill ||
         code == kJustify || code == kCenterAcrossSelection || code == kDistributed;
}

}  // namespace alignment
