#!/bin/bash
# Builds the engine's libFuzzer targets with clang (not part of the default build).
#   fuzz/build.sh [OUTDIR]        default OUTDIR: build/fuzz
# Then, for example:
#   build/fuzz/fuzz_package -max_total_time=600 -rss_limit_mb=2048 build/fuzz/corpus-package
#   build/fuzz/fuzz_parts   -max_total_time=600 -rss_limit_mb=2048 build/fuzz/corpus-parts
#   build/fuzz/fuzz_xls     -max_total_time=600 -rss_limit_mb=2048 DIR_OF_XLS_FILES
# fuzz/seed.sh fills those corpus folders from the test fixtures.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/fuzz}
if ! command -v clang++ >/dev/null; then
  echo "fuzz/build.sh: needs clang with libFuzzer (Debian: apt-get install clang libclang-rt-14-dev)" >&2
  exit 1
fi
mkdir -p "$out"
srcs=(spreadsheet/xlsx/*.cpp spreadsheet/xls/*.cpp spreadsheet/core/*.cpp
      files/file_io_posix.cpp files/file_system_posix.cpp files/file_hold.cpp files/new_file.cpp
      files/windows_names.cpp text/column_letters.cpp text/utf8.cpp)
flags=(-std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I.)
for t in fuzz_package fuzz_parts fuzz_xls; do
  clang++ "${flags[@]}" "fuzz/$t.cpp" "${srcs[@]}" -lz -o "$out/$t"
done
echo "built $out/fuzz_package $out/fuzz_parts $out/fuzz_xls"
