#!/usr/bin/python3
"""Writes the .xls fixtures: .xlsx workbooks made by openpyxl, converted to
.xls by LibreOffice headless in one call; and, for the records other writers
rarely produce, small workbooks put together here record by record
(hand_made_xls).

    make_fixtures.py OUTDIR
"""
import datetime
import os
import struct
import subprocess
import sys
import tempfile

import openpyxl
from openpyxl.chart import BarChart, Reference
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side

# Texts long and many enough that the shared-string table runs past one
# record (8,224 bytes) with strings across the boundary.
MANY = ["条目%03d 中文文本与 Latin mix 数据" % i for i in range(400)]
LONG = "长文本" * 3000 + "目标"  # 9,002 characters, 18,004 bytes as UTF-16


def main_book(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "数据"
    red = Font(name="Arial", size=13, bold=True, color="FF0000")
    fill = PatternFill("solid", fgColor="FFFF00")
    thin = Side(style="thin")
    ws["A1"] = "目标在此"
    ws["A1"].font = red
    ws["A1"].fill = fill
    ws["A1"].border = Border(left=thin, bottom=thin)
    ws["A1"].alignment = Alignment(horizontal="right", vertical="top", wrap_text=True)
    ws["B1"] = "不相干"
    ws["C1"] = "另一个目标"
    ws["C1"].font = red
    ws["C1"].fill = fill
    ws["C1"].border = Border(left=thin, bottom=thin)
    ws["C1"].alignment = Alignment(horizontal="right", vertical="top", wrap_text=True)
    # Numbers the writer stores as RK, several in a row as MULRK.
    for c, v in enumerate([1, 2, 3.5, 0.25, -7, 123456], start=1):
        ws.cell(row=2, column=c, value=v)
    ws["A3"] = 3.14159265358979
    ws["B3"] = datetime.datetime(2024, 2, 29)
    ws["B3"].number_format = "yyyy-mm-dd"
    ws["C3"] = True
    ws["A4"] = '=B1&"目标"'  # a formula with a text result
    ws["B4"] = "=A2+B2"
    ws.merge_cells("A5:C5")
    ws["A5"] = "合并的目标"
    for i, t in enumerate(MANY):
        ws.cell(row=10 + i, column=1, value=t)
        ws.cell(row=10 + i, column=2, value=i)
    ws["D10"] = LONG
    ws["IV65536"] = "末尾目标"
    ws["IV1"] = "列IV"
    # Formatted empty cells side by side: written as MULBLANK.
    for c in range(5, 9):
        ws.cell(row=6, column=c).fill = fill
    ws["F6"] = None
    arr = wb.create_sheet("数组")
    arr["A1"] = 1
    arr["A2"] = 2
    arr["B1"] = "=A1:A2*2"
    arr.formula_attributes["B1"] = {"t": "array", "ref": "B1:B2"}
    arr["C1"] = "数组旁目标"
    wb.create_sheet("空")
    other = wb.create_sheet("其他")
    other["B2"] = "又一个目标"
    other["B3"] = "目标"
    for r in range(1, 6):
        other.cell(row=r, column=4, value=r)
        other.cell(row=r, column=5, value="=D%d*2" % r)
    cs = wb.create_chartsheet("图表")
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=1, max_col=6, min_row=2, max_row=2), from_rows=True)
    cs.add_chart(chart)
    wb.save(path)


def make(out):
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src")
        os.makedirs(src)
        main_book(os.path.join(src, "main.xlsx"))
        profile = "file://" + os.path.join(tmp, "profile")
        subprocess.run(["soffice", "--headless", "-env:UserInstallation=" + profile, "--convert-to", "xls",
                        "--outdir", out] + [os.path.join(src, f) for f in sorted(os.listdir(src))],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=240)
    for f in ["main.xls"]:
        if not os.path.exists(os.path.join(out, f)):
            sys.exit("make_fixtures: LibreOffice did not write " + f)


# ---------------------------------------------------------------- by hand
# BIFF8 records written here, not by any spreadsheet writer, in a compound
# file written here too.

MAX_DATA = 8224
CONTINUE = 0x3C


def record(rtype, data):
    assert len(data) <= MAX_DATA
    return struct.pack("<HH", rtype, len(data)) + data


def units(text):
    """The UTF-16LE bytes of a str that may hold lone surrogates."""
    return text.encode("utf-16-le", "surrogatepass")


def count(text):
    """The length of a text in UTF-16 units, as records count it."""
    return len(units(text)) // 2


def string_pieces(text, cuts, high):
    """The characters of text cut at the positions in cuts, each piece
    compressed (one byte a character) or not as high says, one flag a piece."""
    bounds = [0] + list(cuts) + [len(text)]
    out = []
    for k in range(len(bounds) - 1):
        piece = text[bounds[k]:bounds[k + 1]]
        out.append((high[k], units(piece) if high[k] else piece.encode("latin-1")))
    return out


def continued(rtype, head, pieces):
    """A record whose data is head followed by a string's pieces, each piece
    after the first in a CONTINUE record of its own that starts with the
    piece's compression flag."""
    first_high, first = pieces[0]
    data = head + first
    out = record(rtype, data)
    for high, chars in pieces[1:]:
        out += record(CONTINUE, bytes([1 if high else 0]) + chars)
    return out


def label(row, col, text, cuts=(), high=None, xf=15):
    """A LABEL cell; with cuts, its text runs on into CONTINUE records."""
    if high is None:
        high = [any(ord(ch) > 0xFF for ch in text)] * (len(cuts) + 1)
    pieces = string_pieces(text, cuts, high)
    head = struct.pack("<HHHHB", row, col, xf, count(text), 1 if high[0] else 0)
    return continued(0x204, head, pieces)


def label_sst(row, col, index, xf=15):
    return record(0xFD, struct.pack("<HHHI", row, col, xf, index))


def sst(strings, unique=None, total=None):
    """A shared-string table whose header may count other than it holds;
    split into CONTINUE records where a string's characters reach a record's
    end."""
    unique = len(strings) if unique is None else unique
    body = [struct.pack("<II", len(strings) if total is None else total, unique)]
    recs, data = b"", body[0]
    rtype = 0xFC
    for text in strings:
        high = any(ord(ch) > 0xFF for ch in text)
        width = 2 if high else 1
        if len(data) + 3 + width > MAX_DATA:
            recs += record(rtype, data)
            rtype, data = CONTINUE, b""
        data += struct.pack("<HB", count(text), 1 if high else 0)
        chars = units(text) if high else text.encode("latin-1")
        while chars:
            room = (MAX_DATA - len(data)) // width * width
            if room == 0:
                recs += record(rtype, data)
                rtype, data = CONTINUE, bytes([1 if high else 0])
                continue
            data += chars[:room]
            chars = chars[room:]
    return recs + record(rtype, data)


def hand_made_xls(path, sheets, shared=b""):
    """A BIFF8 workbook: sheets is a list of (name, cell records); shared the
    SST records (or none). One font, the 16 style formats and one cell
    format (15)."""
    def bof(kind):
        return record(0x809, struct.pack("<HHHHII", 0x600, kind, 0x0DBB, 0x07CC, 0, 6))

    def short_text(text):
        return struct.pack("<BB", len(text), 1) + units(text)

    font = struct.pack("<HHHHHBBBB", 200, 0, 0x7FFF, 400, 0, 0, 0, 0, 0) + short_text("Arial")
    style_xf = struct.pack("<HHHBBBBIIH", 0, 0, 0xFFF5, 0x20, 0, 0, 0xF4, 0, 0, 0x20C0)
    cell_xf = struct.pack("<HHHBBBBIIH", 0, 0, 0x0001, 0x20, 0, 0, 0, 0, 0, 0x20C0)
    head = bof(5) + record(0x42, struct.pack("<H", 1200))
    head += record(0x3D, struct.pack("<HHHHHHHHH", 0, 0, 0x4000, 0x2000, 0x38, 0, 0, 1, 0x258))
    head += record(0x31, font) * 5 + record(0xE0, style_xf) * 15 + record(0xE0, cell_xf)
    head += record(0x293, struct.pack("<HBB", 0x8000, 0, 0xFF))
    bounds_len = sum(4 + 6 + 2 + 2 * len(name) for name, _ in sheets)
    tail = shared + record(0x0A, b"")
    at = len(head) + bounds_len + len(tail)
    boundsheets, bodies = b"", b""
    for name, cells in sheets:
        boundsheets += record(0x85, struct.pack("<IBB", at, 0, 0) + short_text(name))
        body = bof(0x10) + record(0x200, struct.pack("<IIHHH", 0, 100, 0, 10, 0)) + cells
        body += record(0x23E, struct.pack("<HHHHHHHI", 0x06B6, 0, 0, 0x40, 0, 0, 0, 0)) + record(0x0A, b"")
        bodies += body
        at += len(body)
    stream = head + boundsheets + tail + bodies
    stream += b"\0" * (4096 - len(stream)) if len(stream) < 4096 else b""  # kept out of the mini stream
    write_compound(path, stream)


def write_compound(path, workbook):
    """A version-3 compound file (512-byte sectors) holding only a Workbook stream."""
    ss, end, free, fatsect, nostream = 512, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD, 0xFFFFFFFF
    data = workbook + b"\0" * (-len(workbook) % ss)
    n_data = len(data) // ss
    n_fat = 1
    while n_fat * 128 < n_fat + 1 + n_data:
        n_fat += 1
    assert n_fat <= 109
    # Sectors: the FAT, the directory, the stream.
    fat = [fatsect] * n_fat + [end] + [n_fat + 2 + i for i in range(n_data - 1)] + [end]
    fat += [free] * (n_fat * 128 - len(fat))

    def entry(name, kind, child, start, size):
        n = units(name) + b"\0\0"
        return (n + b"\0" * (64 - len(n)) + struct.pack("<HBB", len(n), kind, 1) +
                struct.pack("<III", nostream, nostream, child) + b"\0" * 36 + struct.pack("<IQ", start, size))
    empty = b"\0" * 64 + struct.pack("<HBB", 0, 0, 0) + struct.pack("<III", nostream, nostream, nostream) + b"\0" * 48
    directory = entry("Root Entry", 5, 1, end, 0) + entry("Workbook", 2, nostream, n_fat + 1, len(workbook))
    directory += empty * 2
    difat = list(range(n_fat)) + [free] * (109 - n_fat)
    header = (b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16 + struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) +
              b"\0" * 6 + struct.pack("<IIIIIIIII", 0, n_fat, n_fat, 0, 4096, end, 0, end, 0) +
              struct.pack("<109I", *difat))
    with open(path, "wb") as f:
        f.write(header + struct.pack("<%dI" % len(fat), *fat) + directory + data)


if __name__ == "__main__":
    make(sys.argv[1])
