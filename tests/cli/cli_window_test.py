#!/usr/bin/python3
"""cellsweep-cli on sheets read in windows: a sheet too large to hold is read and
written window by window, and the workbook saved is the one a whole read makes.

CELLSWEEP_SHEET_WINDOW sets the window small, so small sheets take that path.
Run as: cli_window_test.py PATH/TO/cellsweep-cli [unittest arguments]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

import openpyxl

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from workbooks import inline, package  # noqa: E402

CLI = None
FIND, REPLACE = "旧值", "新值"
WINDOW = "3000"  # bytes: the sheets below span dozens of windows
NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'

STYLES = (f'<?xml version="1.0" encoding="UTF-8"?><styleSheet {NS}>'
          '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
          '<fills count="1"><fill><patternFill patternType="none"/></fill></fills>'
          '<borders count="1"><border/></borders><cellStyleXfs count="1"><xf/></cellStyleXfs>'
          '<cellXfs count="2"><xf/><xf numFmtId="3" applyNumberFormat="1"/></cellXfs></styleSheet>')


def text(ref, s, style=0):
    return inline(ref, s, style or None)


def sheet(rows_xml, after=""):
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<worksheet {NS}><dimension ref="A1:E3000"/>'
            f'<sheetData>{rows_xml}</sheetData>{after}</worksheet>')


def big_rows(extra=None, shared=True):
    """3,000 rows: every 97th row holds the search text; row 5 anchors a shared
    formula its column shares down to row 2,000 (unless not shared); rows
    1,000-1,009 and their cells carry no numbers; a comment and CDATA sit
    among the rows."""
    out = []
    for r in range(1, 3001):
        cells = [text(f"A{r}", f"{FIND}{r}" if r % 97 == 0 else f"行{r}", 1 if r % 5 == 0 else 0),
                 f'<c r="B{r}"><v>{r}</v></c>']
        if not shared:
            pass
        elif r == 5:
            cells.append(f'<c r="C5" t="str"><f t="shared" ref="C5:C2000" si="0">"{FIND}"&amp;B5</f><v>{FIND}5</v></c>')
        elif 5 < r <= 2000:
            cells.append(f'<c r="C{r}" t="str"><f t="shared" si="0"/><v>x</v></c>')
        if r == 1500:
            cells.append(f'<c r="D1500" t="inlineStr"><is><t><![CDATA[<row r="9">{FIND}</row>]]></t></is></c>')
        if extra and r in extra:
            cells.append(extra[r])
        if 1000 <= r < 1010:
            body = "".join(c.replace(f' r="A{r}"', "").replace(f' r="B{r}"', "") for c in cells[:2]) + "".join(cells[2:])
            out.append(f"<row>{body}</row>")
        else:
            out.append(f'<row r="{r}">{"".join(cells)}</row>')
        if r in (700, 776):
            out.append("<!-- </row></sheetData> -->")
    return "".join(out)


def unordered():
    rows = big_rows({3000: text("E3000", FIND)})
    last = rows.index('<row r="3000">')
    return rows[last:] + rows[:last]


def write_book(path, sheet_xml, damage_at=None):
    package(path, sheet=sheet_xml, sheet_name="表", styles=STYLES)
    if damage_at is not None:
        # Spoil the compressed sheet near its end: found only when the last windows are read.
        with zipfile.ZipFile(path) as z:
            info = z.getinfo("xl/worksheets/sheet1.xml")
        with open(path, "r+b") as f:
            f.seek(info.header_offset + 26)
            n, m = int.from_bytes(f.read(2), "little"), int.from_bytes(f.read(2), "little")
            at = info.header_offset + 30 + n + m + int(info.compress_size * damage_at)
            f.seek(at)
            spoilt = bytes(b ^ 0xFF for b in f.read(16))
            f.seek(at)
            f.write(spoilt)


def make_tree(root):
    books = {
        "big.xlsx": sheet(big_rows(), after='<mergeCells count="1"><mergeCell ref="E1:E2"/></mergeCells>'),
        # An array formula over rows 2,500-2,600 holding a match: refused, in any window.
        "array.xlsx": sheet(big_rows({2500: f'<c r="E2500" t="str"><f t="array" ref="E2500:E2600">"{FIND}"</f><v>{FIND}</v></c>',
                                      2550: f'<c r="E2550" t="str"><v>{FIND}</v></c>'})),
        # No shared formula loses its anchor: windows are written rendering only
        # their edited rows; a text with '?' and '!', and an end tag with a space.
        "plain.xlsx": sheet(big_rows({1164: text("C1164", f"{FIND}?!")}, shared=False).replace(
            '<c r="B1261"><v>1261</v></c></row>', '<c r="B1261"><v>1261</v></c></row >')),
        # Rows out of order (the last one first): read whole whatever its size.
        "unordered.xlsx": sheet(unordered()),
        # No cells at all, and more than a window of other content: read whole.
        "nocells.xlsx": (f'<?xml version="1.0" encoding="UTF-8"?>\n<worksheet {NS}><sheetData/><mergeCells count="400">'
                         + "".join(f'<mergeCell ref="A{2 * r + 1}:B{2 * r + 2}"/>' for r in range(400))
                         + "</mergeCells></worksheet>"),
    }
    for name, xml in books.items():
        write_book(os.path.join(root, name), xml)
    write_book(os.path.join(root, "damaged.xlsx"), sheet(big_rows()), damage_at=0.9)


def files_under(root):
    out = {}
    for name in sorted(os.listdir(root)):
        with open(os.path.join(root, name), "rb") as f:
            out[name] = f.read()
    return out


def parts(path):
    with zipfile.ZipFile(path) as z:
        return {n: z.read(n) for n in z.namelist()}


class WindowedSheets(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="cs_window_")
        cls.before = os.path.join(cls.tmp, "before")
        os.makedirs(cls.before)
        make_tree(cls.before)
        cls.runs = {}
        for label, window in (("whole", None), ("windowed", WINDOW)):
            folder = os.path.join(cls.tmp, label)
            shutil.copytree(cls.before, folder)
            env = dict(os.environ)
            env.pop("CELLSWEEP_SHEET_WINDOW", None)
            if window:
                env["CELLSWEEP_SHEET_WINDOW"] = window
            r = subprocess.run([CLI, "--folder", folder, "--find", FIND, "--replace", REPLACE, "--jobs", "1"],
                               capture_output=True, env=env, timeout=120)
            cls.runs[label] = (r, folder)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_windowed_run_saves_what_a_whole_read_saves(self):
        (whole, wdir), (windowed, sdir) = self.runs["whole"], self.runs["windowed"]
        self.assertEqual(whole.returncode, windowed.returncode)
        self.assertEqual(whole.stdout.replace(wdir.encode(), b"D"), windowed.stdout.replace(sdir.encode(), b"D"))
        for name in ("big.xlsx", "plain.xlsx", "unordered.xlsx"):
            self.assertEqual(parts(os.path.join(wdir, name)), parts(os.path.join(sdir, name)), name)

    def test_cells_rewritten_and_shared_formula_written_out(self):
        path = os.path.join(self.runs["windowed"][1], "big.xlsx")
        ws = openpyxl.load_workbook(path).active
        for r in range(1, 3001):
            want = REPLACE if r % 97 == 0 else f"行{r}"
            self.assertEqual(want, ws[f"A{r}"].value, r)
            self.assertEqual(r, ws[f"B{r}"].value)
            if r % 97 == 0:
                self.assertEqual("center", ws[f"A{r}"].alignment.horizontal)
                self.assertTrue(ws[f"A{r}"].alignment.shrink_to_fit)
                self.assertEqual("#,##0" if r % 5 == 0 else "General", ws[f"A{r}"].number_format)
        self.assertEqual(REPLACE, ws["C5"].value)
        # The anchor lost its formula: every cell that shared it has it written out.
        for r in (6, 1003, 1999, 2000):
            self.assertEqual(f'="{FIND}"&B{r}', ws[f"C{r}"].value, r)
        self.assertEqual(REPLACE, ws["D1500"].value)
        self.assertEqual(["E1:E2"], [str(m) for m in ws.merged_cells.ranges])
        ws = openpyxl.load_workbook(os.path.join(self.runs["windowed"][1], "plain.xlsx")).active
        for r in range(1, 3001):
            self.assertEqual(REPLACE if r % 97 == 0 else f"行{r}", ws[f"A{r}"].value, r)
            self.assertEqual(r, ws[f"B{r}"].value)
        self.assertEqual((REPLACE, REPLACE), (ws["D1500"].value, ws["C1164"].value))
        ws = openpyxl.load_workbook(os.path.join(self.runs["windowed"][1], "unordered.xlsx")).active
        self.assertEqual((REPLACE, REPLACE, "行96"), (ws["E3000"].value, ws["A97"].value, ws["A96"].value))

    def test_refused_and_damaged_books_are_left_as_they_were(self):
        before = files_under(self.before)
        for label in ("whole", "windowed"):
            r, folder = self.runs[label]
            after = files_under(folder)
            out = r.stdout.decode()
            for name, why in (("array.xlsx", "array formula"), ("damaged.xlsx", "damaged")):
                self.assertEqual(before[name], after[name], f"{label}: {name}")
                line = next(l for l in out.splitlines() if name in l and "failed" in l)
                self.assertIn(why, line, f"{label}: {out}")
            self.assertNotEqual(0, r.returncode)


if __name__ == "__main__":
    CLI = sys.argv.pop(1)
    unittest.main()
