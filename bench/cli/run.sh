#!/bin/bash
# Builds cellsweep-cli (and the engine-alone program where there is one) in the Linux
# build and runs the end-to-end benchmark against openpyxl and SheetJS. Arguments go to cli_bench.py
# (--huge 1000000 adds the million-row sheet).
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup
cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=(--target cellsweep-cli)
[ -f bench/engine/CMakeLists.txt ] && targets+=(--target bench_engine)
cmake --build build/linux "${targets[@]}" -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
# SheetJS is a benchmark peer only: installed into a cache outside the project, never into it.
peer="${XDG_CACHE_HOME:-$HOME/.cache}/cellsweep-bench"
sheetjs=()
if command -v npm >/dev/null && { [ -d "$peer/node_modules/xlsx" ] ||
     (mkdir -p "$peer" && cd "$peer" && npm install --silent --no-audit --no-fund xlsx >/dev/null 2>&1); }; then
  sheetjs=(--sheetjs "$peer")
else
  echo "SheetJS left out: npm cannot install xlsx here"
fi
exec /usr/bin/python3 bench/cli/cli_bench.py --build build/linux "${sheetjs[@]}" "$@"
