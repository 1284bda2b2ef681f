#!/usr/bin/python3
"""Runs the batch over the built-in engine on workbooks made by openpyxl and
checks the results with openpyxl: exactly the matching cells rewritten,
centred and shrunk to fit; everything else, and every untouched file, as it
was.

usage: engine_batch_check.py [--wine] ENGINE_BATCH_PROGRAM
"""
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

import openpyxl
import xlsxwriter

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from workbooks import DOC_REL, MAIN_NS, inline, package, read_parts, save, write_parts  # noqa: E402

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def hexed(text):
    raw = text if isinstance(text, bytes) else text.encode("utf-8")
    return raw.hex() or "-"


def shown(path, wine):
    """A path as the program under test is given it, and names it."""
    return "Z:" + path.replace("/", "\\") if wine else path


def run(program, wine, search, replacement, paths, *flags):
    args = []
    for p in paths:
        args.append("Z:" + p.replace("/", "\\") if wine else p)
    cmd = ([wine] if wine else []) + [program, hexed(search), hexed(replacement)] + list(flags) + args
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if out.returncode != 0:
        sys.exit("engine_batch failed: %r\n%s" % (out.returncode, out.stderr.decode("utf-8", "replace")))
    return out.stdout.decode("utf-8", "replace").splitlines()


def snapshot(path):
    with open(path, "rb") as f:
        return f.read(), os.stat(path).st_mtime_ns


def cell_state(path):
    wb = openpyxl.load_workbook(path)
    state = {}
    for ws in wb.worksheets:
        for row in ws.iter_rows():
            for c in row:
                if c.value is not None or c.alignment.horizontal or c.alignment.shrink_to_fit:
                    state[(ws.title, c.coordinate)] = (c.value, c.alignment.horizontal, bool(c.alignment.shrink_to_fit))
    return state


def expect_rewritten(path, before, rewritten, replacement):
    """rewritten: set of (sheet, cell). Every other cell must be as before."""
    after = cell_state(path)
    for key in rewritten:
        value, horizontal, shrink = after.get(key, (None, None, False))
        check(value == (replacement if replacement != "" else None), "%s %s value %r" % (path, key, value))
        check(horizontal == "center", "%s %s not centred (%r)" % (path, key, horizontal))
        check(shrink, "%s %s not shrunk to fit" % (path, key))
    for key, was in before.items():
        if key not in rewritten:
            check(after.get(key) == was, "%s %s changed: %r -> %r" % (path, key, was, after.get(key)))
    for key in after:
        check(key in before or key in rewritten, "%s %s appeared: %r" % (path, key, after[key]))


def refused_fixtures(tmp):
    """Workbooks where one matching cell may not be rewritten (search text 1),
    each with another matching cell that could be: name -> (path, cell named)."""
    made = {}
    plain = inline("A1", "plain 1")
    path = os.path.join(tmp, "pivot.xlsx")
    package(path, '<row r="1">%s</row><row r="3">%s</row>' % (plain, inline("C3", "in pivot 1")),
            sheet_rels='<Relationship Id="rId1" Type="%s/pivotTable" Target="../pivotTables/pivotTable1.xml"/>' % DOC_REL,
            extra_parts={"xl/pivotTables/pivotTable1.xml":
                         '<?xml version="1.0" encoding="UTF-8"?><pivotTableDefinition xmlns="%s" name="P1" cacheId="1">'
                         '<location ref="C3:D5" firstHeaderRow="1" firstDataRow="1" firstDataCol="1"/>'
                         '</pivotTableDefinition>' % MAIN_NS},
            overrides='<Override PartName="/xl/pivotTables/pivotTable1.xml" ContentType="application/'
                      'vnd.openxmlformats-officedocument.spreadsheetml.pivotTable+xml"/>')
    made["pivot"] = (path, "Sheet1!C3: cannot change part of a pivot table report (C3:D5)")
    path = os.path.join(tmp, "array.xlsx")
    package(path, '<row r="1">%s</row><row r="3"><c r="C3" t="str"><f t="array" ref="C3:C4">"x"&amp;ROW()-2</f>'
                  '<v>x1</v></c></row><row r="4"><c r="C4" t="str"><v>x2</v></c></row>' % plain)
    made["array"] = (path, "Sheet1!C3: cannot change part of an array formula or data table (C3:C4)")
    path = os.path.join(tmp, "datatable.xlsx")
    package(path, '<row r="1">%s<c r="B1"><v>5</v></c></row><row r="3"><c r="C3"><f t="dataTable" ref="C3:C4" '
                  'dt2D="0" dtr="0" r1="B1"/><v>1</v></c></row><row r="4"><c r="C4"><v>2</v></c></row>' % plain)
    made["data table"] = (path, "Sheet1!C3: cannot change part of an array formula or data table (C3:C4)")
    # Two header cells of one table: renaming both to the same name is refused
    # at the second, after the first was accepted.
    path = os.path.join(tmp, "table.xlsx")
    book = xlsxwriter.Workbook(path)
    sheet = book.add_worksheet("Sheet1")
    sheet.write("A1", "plain 1")
    sheet.add_table("C3:D5", {"columns": [{"header": "h1"}, {"header": "h11"}]})
    book.close()
    made["table header"] = (path, "Sheet1!D3: cannot change the header of table Table1: another column is already "
                                  "named \"R\"")
    return made


def rezip(src, dst, rename=None, extra=()):
    """Copies a package entry by entry, renaming some and adding others (even
    under a name already there)."""
    rename = rename or {}
    write_parts(dst, [(rename.get(n, n), d) for n, d in read_parts(src).items()] + list(extra))


def clear_utf8_flags(path):
    """Clears the UTF-8 name flag in every header, as writers using the
    legacy code page leave it."""
    data = bytearray(open(path, "rb").read())
    for sig, at in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
        i = data.find(sig)
        while i >= 0:
            data[i + at + 1] &= ~0x08 & 0xff
            i = data.find(sig, i + 4)
    open(path, "wb").write(bytes(data))


def entries(path):
    with zipfile.ZipFile(path) as z:
        return [(i.filename, i.flag_bits & 0x800) for i in z.infolist()]


def main():
    wine = None
    argv = sys.argv[1:]
    if argv and argv[0] == "--wine":
        wine = "wine"
        argv = argv[1:]
    program = argv[0]
    tmp = tempfile.mkdtemp(prefix="cellsweep-batch-")

    # A workbook with matches on two sheets, one of them used only in C5:F10.
    a = os.path.join(tmp, "a.xlsx")
    box = {"%s%d" % (col, r): "keep %s%d" % (col, r) for r in range(5, 11) for col in "CDEF"}
    box.update({name: "has abc in " + name for name in ("C5", "F10", "E8", "D6")})
    save(a, {"数据": {"A1": "xabcx", "A2": "ABC", "B3": 123, "D4": "中文abc", "E1": "abc"}, "Box": box})
    # A workbook with nothing to replace, and a file that is no workbook.
    same = os.path.join(tmp, "same.xlsx")
    save(same, {"Sheet": {"B2": "nothing here"}})
    broken = os.path.join(tmp, "broken.xlsx")
    with open(broken, "wb") as f:
        f.write(b"this is not a zip file")

    before_a = cell_state(a)
    same_before = snapshot(same)
    lines = run(program, wine, "abc", "替换", [a, same, broken])
    expect_rewritten(a, before_a, {("数据", "A1"), ("数据", "D4"), ("数据", "E1"), ("Box", "C5"), ("Box", "F10"),
                                   ("Box", "E8"), ("Box", "D6")}, "替换")
    check(snapshot(same) == same_before, "an untouched workbook was written")
    check([l for l in lines if l.startswith("caption")] == ["caption 1", "caption 2", "caption 3", "caption 4"],
          "captions: %r" % lines)
    check(any(l.startswith("failure") and "broken.xlsx" in l for l in lines), "broken file not reported: %r" % lines)
    boxes = [l for l in lines if l.startswith("box")]
    check(len(boxes) == 1 and boxes[0].startswith("box %d 信息： 已经完毕！" % (0x30 | 0x2000)) and "broken.xlsx" in boxes[0],
          "end box: %r" % boxes)
    check("report files=3 changed=1 unchanged=1 cells=7 ignored=0" in lines, "report: %r" % lines)

    # Double-byte search text; a second run over the same file leaves it alone.
    c = os.path.join(tmp, "c.xlsx")
    save(c, {"Sheet": {"A1": "一个中文字", "A2": "中 文", "B1": "文中"}})
    before_c = cell_state(c)
    lines = run(program, wine, "中文", "X", [c])
    expect_rewritten(c, before_c, {("Sheet", "A1")}, "X")
    check("report files=1 changed=1 unchanged=0 cells=1 ignored=0" in lines, "double-byte report: %r" % lines)
    boxes = [l for l in lines if l.startswith("box")]
    check(boxes == ["box %d 信息： 已经完毕！" % 0x2000], "plain end box: %r" % boxes)

    # Empty search text: cancelled, nothing happens; confirmed, every non-empty cell.
    e = os.path.join(tmp, "e.xlsx")
    save(e, {"Sheet": {"A1": "a", "C3": 5}})
    e_before = snapshot(e)
    before_e = cell_state(e)
    lines = run(program, wine, "", "R", [e], "--cancel")
    check(snapshot(e) == e_before, "cancelled empty search wrote the file")
    check("report files=0 changed=0 unchanged=0 cells=0 ignored=1" in lines, "cancel report: %r" % lines)
    lines = run(program, wine, "", "R", [e])
    expect_rewritten(e, before_e, {("Sheet", "A1"), ("Sheet", "C3")}, "R")

    # Dry run: the cells are counted, the file keeps its bytes.
    d = os.path.join(tmp, "d.xlsx")
    save(d, {"Sheet": {"A1": "old"}})
    d_before = snapshot(d)
    lines = run(program, wine, "old", "new", [d], "--dry-run")
    check(snapshot(d) == d_before, "dry run wrote the file")
    check("report files=1 changed=1 unchanged=0 cells=1 ignored=0" in lines, "dry-run report: %r" % lines)

    # The default choice with no spreadsheet application registered: the engine does the work.
    before_d = cell_state(d)
    lines = run(program, wine, "old", "new", [d], "--auto")
    expect_rewritten(d, before_d, {("Sheet", "A1")}, "new")
    check("report files=1 changed=1 unchanged=0 cells=1 ignored=0" in lines, "auto report: %r" % lines)

    # All or nothing: one cell that may not be rewritten leaves the whole
    # workbook byte for byte as it was, with the first such cell named; a dry
    # run says the same of it.
    made = refused_fixtures(tmp)
    paths = [p for p, _ in made.values()]
    for p in paths:
        os.utime(p, ns=(1_000_000_000_000_000_000, 1_000_000_000_000_000_000))
    before = {p: snapshot(p) for p in paths}
    for flags, verb in (((), "was"), (("--dry-run",), "would be")):
        lines = run(program, wine, "1", "R", paths, *flags)
        for name, (p, cell) in made.items():
            check(snapshot(p) == before[p], "%s: refused workbook written (%s)" % (name, flags))
            matched = 3 if name == "table header" else 2
            want = "failure %s 1 of %d matching cells could not be rewritten (%s): the workbook %s left as it is" % (
                shown(p, wine), matched, cell, verb)
            check(want in lines, "%s: %r not in %r" % (name, want, lines))
        check("report files=4 changed=0 unchanged=0 cells=0 ignored=0" in lines, "refused report: %r" % lines)
    for name, (p, _) in made.items():
        if name != "pivot":  # openpyxl reads a pivot report only with its cache
            openpyxl.load_workbook(p)  # the fixtures themselves are sound workbooks

    # The package itself: entries that make a part ambiguous are refused; a
    # part whose entry differs in letter case from its relationship is read
    # and written as that one entry; entry names keep their flags.
    import warnings
    warnings.simplefilter("ignore")  # zipfile warns of the duplicate names made on purpose
    base = os.path.join(tmp, "base.xlsx")
    save(base, {"Sheet": {"A1": "case 1", "B1": "keep"}})
    sheet = "xl/worksheets/sheet1.xml"
    other = zipfile.ZipFile(base).read(sheet).replace(b"</sheetData>", b"").replace(b"<sheetData>", b"<sheetData/>")
    dup = os.path.join(tmp, "duplicate.xlsx")
    rezip(base, dup, extra=[(sheet, other)])
    dupcase = os.path.join(tmp, "duplicate-case.xlsx")
    rezip(base, dupcase, extra=[("xl/worksheets/SHEET1.xml", other)])
    local = os.path.join(tmp, "local-name.xlsx")
    shutil.copy(base, local)
    data = bytearray(open(local, "rb").read())
    data[30] ^= 0x20  # the first entry's name in its local header alone
    open(local, "wb").write(bytes(data))
    refused = {dup: "the zip package holds two entries named xl/worksheets/sheet1.xml: which one is the part is ambiguous",
               dupcase: "the zip package holds two entries named xl/worksheets/sheet1.xml and xl/worksheets/SHEET1.xml: "
                        "which one is the part is ambiguous",
               local: "the local header of"}
    upper = os.path.join(tmp, "upper.xlsx")
    rezip(base, upper, rename={sheet: "xl/worksheets/Sheet1.xml"}, extra=[("docProps/caf\u00e9.bin", b"x")])
    clear_utf8_flags(upper)
    # Entry names written with backslashes, as some writers do.
    slashed = os.path.join(tmp, "backslashes.xlsx")
    with zipfile.ZipFile(base) as z:
        rezip(base, slashed, rename={n: n.replace("/", "\\") for n in z.namelist()})
    before = {p: snapshot(p) for p in refused}
    kept_entries = {p: entries(p) for p in (upper, slashed)}
    lines = run(program, wine, "1", "R", list(refused) + [upper, slashed])
    for p, reason in refused.items():
        check(snapshot(p) == before[p], "%s written" % p)
        check(any(l.startswith("failure " + shown(p, wine) + " ") and reason in l for l in lines), "%s: %r" % (reason, lines))
    check("report files=5 changed=2 unchanged=0 cells=2 ignored=0" in lines, "package report: %r" % lines)
    for p, names in kept_entries.items():
        check(entries(p) == names, "%s: entries changed: %r -> %r" % (p, names, entries(p)))
        back = p + "-back.xlsx"
        with zipfile.ZipFile(p) as z:
            rezip(p, back, rename={n: sheet if n.lower().replace("\\", "/") == sheet else n.replace("\\", "/")
                                   for n in z.namelist()})
        ws = openpyxl.load_workbook(back).active
        check(ws["A1"].value == "R" and ws["A1"].alignment.horizontal == "center" and ws["A1"].alignment.shrink_to_fit,
              "%s: the part was not rewritten where it was read: %r" % (p, ws["A1"].value))
        check(ws["B1"].value == "keep", "%s: B1 changed" % p)

    # A workbook saved without cell formats (no styles part, or an empty one)
    # gets the styles part the centred cell needs, with its relationship and
    # content type.
    cells = '<row r="1">%s%s</row>' % (inline("A1", "no styles 1"), inline("B1", "keep"))
    bare = os.path.join(tmp, "no-styles.xlsx")
    package(bare, cells, styles=None)
    empty = os.path.join(tmp, "empty-styles.xlsx")
    package(empty, cells, extra_parts={"xl/styles.xml": '<styleSheet xmlns="%s"/>' % MAIN_NS})
    lines = run(program, wine, "1", "R", [bare, empty])
    check("report files=2 changed=2 unchanged=0 cells=2 ignored=0" in lines, "styles report: %r" % lines)
    for p in (bare, empty):
        with zipfile.ZipFile(p) as z:
            names = z.namelist()
            check(names.count("xl/styles.xml") == 1, "%s: entries %r" % (p, names))
            check("/xl/styles.xml" in z.read("[Content_Types].xml").decode(), "%s: no content type" % p)
            check("styles" in z.read("xl/_rels/workbook.xml.rels").decode(), "%s: no relationship" % p)
        wb = openpyxl.load_workbook(p)  # finds the styles part through the relationship
        ws = wb.active
        check(ws["A1"].value == "R" and ws["A1"].alignment.horizontal == "center" and ws["A1"].alignment.shrink_to_fit,
              "%s: A1 %r" % (p, ws["A1"].value))
        check(ws["B1"].value == "keep" and ws["B1"].alignment.horizontal is None, "%s: B1 changed" % p)

    # Texts XML cannot carry: characters it forbids are written as the
    # format's _xHHHH_ escapes; bytes that are no text at all are refused,
    # and the workbook keeps its bytes. (Where the tool's texts are in the
    # ANSI code page, neither can reach the engine.)
    if not wine:
        odd = os.path.join(tmp, "odd.xlsx")
        save(odd, {"Sheet": {"A1": "odd 1"}})
        lines = run(program, wine, "1", b"a\xef\xbf\xbeb\xef\xbf\xbfc\x01d\xed\xa0\x80e\x7f", [odd])
        check("report files=1 changed=1 unchanged=0 cells=1 ignored=0" in lines, "odd report: %r" % lines)
        with zipfile.ZipFile(odd) as z:
            sheet_xml = z.read("xl/worksheets/sheet1.xml")
        check(b"a_xFFFE_b_xFFFF_c_x0001_d_xD800_e_x007F_" in sheet_xml, "escapes: %r" % sheet_xml)
        import xml.dom.minidom
        xml.dom.minidom.parseString(sheet_xml)  # well-formed: raises otherwise
        value = openpyxl.load_workbook(odd).active["A1"].value
        check(value is not None and value.startswith("a"), "odd value read back: %r" % value)
        bad = os.path.join(tmp, "bad-bytes.xlsx")
        save(bad, {"Sheet": {"A1": "bad 1"}})
        bad_before = snapshot(bad)
        lines = run(program, wine, "1", b"bad\xff", [bad])
        check(snapshot(bad) == bad_before, "a text of bad bytes was written")
        check(any(l.startswith("failure " + shown(bad, wine)) and "not valid UTF-8" in l for l in lines), "bad bytes: %r" % lines)

    # A pivot table part that cannot be read might guard cells: the workbook
    # is refused rather than guessed at.
    broken_pivot = os.path.join(tmp, "broken-pivot.xlsx")
    package(broken_pivot, '<row r="1">%s</row>' % inline("A1", "plain 1"),
            sheet_rels='<Relationship Id="rId1" Type="%s/pivotTable" Target="../pivotTables/pivotTable1.xml"/>' % DOC_REL,
            extra_parts={"xl/pivotTables/pivotTable1.xml": '<pivotTableDefinition xmlns="%s"><location ref="A1:B2"'
                         % MAIN_NS})
    before = snapshot(broken_pivot)
    lines = run(program, wine, "1", "R", [broken_pivot])
    check(snapshot(broken_pivot) == before, "a workbook with a broken pivot part was written")
    check(any(l.startswith("failure " + shown(broken_pivot, wine)) and "xl/pivotTables/pivotTable1.xml" in l for l in lines),
          "broken pivot: %r" % lines)

    # A macro sheet keeps its cells as a worksheet does, and is rewritten so.
    macro = os.path.join(tmp, "macro-sheet.xlsm")
    package(macro, '<row r="1">%s%s</row>' % (inline("A1", "macro 1"), inline("B1", "keep")), macro=True)
    lines = run(program, wine, "1", "R", [macro])
    check("report files=1 changed=1 unchanged=0 cells=1 ignored=0" in lines, "macro sheet report: %r" % lines)
    with zipfile.ZipFile(macro) as z:
        sheet_xml = z.read("xl/macrosheets/sheet1.xml").decode()
    check("</xm:macrosheet>" in sheet_xml, "macro sheet: %r" % sheet_xml)
    ws = openpyxl.load_workbook(macro).worksheets[0]
    check(ws["A1"].value == "R" and ws["A1"].alignment.horizontal == "center" and ws["A1"].alignment.shrink_to_fit,
          "macro sheet A1: %r" % ws["A1"].value)
    check(ws["B1"].value == "keep" and ws["B1"].alignment.horizontal is None, "macro sheet B1 changed")

    # Decompression bombs: a sheet of one huge run of empty cells, and many
    # parts each small but together huge, are refused before being inflated.
    bomb = os.path.join(tmp, "bomb.xlsx")
    package(bomb, '<row r="1">%s</row><row r="2">%s</row>' % (inline("A1", "bomb 1"), "<c/>" * 5_000_000))
    many = os.path.join(tmp, "many-parts.xlsx")
    package(many, '<row r="1">%s</row>' % inline("A1", "many 1"),
            extra_parts={"docProps/pad%d.bin" % i: "\0" * 1_000_000 for i in range(40)})
    before = {p: snapshot(p) for p in (bomb, many)}
    lines = run(program, wine, "1", "R", [bomb, many])
    for p in (bomb, many):
        check(snapshot(p) == before[p], "%s written" % p)
        check(any(l.startswith("failure " + shown(p, wine)) and "decompression bomb" in l for l in lines), "bomb: %r" % lines)

    if failures:
        print("\n".join(failures))
        print("workbooks left in " + tmp)
        sys.exit(1)
    shutil.rmtree(tmp, ignore_errors=True)
    print("all workbook checks passed")


main()
