#!/bin/bash
# The .xls job against LibreOffice headless, the one peer here that reads and
# writes .xls, in one run on the same folder of workbooks:
#   cellsweep-cli --engine builtin over a copy of the folder (find, rewrite, save);
#   soffice --headless --convert-to xls over another copy (only read and write
#   each workbook again: less than the job, so a floor of LibreOffice's cost).
# Usage: bench/xls/run.sh DIR [FIND]    (DIR: a folder of .xls files)
# Prints wall and CPU time and peak memory of each (/usr/bin/time), and the ratio.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${1:?usage: bench/xls/run.sh DIR [FIND]}
find=${2:-e}
scripts/setup >/dev/null
cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/linux --target cellsweep-cli -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tool" "$work/office" "$work/office-out" "$work/profile"
find "$dir" -maxdepth 1 -type f -iname '*.xls' -exec cp {} "$work/tool/" \;
cp "$work"/tool/* "$work/office/"
chmod u+w "$work"/tool/* "$work"/office/*
n=$(ls "$work/tool" | wc -l)

measure() {  # name, command...: prints one line of figures
  local name=$1; shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >"$work/out.txt" 2>&1 || true
  read -r wall user sys rss < <(tail -n 1 "$work/time.txt")  # after any "exited with status" line
  awk -v n="$name" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" \
    'BEGIN { printf "%-34s %8.2f %8.2f %10.1f\n", n, w, u + s, r / 1024 }'
  echo "$wall" >"$work/$name.wall"
}

echo "$n .xls workbooks from $dir; search text \"$find\""
printf "%-34s %8s %8s %10s\n" "" "wall s" "CPU s" "peak MiB"
measure cellsweep build/linux/bin/cellsweep-cli --engine builtin --jobs 1 --quiet \
  --folder "$work/tool" --find "$find" --replace "替换"
grep -E "^(files changed|cells rewritten|files failed):" "$work/out.txt" | sed 's/^/  /'
measure libreoffice soffice --headless "-env:UserInstallation=file://$work/profile" \
  --convert-to xls --outdir "$work/office-out" "$work"/office/*
echo "  files written: $(ls "$work/office-out" | wc -l)"
awk -v o="$(cat "$work/libreoffice.wall")" -v c="$(cat "$work/cellsweep.wall")" \
  'BEGIN { printf "LibreOffice / cellsweep-cli wall time: %.1fx (goal >= 20x)\n", o / (c > 0.01 ? c : 0.01) }'
