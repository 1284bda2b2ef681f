#!/usr/bin/python3
"""Checks the .xls engine against independent readers: fixtures made by
openpyxl and LibreOffice, the engine run through xls_edit, the results read
by xlrd (values and cell formats) and olefile (the other streams), and
opened again by LibreOffice.

    check_xls.py XLS_EDIT WORKDIR [XLSX_EDIT]

XLSX_EDIT, the driver of the built-in application, adds the checks made
through the object model.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import olefile
import openpyxl
import xlrd

import biff_check
import make_fixtures

TOOL = FIXTURES = WORK = APP_DRIVER = None
failures = []


def fail(case, message):
    failures.append("%s: %s" % (case, message))
    print("FAIL %s: %s" % (case, message))


def copy(name, as_name):
    dst = os.path.join(WORK, as_name)
    shutil.copyfile(os.path.join(FIXTURES, name), dst)
    return dst


def run(path, *commands):
    r = subprocess.run([TOOL, path] + list(commands), capture_output=True, text=True, timeout=120)
    if r.returncode not in (0, 2):
        raise RuntimeError("xls_edit failed: %s" % r.stderr)
    return r.returncode, r.stdout


def cells(path):
    book = xlrd.open_workbook(path, formatting_info=True, ragged_rows=True)
    out = {}
    for si, s in enumerate(book.sheets()):
        for r in range(s.nrows):
            for c in range(s.row_len(r)):
                out[(s.name, r, c)] = (s.cell_type(r, c), s.cell_value(r, c), s.cell_xf_index(r, c))
    return book, out


def streams(path):
    with olefile.OleFileIO(path) as ole:
        return {"/".join(e): ole.openstream(e).read() for e in ole.listdir(streams=True, storages=False)}


def check_rewrite(case, before_path, after_path, replacement, expect_cells):
    """Exactly expect_cells changed, each to replacement, centred and shrunk
    to fit with the rest of its format kept; everything else as it was."""
    b_book, before = cells(before_path)
    a_book, after = cells(after_path)
    changed = set()
    for k, (t, v, xf) in after.items():
        old = before.get(k)
        if old and (t, v, xf) == old:
            continue
        changed.add(k)
        if v != replacement:
            fail(case, "%s holds %r, not %r" % (k, v, replacement))
            continue
        nx, ox = a_book.xf_list[xf], b_book.xf_list[old[2] if old else 15]
        if nx.alignment.hor_align != 2 or not nx.alignment.shrink_to_fit:
            fail(case, "%s is not centred and shrunk to fit" % (k,))
        kept = lambda x: (a_book if x is nx else b_book).font_list[x.font_index].__dict__, lambda x: x.format_key, \
            lambda x: x.border.__dict__, lambda x: x.background.__dict__, lambda x: x.alignment.vert_align, \
            lambda x: x.alignment.text_wrapped, lambda x: x.protection.__dict__
        for f in kept:
            if f(nx) != f(ox):
                fail(case, "%s lost part of its format: %r -> %r" % (k, f(ox), f(nx)))
    for k in before:
        if k not in after:
            fail(case, "%s disappeared" % (k,))
    if changed != set(expect_cells):
        fail(case, "changed %s, expected %s" % (sorted(changed), sorted(expect_cells)))
    so, sa = streams(before_path), streams(after_path)
    if set(so) != set(sa):
        fail(case, "the set of streams changed")
    for name in so:
        if name.lower() != "workbook" and so[name] != sa.get(name):
            fail(case, "stream %s changed" % name)
    faults = biff_check.offset_faults(after_path)
    if len(faults) > len(biff_check.offset_faults(before_path)):
        fail(case, "stream offsets broken: %s" % faults[:3])


def patch_stream(src, pos, new_bytes, name):
    """A copy of src whose workbook stream has new_bytes at pos (same length,
    so olefile writes it back in place)."""
    data = open(src, "rb").read()
    stream = biff_check.workbook_stream(src)
    path = os.path.join(WORK, name)
    open(path, "wb").write(data)
    with olefile.OleFileIO(path, write_mode=True) as ole:
        ole.write_stream("Workbook", stream[:pos] + new_bytes + stream[pos + len(new_bytes):])
    return path


def sheet_record(path, sheet_index, rtype):
    """Stream position of the first record of rtype in the sheet's substream."""
    recs = biff_check.records(biff_check.workbook_stream(path))
    bof = [struct.unpack_from("<I", d)[0] for _, (t, d) in sorted(recs.items()) if t == biff_check.BOUNDSHEET]
    return next(p for p in sorted(recs) if p > bof[sheet_index] and recs[p][0] == rtype)


def test_read():
    """Every value the engine reads is the one xlrd reads: in the 1900 and
    1904 date systems, and with cells outside the stored dimensions."""
    main = os.path.join(FIXTURES, "main.xls")
    datemode = next(p for p, (t, d) in sorted(biff_check.records(biff_check.workbook_stream(main)).items())
                    if t == 0x22)
    cases = [
        (main, {"空": "A1", "数据": "A1:IV65536", "其他": "B1:E5"}),
        (patch_stream(main, datemode + 4, struct.pack("<H", 1), "1904.xls"), {}),
        # Dimensions that say A1 only: the cells beyond still count.
        (patch_stream(main, sheet_record(main, 3, 0x200) + 4, struct.pack("<IIHH", 0, 1, 0, 1), "dims.xls"),
         {"其他": "A1:E5"}),
    ]
    for path, used in cases:
        read_case(path, used)


def read_case(path, used):
    case = "read " + os.path.basename(path)
    book, expected = cells(path)
    code, out = run(path, "dump")
    got = {}
    sheets = {}
    for line in out.splitlines():
        f = line.split("\t")
        if f[0] == "sheet":
            sheets[f[1]] = f[3]
            if f[3] in used and f[4] != used[f[3]]:
                fail(case, "sheet %s's used range is %s, not %s" % (f[3], f[4], used[f[3]]))
        elif f[0] == "cell":
            got[(sheets[f[1]], f[2])] = (f[3], f[4])
    for (sheet, r, c), (t, v, xf) in expected.items():
        name = "%s%d" % (xlrd.colname(c), r + 1)
        kind, text = got.get((sheet, name), ("blank", ""))
        if t == xlrd.XL_CELL_TEXT:
            ok = kind == "text" and text == v
        elif t == xlrd.XL_CELL_NUMBER:
            ok = kind == "number" and float(text) == v
        elif t == xlrd.XL_CELL_DATE:
            y, m, d = xlrd.xldate_as_tuple(v, book.datemode)[:3]
            ok = kind == "date" and text == "%d/%d/%d" % (y, m, d)
        elif t == xlrd.XL_CELL_BOOLEAN:
            ok = kind == "logical" and text == ("-1" if v else "0")
        else:
            ok = kind == "blank"
        if not ok:
            fail(case, "%s!%s: xlrd %r, engine %s %r" % (sheet, name, v, kind, text[:40]))
    if len(expected) < 400:
        fail(case, "the fixture lost its cells")


def test_batch():
    """Matching cells across sheets, the merged cell, the formula with a text
    result, IV65536 and the long text beyond one record: all rewritten."""
    cases = [
        ("short", "已替换"),
        ("long", "新" * 5000),  # a new shared string past one record
    ]
    for label, replacement in cases:
        before = copy("main.xls", "batch-before.xls")
        after = copy("main.xls", "batch-%s.xls" % label)
        code, out = run(after, "batch:目标:" + replacement, "save")
        if code != 0 or "matched 9" not in out:
            fail("batch " + label, out.strip())
            continue
        expect = [("数据", 0, 0), ("数据", 0, 2), ("数据", 3, 0), ("数据", 4, 0), ("数据", 9, 3), ("数据", 65535, 255),
                  ("数组", 0, 2), ("其他", 1, 1), ("其他", 2, 1)]
        check_rewrite("batch " + label, before, after, replacement, expect)
        # The untouched shared strings still read the same after the table is rewritten.
        _, a = cells(after)
        for i in range(400):
            if a[("数据", 9 + i, 0)][1] != "条目%03d 中文文本与 Latin mix 数据" % i:
                fail("batch " + label, "shared string %d changed" % i)
                break


def test_format_reuse():
    """Two cells with the same format share one new format; a second run
    adds none."""
    path = copy("main.xls", "reuse.xls")
    base = len(xlrd.open_workbook(path, formatting_info=True).xf_list)
    run(path, "batch:目标:X", "save")
    book = xlrd.open_workbook(path, formatting_info=True)
    s = book.sheet_by_name("数据")
    if s.cell_xf_index(0, 0) != s.cell_xf_index(0, 2):
        fail("reuse", "A1 and C1 got different formats")
    added = len(book.xf_list) - base
    run(path, "batch:X:Y", "save")
    if len(xlrd.open_workbook(path, formatting_info=True).xf_list) - base != added:
        fail("reuse", "a second rewrite added formats")


def test_split_runs():
    """A value written into a MULRK / MULBLANK run splits it; its
    neighbours keep their values and formats."""
    for cell, label in [("C2", "MULRK"), ("F6", "MULBLANK")]:
        before = copy("main.xls", "split-before.xls")
        after = copy("main.xls", "split-%s.xls" % label)
        code, out = run(after, "value:1:%s:拆分" % cell, "save")
        if code != 0:
            fail("split " + label, out.strip())
            continue
        b, a = cells(before)[1], cells(after)[1]
        r, c = int(cell[1:]) - 1, ord(cell[0]) - ord("A")
        for k in b:
            if k == ("数据", r, c):
                if a[k][1] != "拆分" or a[k][2] != b[k][2]:
                    fail("split " + label, "%s is %r" % (cell, a[k]))
            elif a.get(k) != b[k]:
                fail("split " + label, "%s changed: %r -> %r" % (k, b[k], a.get(k)))


def test_refused():
    """What cannot be written faithfully is refused with its reason and the
    file keeps its bytes."""
    main = os.path.join(FIXTURES, "main.xls")
    data = open(main, "rb").read()
    stream = biff_check.workbook_stream(main)
    recs = biff_check.records(stream)

    def patched_stream(pos, new_bytes):
        return patch_stream(main, pos, new_bytes, "patched.xls")

    codepage = next(p for p, (t, d) in recs.items() if t == 0x42)
    workbook_name = "Workbook".encode("utf-16-le")
    cases = [
        ("encrypted", lambda: patched_stream(codepage, struct.pack("<H", 0x2F)), "encrypted", None),
        ("BIFF5", lambda: patched_stream(4, struct.pack("<H", 0x500)), "BIFF5/BIFF7", None),
        ("no workbook stream", lambda: open_bytes(data.replace(workbook_name, "Workbooq".encode("utf-16-le"))),
         "no workbook stream", None),
        ("truncated", lambda: open_bytes(data[:len(data) // 2]), "damaged", None),
        ("FAT loop", lambda: open_bytes(fat_loop(data)), "damaged", None),
        ("array formula", lambda: copy("main.xls", "array.xls"), "array formula (B1:B2)", "value:2:B2:x"),
        ("no record", lambda: copy("main.xls", "new.xls"), "new cells", "value:3:A1:x"),
    ]
    for label, make, reason, command in cases:
        path = make()
        original = open(path, "rb").read()
        code, out = run(path, *([command, "save"] if command else ["batch:目标:X", "save"]))
        if code != 2 or reason not in out:
            fail("refused " + label, "got %r" % out.strip())
        if open(path, "rb").read() != original:
            fail("refused " + label, "the file changed")


def open_bytes(b):
    path = os.path.join(WORK, "bytes.xls")
    open(path, "wb").write(b)
    return path


def fat_loop(data):
    # The FAT entry of the directory's first sector points at itself.
    first_dir = struct.unpack_from("<I", data, 48)[0]
    fat_sector = struct.unpack_from("<I", data, 76 + 4 * (first_dir // 128))[0]
    at = 512 * (fat_sector + 1) + 4 * (first_dir % 128)
    return data[:at] + struct.pack("<I", first_dir) + data[at + 4:]


def test_shared_group_whole():
    """A shared formula replaced in every cell of its group goes with its
    SHRFMLA record; the result reads back whole."""
    before = copy("main.xls", "group-before.xls")
    after = copy("main.xls", "group.xls")
    code, out = run(after, "value:4:E1:G", "value:4:E2:G", "value:4:E3:G", "value:4:E4:G", "value:4:E5:G", "save")
    if code != 0:
        fail("shared group", out.strip())
        return
    _, a = cells(after)
    if [a[("其他", r, 4)][1] for r in range(5)] != ["G"] * 5:
        fail("shared group", "column E reads %r" % [a[("其他", r, 4)] for r in range(5)])
    if 0x4BC in {t for t, _ in biff_check.records(biff_check.workbook_stream(after)).values()}:
        fail("shared group", "the SHRFMLA record stayed")


def test_shared_anchor():
    """The cell owning a shared formula replaced alone: the other cells of
    the group keep their formulas, written out in full, and their values."""
    before = copy("main.xls", "anchor-before.xls")
    after = copy("main.xls", "anchor.xls")
    code, out = run(after, "value:4:E1:x", "save")
    if code != 0:
        fail("shared anchor", out.strip())
        return
    b, a = cells(before)[1], cells(after)[1]
    if a[("其他", 0, 4)][1] != "x":
        fail("shared anchor", "E1 reads %r" % (a[("其他", 0, 4)],))
    for k in b:
        if k != ("其他", 0, 4) and a.get(k) != b[k]:
            fail("shared anchor", "%s changed: %r -> %r" % (k, b[k], a.get(k)))
    if 0x4BC in {t for t, _ in biff_check.records(biff_check.workbook_stream(after)).values()}:
        fail("shared anchor", "the SHRFMLA record stayed")


def write_v4(path, workbook, extra):
    """A version-4 compound file (4,096-byte sectors) written here, not by
    the engine: a Workbook stream and a small stream kept in the mini stream."""
    ss, end, free, fatsect, nostream = 4096, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD, 0xFFFFFFFF
    pad = lambda b, n: b + b"\0" * (-len(b) % n)
    wb_sectors = -(-len(workbook) // ss)
    fat = [fatsect, end, end, end] + [5 + i for i in range(wb_sectors - 1)] + [end]
    fat += [free] * (ss // 4 - len(fat))

    def entry(name, kind, child, left, right, start, size):
        n = name.encode("utf-16-le") + b"\0\0"
        return (pad(n, 64)[:64] + struct.pack("<HBB", len(n), kind, 1) + struct.pack("<III", left, right, child) +
                b"\0" * 16 + b"\0" * 4 + b"\0" * 16 + struct.pack("<IQ", start, size))
    empty = b"\0" * 64 + struct.pack("<HBB", 0, 0, 0) + struct.pack("<III", nostream, nostream, nostream) + b"\0" * 48
    directory = (entry("Root Entry", 5, 1, nostream, nostream, 3, 64 * -(-len(extra) // 64)) +
                 entry("Workbook", 2, nostream, 2, nostream, 4, len(workbook)) +
                 entry("Extra", 2, nostream, nostream, nostream, 0, len(extra)))
    directory += empty * ((ss - len(directory)) // 128)
    minifat = [i + 1 for i in range(-(-len(extra) // 64) - 1)] + [end]
    header = (b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16 + struct.pack("<HHHHH", 0x3E, 4, 0xFFFE, 12, 6) +
              b"\0" * 6 + struct.pack("<IIIIIIIII", 1, 1, 1, 0, 4096, 2, 1, end, 0) +
              struct.pack("<I", 0) + struct.pack("<I", free) * 108)
    body = (pad(header, ss) + struct.pack("<%dI" % len(fat), *fat) + directory +
            pad(struct.pack("<%dI" % len(minifat), *minifat), ss) + pad(extra, ss) + pad(workbook, ss))
    open(path, "wb").write(body)


def test_version4():
    """A compound file with 4,096-byte sectors from another writer: rewritten
    with its sector size and its other stream kept."""
    before = os.path.join(WORK, "v4-before.xls")
    extra = bytes(range(256)) * 2 + b"tail"
    write_v4(before, biff_check.workbook_stream(os.path.join(FIXTURES, "main.xls")), extra)
    after = os.path.join(WORK, "v4.xls")
    shutil.copyfile(before, after)
    code, out = run(after, "batch:目标:四", "save")
    if code != 0 or "matched 9" not in out:
        fail("version 4", out.strip())
        return
    data = open(after, "rb").read()
    if struct.unpack_from("<H", data, 30)[0] != 12 or len(data) % 4096:
        fail("version 4", "the sector size changed")
    if streams(after).get("Extra") != extra:
        fail("version 4", "the other stream changed")
    # xlrd reads 512-byte sectors only: the same edit of the same workbook
    # stream in the fixture's own container, checked there, must give the
    # same stream.
    v3_before, v3 = copy("main.xls", "v3-before.xls"), copy("main.xls", "v3.xls")
    run(v3, "batch:目标:四", "save")
    check_rewrite("version 4", v3_before, v3, "四", [("数据", 0, 0), ("数据", 0, 2), ("数据", 3, 0), ("数据", 4, 0),
                  ("数据", 9, 3), ("数据", 65535, 255), ("数组", 0, 2), ("其他", 1, 1), ("其他", 2, 1)])
    if biff_check.workbook_stream(after) != biff_check.workbook_stream(v3):
        fail("version 4", "the workbook stream differs from the same edit in 512-byte sectors")


def test_damage():
    """Damaged copies (cut short, header, tables, directory and records
    overwritten) are refused or rewritten whole: never a crash or a hang, and
    a saved result always reads again."""
    main = os.path.join(FIXTURES, "main.xls")
    data = open(main, "rb").read()
    stream_at = data.find(struct.pack("<HHH", 0x809, 16, 0x600))  # the workbook stream's BOF
    spots = list(range(0, 512, 8)) + list(range(512, 2048, 127)) + \
        [stream_at + k for k in range(0, 4000, 97)] + [len(data) - 512 * k for k in range(1, 12, 2)]
    variants = [data[:n] for n in (600, 4096, len(data) // 3, len(data) - 100)]
    for spot in spots:
        for junk in (b"\xff\xff\xff\xff", b"\x7f\x00\x10\x00"):
            variants.append(data[:spot] + junk + data[spot + 4:])
    path = os.path.join(WORK, "damaged.xls")
    outcomes = {}
    for i, v in enumerate(variants):
        open(path, "wb").write(v)
        try:
            r = subprocess.run([TOOL, path, "batch:目标:X", "save"], capture_output=True, text=True, timeout=30)
        except subprocess.TimeoutExpired:
            fail("damage", "variant %d hung" % i)
            continue
        outcomes[r.returncode] = outcomes.get(r.returncode, 0) + 1
        if r.returncode not in (0, 2):
            fail("damage", "variant %d: exit %d %s" % (i, r.returncode, r.stderr[-200:]))
        elif r.returncode == 2 and open(path, "rb").read() != v:
            fail("damage", "variant %d refused but changed" % i)
        elif r.returncode == 0 and "saved" in r.stdout:
            again = subprocess.run([TOOL, path, "dump"], capture_output=True, text=True, timeout=30)
            if again.returncode != 0:
                fail("damage", "variant %d saved a workbook that does not read again: %s" % (i, again.stdout[-200:]))
    if not outcomes.get(2) or not outcomes.get(0):
        fail("damage", "expected both refusals and rewrites, got %s" % outcomes)


def test_application():
    """The built-in application opens .xls workbooks too: the batch's writes
    through the object model, saved by Workbook.Save."""
    if not APP_DRIVER:
        return
    before = copy("main.xls", "app-before.xls")
    after = copy("main.xls", "app.xls")
    r = subprocess.run([APP_DRIVER, after, "batch:4:B2:应用", "batch:4:D3:应用", "batch:1:IV65536:应用", "save"],
                       capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        fail("application", r.stderr.strip())
        return
    check_rewrite("application", before, after, "应用", [("其他", 1, 1), ("其他", 2, 3), ("数据", 65535, 255)])
    # An array formula cell is refused through the object model as well.
    r = subprocess.run([APP_DRIVER, after, "value:2:B2:x"], capture_output=True, text=True, timeout=120)
    if r.returncode == 0 or "array formula" not in r.stderr:
        fail("application", "writing into an array formula gave %r" % r.stderr.strip())


def test_libreoffice_opens():
    """LibreOffice opens the rewritten workbooks and sees the new texts."""
    paths = [os.path.join(WORK, f)
             for f in ["batch-short.xls", "batch-long.xls", "split-MULRK.xls", "group.xls", "anchor.xls"]]
    paths = [p for p in paths if os.path.exists(p)]
    out = os.path.join(WORK, "lo")
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["soffice", "--headless", "-env:UserInstallation=file://" + tmp, "--convert-to", "xlsx",
                        "--outdir", out] + paths, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=240)
    expect = {"batch-short": ("数据", "A1", "已替换"), "batch-long": ("数据", "IV65536", "新" * 5000),
              "split-MULRK": ("数据", "C2", "拆分"), "group": ("其他", "E3", "G"),
              "anchor": ("其他", "E4", "=D4*2")}
    for p in paths:
        name = os.path.splitext(os.path.basename(p))[0]
        x = os.path.join(out, name + ".xlsx")
        if not os.path.exists(x):
            fail("LibreOffice", "could not open %s" % name)
            continue
        sheet, cell, value = expect[name]
        got = openpyxl.load_workbook(x)[sheet][cell].value
        if got != value:
            fail("LibreOffice", "%s!%s in %s reads %r" % (sheet, cell, name, (got or "")[:20]))


def main():
    global TOOL, FIXTURES, WORK, APP_DRIVER
    TOOL, top = sys.argv[1:3]
    APP_DRIVER = sys.argv[3] if len(sys.argv) > 3 else None
    shutil.rmtree(top, ignore_errors=True)
    FIXTURES, WORK = os.path.join(top, "fixtures"), os.path.join(top, "work")
    os.makedirs(WORK)
    make_fixtures.make(FIXTURES)
    for test in [test_read, test_batch, test_format_reuse, test_split_runs, test_refused, test_shared_group_whole,
                 test_shared_anchor, test_version4,
                 test_damage, test_application, test_libreoffice_opens]:
        try:
            test()
        except Exception as e:
            fail(test.__name__, "raised %r" % e)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
