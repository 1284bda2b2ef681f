#!/bin/bash
# Time and peak memory of the batch on used ranges far larger than what they
# hold, through cellsweep-cli and the built-in engine (prints figures; not a
# test). The scan costs what the cells that hold something cost, so each line
# should stay near the cost of opening and saving the workbook.
#   bench/farcell/run.sh [BUILD_DIR]   (a Linux build; default build/linux)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/linux}
cmake --build "$build" --target cellsweep-cli -j2 >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" <<'PY'
import os, sys
import openpyxl
work = sys.argv[1]
def save(name, fill):
    os.makedirs(os.path.join(work, name))
    wb = openpyxl.Workbook()
    fill(wb.active)
    wb.save(os.path.join(work, name, "book.xlsx"))
def corners(ws):
    ws["A1"] = "needle a"
    ws["XFD1048576"] = "needle z"
def sparse(ws):
    # A used range of A1:CZ80000, 8.3 million cells, holding 801.
    for r in range(1, 80001, 100):
        ws.cell(row=r, column=1, value="needle %d" % r)
    ws["CZ80000"] = "needle far"
def dense(ws):
    # 2,000 x 20 cells, every one holding something, 1% matching.
    for r in range(1, 2001):
        for c in range(1, 21):
            n = (r - 1) * 20 + c
            ws.cell(row=r, column=c, value="needle %d" % n if n % 100 == 0 else "hay %d" % n)
save("farcell", corners)
save("sparse8m", sparse)
save("dense40k", dense)
PY

printf '%-46s %10s %10s %8s %9s\n' "" "bytes" "wall s" "peak MB" "rewritten"
for name in farcell sparse8m dense40k; do
  case $name in
    farcell) label="far cells: A1 and XFD1048576 (17 billion)" ;;
    sparse8m) label="sparse: 801 cells in A1:CZ80000 (8.3 million)" ;;
    dense40k) label="dense: 2,000 x 20, all filled" ;;
  esac
  bytes=$(stat -c %s "$work/$name/book.xlsx")
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$build/bin/cellsweep-cli" --folder "$work/$name" \
    --find needle --replace R --engine builtin --quiet >"$work/out.txt" 2>&1 || { cat "$work/out.txt" >&2; exit 1; }
  read -r wall rss <"$work/time.txt"
  cells=$(sed -n 's/^cells rewritten: //p' "$work/out.txt")
  awk -v l="$label" -v b="$bytes" -v w="$wall" -v r="$rss" -v c="$cells" \
    'BEGIN { printf "%-46s %10d %10.2f %8.1f %9s\n", l, b, w, r / 1024, c }'
done
