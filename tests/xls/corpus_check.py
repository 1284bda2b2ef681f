#!/usr/bin/python3
"""Runs the .xls engine over copies of a folder of real workbooks and checks
each result with independent readers (xlrd for cells and formats, olefile for
the other streams). Prints one line per file and the counts by outcome.

    corpus_check.py XLS_EDIT FOLDER WORKDIR
"""
import collections
import math
import os
import shutil
import subprocess
import sys

import olefile
import xlrd

import biff_check

REPLACEMENT = "替换ok"


def cells(book):
    out = {}
    for si, s in enumerate(book.sheets()):
        for r in range(s.nrows):
            for c in range(s.row_len(r)):
                out[(si, r, c)] = (s.cell_type(r, c), s.cell_value(r, c))
    return out


def streams(path):
    with olefile.OleFileIO(path) as ole:
        return {"/".join(e): ole.openstream(e).read() for e in ole.listdir(streams=True, storages=False)}


def search_text(book):
    for s in book.sheets():
        for r in range(s.nrows):
            for c in range(s.row_len(r)):
                v = s.cell_value(r, c)
                if s.cell_type(r, c) == xlrd.XL_CELL_TEXT and v.strip() and ":" not in v:
                    return v.strip()[0]
    # No text: numbers match by their digits too.
    for s in book.sheets():
        for r in range(s.nrows):
            for c in range(s.row_len(r)):
                v = s.cell_value(r, c)
                if s.cell_type(r, c) == xlrd.XL_CELL_NUMBER and math.isfinite(v) and v == int(v):
                    return str(abs(int(s.cell_value(r, c))))[0]
    return None


def texts_differ(tool, path, book):
    """The first text cell where the engine reads other than xlrd."""
    run = subprocess.run([tool, path, "dump"], capture_output=True, text=True, timeout=120)
    if run.returncode == 2:
        return None  # refused: the batch run below says why
    out = run.stdout
    got, names = {}, {}
    for line in out.splitlines():
        f = line.split("\t")
        if f[0] == "sheet":
            names[f[1]] = f[3]
        elif f[0] == "cell" and f[3] == "text":
            got[(names[f[1]], f[2])] = f[4]
    for si, s in enumerate(book.sheets()):
        for r in range(s.nrows):
            for c in range(s.row_len(r)):
                if s.cell_type(r, c) == xlrd.XL_CELL_TEXT:
                    name = "%s%d" % (xlrd.colname(c), r + 1)
                    v = s.cell_value(r, c)
                    if "\n" not in v and "\t" not in v and got.get((s.name, name)) != v:
                        return "%s!%s: xlrd %r, engine %r" % (s.name, name, v[:30], (got.get((s.name, name)) or "")[:30])
    return None


def check(tool, src, work):
    dst = os.path.join(work, os.path.basename(src))
    shutil.copyfile(src, dst)
    os.chmod(dst, 0o644)
    try:
        before = xlrd.open_workbook(dst, formatting_info=True, ragged_rows=True)
    except Exception as e:  # xlrd cannot read it either
        before = None
        reader_error = str(e)
    search = search_text(before) if before else "a"
    original = open(dst, "rb").read()
    if before:
        differ = texts_differ(tool, dst, before)
        if differ:
            return "FAIL", "reads differently: " + differ
    run = subprocess.run([tool, dst, "batch:%s:%s" % (search or "\x01", REPLACEMENT), "save"],
                         capture_output=True, text=True, timeout=120)
    out = run.stdout.strip().splitlines()
    if run.returncode == 2:
        if open(dst, "rb").read() != original:
            return "FAIL", "refused but the file changed"
        return "refused", out[-1][len("refused: "):]
    if run.returncode != 0:
        return "FAIL", "exit %d %s" % (run.returncode, run.stderr.strip()[:200])
    matched = int(out[0].split()[1])
    if matched == 0:
        if open(dst, "rb").read() != original:
            return "FAIL", "no match but the file changed"
        return "no-match", ""
    if before is None:
        # Damage xlrd sees and the engine does not: the result must at least read.
        try:
            xlrd.open_workbook(dst)
        except Exception as e:
            return "FAIL", "xlrd cannot read the original (%s) nor the result (%s)" % (reader_error, e)
        return "rewritten", "%d cells (the original is unreadable to xlrd: %s)" % (matched, reader_error)
    after = xlrd.open_workbook(dst, formatting_info=True, ragged_rows=True)
    a, b = cells(before), cells(after)
    changed = 0
    for k, (t, v) in b.items():
        old = a.get(k, (xlrd.XL_CELL_EMPTY, ""))
        if (t, v) == old:
            continue
        s = after.sheets()[k[0]]
        xf = after.xf_list[s.cell_xf_index(k[1], k[2])]
        if v != REPLACEMENT or xf.alignment.hor_align != 2 or not xf.alignment.shrink_to_fit:
            return "FAIL", "cell %s changed wrongly: %r -> %r" % (k, old, (t, v))
        bxf = before.xf_list[before.sheets()[k[0]].cell_xf_index(k[1], k[2])]
        if (xf.font_index, xf.format_key, xf.border.__dict__, xf.background.__dict__) != (
                bxf.font_index, bxf.format_key, bxf.border.__dict__, bxf.background.__dict__):
            return "FAIL", "cell %s lost its format" % (k,)
        changed += 1
    for k in a:
        if k not in b:
            return "FAIL", "cell %s disappeared" % (k,)
    if changed != matched:
        return "FAIL", "matched %d but %d cells changed" % (matched, changed)
    so, sa = streams(src), streams(dst)
    if set(so) != set(sa):
        return "FAIL", "the streams differ: %s" % sorted(set(so) ^ set(sa))
    for name in so:
        if name.lower() != "workbook" and so[name] != sa[name]:
            return "FAIL", "stream %s changed" % name
    if biff_check.xf_extensions_sound(src) and not biff_check.xf_extensions_sound(dst):
        return "FAIL", "XFCRC / XFEXT no longer match the cell formats"
    fb, fa = biff_check.offset_faults(src), biff_check.offset_faults(dst)
    if len(fa) > len(fb):
        return "FAIL", "stream offsets broken: %s" % fa[:3]
    return "rewritten", "%d cells" % changed


def main():
    tool, folder, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    counts = collections.Counter()
    reasons = collections.Counter()
    for name in sorted(os.listdir(folder)):
        if not name.lower().endswith(".xls"):
            continue
        try:
            outcome, detail = check(tool, os.path.join(folder, name), work)
        except Exception as e:
            outcome, detail = "FAIL", "checker: %s" % e
        counts[outcome] += 1
        if outcome == "refused":
            reasons[detail.split(":")[0][:90]] += 1
        print("%s\t%s\t%s" % (outcome, name, detail))
    print("counts:", dict(counts))
    for r, n in reasons.most_common():
        print("  refused %4d  %s" % (n, r))
    return 1 if counts["FAIL"] else 0


if __name__ == "__main__":
    sys.exit(main())
