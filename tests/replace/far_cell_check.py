#!/usr/bin/python3
"""A used range far larger than what it holds: a workbook made by openpyxl
with values only in A1 and XFD1048576 (a used range of 17 billion cells) goes
through cellsweep-cli, which must finish and rewrite both cells; a sparse
workbook with a formula and several sheets lists its cells row by row, left
to right, sheet after sheet. Results are read back with openpyxl and zipfile.

A scan that walked the used range's area would not end: ctest's timeout
stands for that failure.

usage: far_cell_check.py [--wine WINE] [--engine NAME] CELLSWEEP_CLI
(--engine excel: through the spreadsheet application, e.g. the test stand-in
server; the built-in engine otherwise)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

import openpyxl
import openpyxl.styles

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from workbooks import read_parts, save, write_parts  # noqa: E402

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


engine = "builtin"


def run(cli, wine, folder, *flags):
    where = "Z:" + folder.replace("/", "\\") if wine else folder
    cmd = ([wine] if wine else []) + [cli, "--folder", where, "--find", "needle", "--replace", "R",
                                      "--engine", engine] + list(flags)
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    text = out.stdout.decode("utf-8", "replace")
    check(out.returncode == 0, "cellsweep-cli %r exited %d:\n%s%s" % (flags, out.returncode, text,
                                                                  out.stderr.decode("utf-8", "replace")))
    return text


def listed(text):
    """(sheet, cell, old text) of each cell a dry run lists, in order."""
    cells = []
    for line in text.splitlines():
        if "would rewrite:" in line:
            parts = [p.strip() for p in line.split("would rewrite:", 1)[1].split("|")]
            cells.append((os.path.basename(parts[0].replace("\\", "/")), parts[1], parts[2], parts[3]))
    return cells


def rewritten(path, sheet, cell):
    c = openpyxl.load_workbook(path)[sheet][cell]
    return c.value == "R" and c.alignment.horizontal == "center" and bool(c.alignment.shrink_to_fit)


def with_formula_result(path, cell, result):
    """Gives the formula in cell the cached text result openpyxl cannot write."""
    parts = read_parts(path)
    xml, n = re.subn(r'<c r="%s">(<f>.*?</f>)<v\s*/?>(</v>)?' % cell,
                     r'<c r="%s" t="str">\1<v>%s</v>' % (cell, result), parts["xl/worksheets/sheet1.xml"].decode("utf-8"))
    assert n == 1, "formula cell not found in the sheet XML"
    parts["xl/worksheets/sheet1.xml"] = xml.encode("utf-8")
    write_parts(path, parts)


def cells_in_sheet_xml(path, part="xl/worksheets/sheet1.xml"):
    with zipfile.ZipFile(path) as z:
        return len(re.findall(r"<c[ >]", z.read(part).decode("utf-8")))


def main():
    global engine
    argv = sys.argv[1:]
    wine = None
    if argv[:1] == ["--wine"]:
        wine, argv = argv[1], argv[2:]
    if argv[:1] == ["--engine"]:
        engine, argv = argv[1], argv[2:]
    cli = argv[0]
    tmp = tempfile.mkdtemp(prefix="cellsweep-far-")
    try:
        # The two far corners of the sheet.
        corners = os.path.join(tmp, "corners")
        os.mkdir(corners)
        far = os.path.join(corners, "far.xlsx")
        save(far, {"Sheet": {"A1": "needle a", "XFD1048576": "needle z"}})
        print("far-cell workbook: %d bytes" % os.path.getsize(far))
        text = run(cli, wine, corners, "--dry-run")
        check(listed(text) == [("far.xlsx", "Sheet", "A1", "needle a"),
                               ("far.xlsx", "Sheet", "XFD1048576", "needle z")],
              "far corners listed: %r" % listed(text))
        text = run(cli, wine, corners)
        check("files failed: 0" in text, "far corners failed:\n" + text)
        for cell in ("A1", "XFD1048576"):
            check(rewritten(far, "Sheet", cell), "far.xlsx %s not rewritten" % cell)
        check(cells_in_sheet_xml(far) == 2, "far.xlsx holds %d cells, not 2" % cells_in_sheet_xml(far))

        # A formula's result among constants, over two sheets.
        sparse = os.path.join(tmp, "sparse")
        os.mkdir(sparse)
        path = os.path.join(sparse, "sparse.xlsx")
        save(path, {"Far": {"A2": "hay", "XFD1": "needle right", "C1048576": '="needle"&" f"', "D1048576": 42},
                    "Other": {"B5": "needle b", "XFD70000": "no match"}})
        with_formula_result(path, "C1048576", "needle f")
        text = run(cli, wine, sparse, "--dry-run")
        check(listed(text) == [("sparse.xlsx", "Far", "XFD1", "needle right"),
                               ("sparse.xlsx", "Far", "C1048576", "needle f"),
                               ("sparse.xlsx", "Other", "B5", "needle b")],
              "sparse cells listed: %r" % listed(text))
        text = run(cli, wine, sparse)
        check("files failed: 0" in text, "sparse failed:\n" + text)
        for sheet, cell in (("Far", "XFD1"), ("Far", "C1048576"), ("Other", "B5")):
            check(rewritten(path, sheet, cell), "sparse.xlsx %s!%s not rewritten" % (sheet, cell))
        wb = openpyxl.load_workbook(path)
        check(wb["Far"]["A2"].value == "hay" and wb["Far"]["D1048576"].value == 42
              and wb["Other"]["XFD70000"].value == "no match", "sparse.xlsx: other cells changed")

        # Far cells with a format and no value: nothing to find, and nothing to read.
        formats = os.path.join(tmp, "formats")
        os.mkdir(formats)
        path = os.path.join(formats, "formats.xlsx")
        wb = openpyxl.Workbook()
        for cell in ("A1", "XFD1048576"):
            wb.active[cell].font = openpyxl.styles.Font(bold=True)
        wb.save(path)
        with open(path, "rb") as f:
            before = f.read()
        text = run(cli, wine, formats)
        check("files unchanged: 1" in text and "files failed: 0" in text, "formats alone:\n" + text)
        with open(path, "rb") as f:
            check(f.read() == before, "formats.xlsx was written")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    if failures:
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
