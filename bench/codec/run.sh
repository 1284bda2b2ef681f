#!/bin/bash
# Measures zlib, libdeflate and ISA-L on the sheet XML of the benchmark corpus
# (bench/make_corpus.py): deflate speed and size at several levels, inflate speed.
# Usage: bench/codec/run.sh [FILES]   (FILES workbooks made, default 3)
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup --demo
missing=()
for p in libdeflate-dev libisal-dev python3-xlsxwriter; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/linux --target codec_bench -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 bench/make_corpus.py "$work/books" --files "${1:-3}"
/usr/bin/python3 - "$work" <<'PY'
import os, sys, zipfile
work = sys.argv[1]
os.makedirs(os.path.join(work, "xml"))
n = 0
for name in sorted(os.listdir(os.path.join(work, "books"))):
    with zipfile.ZipFile(os.path.join(work, "books", name)) as z:
        for e in z.namelist():
            if e.startswith("xl/worksheets/") and e.endswith(".xml"):
                n += 1
                with open(os.path.join(work, "xml", "%04d.xml" % n), "wb") as f:
                    f.write(z.read(e))
PY
build/linux/bin/codec_bench "$work"/xml/*.xml
