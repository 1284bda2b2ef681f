#!/bin/bash
# Builds the .xls reader's libFuzzer target with clang (not part of the default build).
#   fuzz/build_xls.sh [OUTDIR]        default OUTDIR: build/fuzz
# Then, seeded with .xls files (the test fixtures or copies of real workbooks):
#   build/fuzz/fuzz_xls -max_total_time=600 -rss_limit_mb=2048 build/fuzz/corpus-xls
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/fuzz}
if ! command -v clang++ >/dev/null; then
  echo "fuzz/build_xls.sh: needs clang with libFuzzer (Debian: apt-get install clang libclang-rt-14-dev)" >&2
  exit 1
fi
mkdir -p "$out"
srcs=(spreadsheet/xls/*.cpp spreadsheet/engine/number_format.cpp spreadsheet/xlsx/cell_ref.cpp
      spreadsheet/xlsx/file_io_posix.cpp text/utf8.cpp text/column_letters.cpp)
flags=(-std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I.)
clang++ "${flags[@]}" fuzz/fuzz_xls.cpp "${srcs[@]}" -o "$out/fuzz_xls"
echo "built $out/fuzz_xls"
