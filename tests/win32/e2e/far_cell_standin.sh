#!/bin/sh
# The far-cell workbooks (tests/replace/far_cell_check.py) through the
# spreadsheet-application route: cellsweep-cli.exe --engine excel under Wine,
# with the stand-in server registered as "Excel.Application" from a copy, in
# this prefix only, and removed at the end. The server must answer
# SpecialCells and Areas, or the scan would walk 17 billion cells.
#   far_cell_standin.sh CELLSWEEP_CLI_EXE STANDIN_DLL
# Runs inside the environment of scripts/wine-env (WINEPREFIX, code page 936).
set -eu
cli=$1
dll=$2
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:?source scripts/wine-env first}"
wine=${WINE:-wine}
name=cellsweep-far-$$
work=$WINEPREFIX/drive_c/$name
trap '"$wine" regsvr32 /u /s "C:\\$name\\cellsweep_standin.dll" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
mkdir -p "$work"
cp "$dll" "$work/cellsweep_standin.dll"
"$wine" regsvr32 /s "C:\\$name\\cellsweep_standin.dll"
/usr/bin/python3 "$here/../../replace/far_cell_check.py" --wine "$wine" --engine excel "$cli"
