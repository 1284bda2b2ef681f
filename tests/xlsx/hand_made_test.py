#!/usr/bin/python3
"""cellsweep-cli on packages written part by part, for what other producers write
and the Python writers do not: style lists with markup-compatibility blocks,
surrogate escapes without their partner, shared formulas over whole rows and
columns, cell texts at the length limit. Results are read back by openpyxl
(and by LibreOffice where it is installed), never only by the engine.

Run as: hand_made_test.py PATH/TO/cellsweep-cli [unittest arguments]
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

import openpyxl

CLI = None
MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
DOC_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
MC_NS = "http://schemas.openxmlformats.org/markup-compatibility/2006"
X14AC_NS = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac"

PLAIN_STYLES = (
    '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
    '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>'
    '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
    '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
    '<cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs>')


def package(path, cells_xml, styles_body=PLAIN_STYLES):
    """A one-sheet workbook ("Sheet1") with these cells and this styles part body."""
    parts = {
        "[Content_Types].xml":
            '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
            '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
            '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
            '</Types>',
        "_rels/.rels":
            '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="%s">'
            '<Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>' % (REL_NS, DOC_REL),
        "xl/workbook.xml":
            '<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="%s" xmlns:r="%s"><sheets>'
            '<sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>' % (MAIN_NS, DOC_REL),
        "xl/_rels/workbook.xml.rels":
            '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="%s">'
            '<Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/>'
            '<Relationship Id="rId2" Type="%s/styles" Target="styles.xml"/></Relationships>' % (REL_NS, DOC_REL, DOC_REL),
        "xl/styles.xml":
            '<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="%s" xmlns:mc="%s" xmlns:x14ac="%s" '
            'mc:Ignorable="x14ac">%s<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>'
            '</styleSheet>' % (MAIN_NS, MC_NS, X14AC_NS, styles_body),
        "xl/worksheets/sheet1.xml":
            '<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="%s" xmlns:r="%s"><sheetData>%s</sheetData></worksheet>'
            % (MAIN_NS, DOC_REL, cells_xml),
    }
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts.items():
            z.writestr(name, text.encode("utf-8"))


def inline(ref, text, style=None):
    s = ' s="%d"' % style if style is not None else ""
    return '<c r="%s"%s t="inlineStr"><is><t>%s</t></is></c>' % (ref, s, text)


def alternate(element):
    """One list entry as a markup-compatibility block, as some producers write it."""
    return ('<mc:AlternateContent><mc:Choice Requires="x14ac">%s</mc:Choice><mc:Fallback>%s</mc:Fallback>'
            '</mc:AlternateContent>' % (element, element))


def resolve_alternates(src, dst):
    """The package as a reader that knows no extension sees it: every block
    replaced by its Fallback (what openpyxl, which skips blocks, can then read)."""
    block = re.compile(rb"<mc:AlternateContent>.*?<mc:Fallback>(.*?)</mc:Fallback></mc:AlternateContent>", re.S)
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zout:
        for info in zin.infolist():
            data = zin.read(info.filename)
            if info.filename == "xl/styles.xml":
                data = block.sub(rb"\1", data)
            zout.writestr(info.filename, data)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest(), os.stat(path).st_mtime_ns


def units(text):
    """A cell text as UTF-16 code units, its _xHHHH_ escapes decoded (openpyxl
    leaves them as they are written)."""
    out = []
    for piece in re.split(r"(_x[0-9A-Fa-f]{4}_)", text):
        if re.fullmatch(r"_x[0-9A-Fa-f]{4}_", piece):
            out.append(int(piece[2:6], 16))
        else:
            raw = piece.encode("utf-16-le", "surrogatepass")
            out.extend(int.from_bytes(raw[i:i + 2], "little") for i in range(0, len(raw), 2))
    return out


class Temp(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="cellsweep-hand-")
        self.addCleanup(shutil.rmtree, self.root)
        self.data = os.path.join(self.root, "data")
        os.makedirs(self.data)

    def run_cli(self, *args):
        r = subprocess.run([CLI, "--folder", self.data, "--jobs", "1"] + list(args), capture_output=True,
                           timeout=120)
        return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")

    def libreoffice(self, path, to):
        """The workbook converted by LibreOffice (which recalculates what it must)."""
        out = os.path.join(self.root, "lo")
        profile = "file://" + os.path.join(self.root, "lo-profile")
        subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless", "--convert-to", to,
                        "--outdir", out, path], check=True, capture_output=True, timeout=180)
        return os.path.join(out, os.path.splitext(os.path.basename(path))[0] + "." + to.split(":")[0])


class MarkupBlocks(Temp):
    """Style lists whose entries may be markup-compatibility blocks, one entry each."""

    STYLES = (
        '<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font>'
        + alternate('<font><b/><sz val="11"/><name val="Calibri"/></font>') + '</fonts>'
        '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>'
        '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
        '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
        '<cellXfs count="3"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
        + alternate('<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>')
        + '<xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>')
    # A1 plain, B1 bold (the block), C1 a date format after the block, D1 a bold number.
    CELLS = ('<row r="1">%s%s<c r="C1" s="2"><v>45000</v></c><c r="D1" s="1"><v>45000</v></c></row>'
             % (inline("A1", "plain x1"), inline("B1", "bold x1", 1)))

    def test_new_formats_are_counted_after_every_entry(self):
        path = os.path.join(self.data, "blocks.xlsx")
        package(path, self.CELLS, self.STYLES)
        code, out, err = self.run_cli("--find", "x1", "--replace", "R")
        self.assertEqual(code, 0, out + err)
        self.assertIn("cells rewritten: 2", out.splitlines())
        with zipfile.ZipFile(path) as z:
            styles = z.read("xl/styles.xml").decode()
        cellxfs = re.search(r'<cellXfs count="(\d+)">(.*)</cellXfs>', styles, re.S)
        entries = re.findall(r"<mc:AlternateContent>.*?</mc:AlternateContent>|<xf .*?(?:/>|</xf>)", cellxfs.group(2), re.S)
        self.assertEqual(int(cellxfs.group(1)), len(entries), "the count names every entry, a block as one")
        self.assertEqual(len(entries), 5, entries)
        self.assertEqual(entries[1], alternate('<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" '
                                               'applyFont="1"/>'), "the entries read stay as they were")
        # The clone of the block is a block whose every choice is aligned.
        self.assertEqual(entries[4].count('<alignment horizontal="center" shrinkToFit="1"/>'), 2, entries[4])

        resolved = os.path.join(self.root, "resolved.xlsx")
        resolve_alternates(path, resolved)
        ws = openpyxl.load_workbook(resolved).active
        readers = [("openpyxl", ws)]
        if shutil.which("soffice"):
            readers.append(("LibreOffice", openpyxl.load_workbook(self.libreoffice(path, "xlsx")).active))
        for reader, ws in readers:
            with self.subTest(reader=reader):
                for ref, bold in (("A1", False), ("B1", True)):
                    c = ws[ref]
                    self.assertEqual(c.value, "R", ref)
                    self.assertEqual((c.alignment.horizontal, bool(c.alignment.shrink_to_fit)), ("center", True), ref)
                    self.assertEqual(bool(c.font.b), bold, ref)
                self.assertTrue(ws["C1"].is_date, "C1 keeps the date format after the block")
                self.assertEqual((ws["D1"].value, bool(ws["D1"].font.b), ws["D1"].alignment.horizontal == "center"),
                                 (45000, True, False), "a bold number keeps its value and format")

    def test_a_bold_number_is_read_with_its_own_format(self):
        path = os.path.join(self.data, "number.xlsx")
        package(path, self.CELLS, self.STYLES)
        before = digest(path)
        code, out, err = self.run_cli("--find", "/", "--replace", "R", "--dry-run")
        self.assertEqual(code, 0, out + err)
        would = [l for l in out.splitlines() if l.startswith("  would rewrite: ")]
        self.assertEqual([l.split(" | ")[2] for l in would], ["C1"], "only the date cell shows a date: " + out)
        self.assertEqual(digest(path), before)

    def test_a_list_that_cannot_be_counted_is_refused(self):
        xf = '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
        cases = {
            "two-in-a-choice": ('<mc:AlternateContent><mc:Choice Requires="x14ac">%s%s</mc:Choice><mc:Fallback>%s'
                                '</mc:Fallback></mc:AlternateContent>' % (xf, xf, xf), "cellXfs"),
            "empty-fallback": ('<mc:AlternateContent><mc:Choice Requires="x14ac">%s</mc:Choice><mc:Fallback/>'
                               '</mc:AlternateContent>' % xf, "cellXfs"),
            "date-or-not": ('<mc:AlternateContent><mc:Choice Requires="x14ac">%s</mc:Choice><mc:Fallback>%s'
                            '</mc:Fallback></mc:AlternateContent>' % (xf.replace('"0" fontId', '"14" fontId'), xf),
                            "cellXfs"),
            "font-list": (None, "fonts"),
        }
        paths = {}
        for name, (block, listed) in cases.items():
            styles = PLAIN_STYLES
            if block:
                styles = styles.replace('<cellXfs count="1">', '<cellXfs count="2">').replace("</cellXfs>", block + "</cellXfs>")
            else:
                styles = styles.replace("</fonts>", '<mc:AlternateContent><mc:Choice Requires="x14ac"/>'
                                                    '</mc:AlternateContent></fonts>')
            paths[name] = os.path.join(self.data, name + ".xlsx")
            package(paths[name], '<row r="1">%s</row>' % inline("A1", "text 1"), styles)
        before = {name: digest(p) for name, p in paths.items()}
        code, out, err = self.run_cli("--find", "1", "--replace", "R")
        self.assertEqual(code, 1, out + err)
        for name, (_, listed) in cases.items():
            with self.subTest(name):
                self.assertEqual(digest(paths[name]), before[name], "left byte for byte")
                reason = [l for l in out.splitlines() if l.startswith("  failed: " + paths[name] + ": ")]
                self.assertEqual(len(reason), 1, out)
                self.assertIn("the %s list" % listed, reason[0])
                self.assertIn("markup-compatibility block", reason[0])


class LoneSurrogates(Temp):
    """Escapes of surrogates without their partner stay in the text around a match."""

    def test_units_outside_the_match_are_kept(self):
        texts = {
            "A1": "a_xD800_b 1 _xDC00_",        # lone high and low, inline
            "B1": "_xDBFF__xD83D__xDE00_ 1",    # a lone high before a pair
            "C1": "_xDE00__xD83D_1",            # low before high: two lone units
            "D1": "_xD800_ keep",               # not matched: its bytes stay as they were
        }
        path = os.path.join(self.data, "lone.xlsx")
        package(path, '<row r="1">%s</row>' % "".join(inline(ref, t) for ref, t in texts.items()))
        code, out, err = self.run_cli("--find", "1", "--replace", "2", "--within")
        self.assertEqual(code, 0, out + err)
        self.assertIn("cells rewritten: 3", out.splitlines())
        ws = openpyxl.load_workbook(path).active
        for ref, text in texts.items():
            self.assertEqual(units(ws[ref].value), units(text.replace("1", "2")), ref)
        with zipfile.ZipFile(path) as z:
            sheet = z.read("xl/worksheets/sheet1.xml").decode()
        for kept in ("a_xD800_b 2 _xDC00_", "_xDE00__xD83D_2", inline("D1", "_xD800_ keep")):
            self.assertIn(kept, sheet)

    def test_a_shared_string_round_trips(self):
        path = os.path.join(self.data, "shared.xlsx")
        wb = openpyxl.Workbook()
        wb.active["A1"] = "x_xD800_y 1"
        wb.active["A2"] = "x_xD800_y keep"
        wb.save(path)
        code, out, err = self.run_cli("--find", "1", "--replace", "2", "--within")
        self.assertEqual(code, 0, out + err)
        ws = openpyxl.load_workbook(path).active
        self.assertEqual(units(ws["A1"].value), units("x_xD800_y 2"))
        self.assertEqual(ws["A2"].value, "x_xD800_y keep")


class WholeRowsAndColumns(Temp):
    """A shared formula over whole rows and columns, its anchor overwritten: the
    other cells get it written out for themselves."""

    @staticmethod
    def shared(ref, formula=None, si=0, area=None):
        if formula is None:
            return '<c r="%s"><f t="shared" si="%d"/></c>' % (ref, si)
        return '<c r="%s" t="str"><f t="shared" ref="%s" si="%d">%s</f><v>anchor</v></c>' % (ref, area, si, formula)

    def test_references_move_as_the_application_moves_them(self):
        s = self.shared
        cells = ('<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2</v></c><c r="C1"><v>4</v></c></row>'
                 '<row r="2"><c r="A2"><v>8</v></c><c r="B2"><v>16</v></c></row>'
                 '<row r="3"><c r="B3"><v>32</v></c></row>'
                 '<row r="5">' + s("D5", "SUM($1:$1)+COUNT(A:A)", 0, "D5:E6") + s("E5") +
                 s("F5", "SUM(1:1)*2", 1, "F5:F6") + s("G5", "SUM(A:$B)+SUM($1:2)", 2, "G5:H6") + s("H5", si=2) +
                 '</row><row r="6">' + s("D6") + s("E6") + s("F6", si=1) + s("G6", si=2) + s("H6", si=2) + '</row>')
        path = os.path.join(self.data, "rows.xlsx")
        package(path, cells)
        as_made = os.path.join(self.root, "as-made.xlsx")
        shutil.copy(path, as_made)
        code, out, err = self.run_cli("--find", "anchor", "--replace", "R")
        self.assertEqual(code, 0, out + err)
        self.assertIn("cells rewritten: 3", out.splitlines())
        # openpyxl writes out the shared formula of the file as made for each cell itself.
        before = openpyxl.load_workbook(as_made).active
        after = openpyxl.load_workbook(path).active
        anchors = {"D5", "F5", "G5"}
        for row in before.iter_rows(min_row=5, max_row=6, min_col=4, max_col=8):
            for c in row:
                if c.coordinate in anchors:
                    self.assertEqual(after[c.coordinate].value, "R")
                    self.assertEqual(after[c.coordinate].alignment.horizontal, "center")
                else:
                    self.assertEqual(after[c.coordinate].value, c.value, c.coordinate)
        if shutil.which("soffice"):
            # LibreOffice computes the same values from both files.
            with open(self.libreoffice(as_made, "csv")) as f:
                want = [line.split(",") for line in f.read().splitlines()]
            with open(self.libreoffice(path, "csv")) as f:
                got = [line.split(",") for line in f.read().splitlines()]
            for r, c in ((5, 5), (6, 4), (6, 5), (6, 6), (5, 8), (6, 7), (6, 8)):
                self.assertEqual(got[r - 1][c - 1], want[r - 1][c - 1], (r, c))
                self.assertNotEqual(want[r - 1][c - 1], "")


class TextLimit(Temp):
    """A cell holds 32,767 UTF-16 units."""

    def test_a_result_past_the_limit_refuses_its_workbook(self):
        emoji = "\U0001F600"
        cases = [
            # (name, cell text, find, replace, refused)
            ("ascii over", "x" * 20000, "x", "xx", True),
            ("pairs at the limit", emoji * 16383 + "x", "x", "y", False),   # 32,767 units, 65,533 bytes
            ("pairs over", emoji * 16383 + "x", "x", "yy", True),          # 32,768 units
            ("han at the limit", "中" * 32766 + "x", "x", "文", False),     # 32,767 units, 98,301 bytes
        ]
        paths = {}
        for name, text, _, _, _ in cases:
            paths[name] = os.path.join(self.data, name, "t.xlsx")
            os.makedirs(os.path.dirname(paths[name]))
            wb = openpyxl.Workbook()
            wb.active["A1"] = "short x"
            wb.active["B2"] = text
            wb.save(paths[name])
        for name, text, find, replace, refused in cases:
            with self.subTest(name):
                path = paths[name]
                before = digest(path)
                r = subprocess.run([CLI, "--files-from", "-", "--find", find, "--replace", replace, "--within"],
                                   input=path.encode() + b"\n", capture_output=True, timeout=120)
                out = r.stdout.decode("utf-8", "replace")
                ws = openpyxl.load_workbook(path).active
                if refused:
                    self.assertEqual(r.returncode, 1, out)
                    self.assertEqual(digest(path), before, "left byte for byte")
                    self.assertIn("Sheet!B2: the text would be", out)
                    self.assertIn("a cell holds at most 32767", out)
                else:
                    self.assertEqual(r.returncode, 0, out)
                    self.assertTrue(ws["B2"].value == text.replace(find, replace), "B2 is not its text replaced")
                    self.assertEqual(len(units(ws["B2"].value)), 32767)
                self.assertEqual(ws["A1"].value, "short x" if refused else "short " + replace)

    def test_a_replacement_as_long_as_a_cell_holds_is_taken(self):
        path = os.path.join(self.data, "whole.xlsx")
        wb = openpyxl.Workbook()
        wb.active["A1"] = "old"
        wb.save(path)
        code, out, err = self.run_cli("--find", "old", "--replace", "中" * 32767)
        self.assertEqual(code, 0, out + err)
        self.assertTrue(openpyxl.load_workbook(path).active["A1"].value == "中" * 32767, "A1 is not the replacement")


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main()
