// Times Find on texts chosen to be hard for a search that retries byte by
// byte: a long sought text that nearly matches everywhere. Prints figures;
// not a test.
//   bench_find [TEXT_BYTES] [SOUGHT_BYTES]   (default 30 MB and 131,000 bytes)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "text/char_rules.h"
#include "text/text.h"

namespace {

template <class F>
void Time(const char* what, size_t text_bytes, size_t sought_bytes, F find) {
  const auto t0 = std::chrono::steady_clock::now();
  const int at = find();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%-44s text %zu bytes, sought %zu bytes: %.3f s (result %d)\n", what, text_bytes, sought_bytes, s, at);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 30u * 1000u * 1000u;
  const size_t m = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 131000u;

  // ASCII: a run of 'a' against a run of 'a' ending in 'b'; found at the very end.
  std::string text(n - 1, 'a');
  text += 'b';
  std::string sought(m - 1, 'a');
  sought += 'b';
  Time("near misses everywhere, found at the end", n, m, [&] { return Find(text, sought); });
  text.back() = 'a';
  Time("near misses everywhere, not found", n, m, [&] { return Find(text, sought); });

  // UTF-8: one three-byte character repeated; the sought text starts on a
  // trail byte, so every occurrence is inside a character and none counts.
  const std::string wide = "\xE6\xBC\xA2";
  std::string chars;
  chars.reserve(n);
  while (chars.size() + 3 <= n) chars += wide;
  std::string inside = chars.substr(1, m);
  Time("UTF-8, every occurrence inside a character", chars.size(), inside.size(),
       [&] { return FindWith(MakeUtf8Rules(), chars, inside, 1); });
  return 0;
}
