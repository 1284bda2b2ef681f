#!/usr/bin/python3
"""The .xls engine on records few writers produce, run through cellsweep-cli
with --within: LABEL cells whose text runs on into CONTINUE records, shared
string tables whose header counts wrong, lone UTF-16 surrogates, and results
past the 32,767 characters a cell holds. The workbooks are put together here
record by record; results are read by xlrd, by biff_check's record reader
(which keeps lone surrogates and reads a LABEL whole) and by LibreOffice.

    check_odd_records.py CELLSWEEP_CLI [unittest arguments]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import openpyxl
import xlrd

import biff_check
import make_fixtures as fx

CLI = None
SHEET = "Sheet1"


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="xls-odd-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def book(self, name, cells, shared=b""):
        folder = os.path.join(self.dir, name)
        os.makedirs(folder)
        path = os.path.join(folder, name + ".xls")
        fx.hand_made_xls(path, [(SHEET, cells)], shared)
        return path

    def within(self, path, find, replace):
        r = subprocess.run([CLI, "--folder", os.path.dirname(path), "--find", find, "--replace", replace, "--within",
                            "--engine", "builtin"], capture_output=True, text=True, timeout=120)
        return r.returncode, r.stdout + r.stderr

    def assertRewritten(self, path, expect):
        """The cells read as expect ({row: text}) by the record reader, and
        by xlrd where it can read them; the table's header counts what it
        holds and the offsets are sound."""
        self.assertEqual({row: t for (_, row, _), t in biff_check.cell_texts(path).items()}, expect)
        unique, total, strings = biff_check.sst_table(path)
        labelsst = sum(1 for _, t, _ in biff_check.logical_records(biff_check.workbook_stream(path)) if t == 0xFD)
        self.assertEqual((unique, total), (len(strings), labelsst))
        self.assertEqual(biff_check.offset_faults(path), [])

    def assertRefused(self, path, original, code, out, *names):
        self.assertEqual(code, 1, out)
        for n in names:
            self.assertIn(n, out)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), original, "a refused workbook changed")


class LongLabels(Case):
    """A LABEL's text read and rewritten whole, however its CONTINUE records
    cut it and whichever of them are compressed."""

    NEIGHBOUR = "静" * 4000 + "q" * 5000  # runs on into a CONTINUE record too; never matches

    def test_match_past_the_first_record(self):
        narrow, wide = "a" * 8000, "中" * 500
        cases = [
            # name, text, cuts, each piece uncompressed?
            ("continued", narrow + wide + "b" * 300 + "needle" + "c" * 194, (8000, 8500), [False, True, False]),
            ("across an end", narrow + "needle" + "d" * 994, (8003,), [False, False]),
            ("across a switch", narrow + "nee" + "dle中" + wide, (8003,), [False, True]),
            ("wide first", wide + "needle" + narrow, (300, 506), [True, True, False]),
        ]
        results = []
        for name, text, cuts, high in cases:
            with self.subTest(name):
                path = self.book(name.replace(" ", "-"), fx.label(0, 0, text, cuts, high) +
                                 fx.label(1, 0, self.NEIGHBOUR, (4000,), [True, False]))
                code, out = self.within(path, "needle", "NEW")
                self.assertEqual(code, 0, out)
                expect = text.replace("needle", "NEW")
                self.assertRewritten(path, {0: expect, 1: self.NEIGHBOUR})
                book = xlrd.open_workbook(path, formatting_info=True)
                self.assertEqual(book.sheet_by_index(0).cell_value(0, 0), expect)
                results.append((path, expect))
        # LibreOffice reads the new text and the long neighbour kept as it was.
        if not results:
            return
        out = os.path.join(self.dir, "lo")
        subprocess.run(["soffice", "--headless", "-env:UserInstallation=file://" + os.path.join(self.dir, "profile"),
                        "--convert-to", "xlsx", "--outdir", out] + [p for p, _ in results],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        for path, expect in results:
            with self.subTest("LibreOffice " + os.path.basename(path)):
                ws = openpyxl.load_workbook(os.path.join(out, os.path.basename(path)[:-4] + ".xlsx")).active
                self.assertEqual((ws["A1"].value, ws["A2"].value), (expect, self.NEIGHBOUR))


class SharedStringCounts(Case):
    """The table's records are trusted over its header's counts: a new text
    never takes an index a kept cell points at."""

    CELLS = ["one", "two target", "three", "four"]

    def cells(self):
        return b"".join(fx.label_sst(r, 0, r) for r in range(len(self.CELLS)))

    def test_counts_wrong(self):
        for name, unique, total in [("unique low", 2, 2), ("both low", 1, 1), ("unique high", 9, 4),
                                    ("total high", 4, 40)]:
            with self.subTest(name):
                path = self.book(name.replace(" ", "-"), self.cells(), fx.sst(self.CELLS, unique, total))
                code, out = self.within(path, "target", "done")
                self.assertEqual(code, 0, out)
                self.assertRewritten(path, {0: "one", 1: "two done", 2: "three", 3: "four"})
                s = xlrd.open_workbook(path).sheet_by_index(0)
                self.assertEqual([s.cell_value(r, 0) for r in range(4)], ["one", "two done", "three", "four"])

    def test_cell_past_the_strings_refused(self):
        # A3 and A4 point past the two strings stored, where the new text would go.
        path = self.book("past", self.cells(), fx.sst(self.CELLS[:2]))
        with open(path, "rb") as f:
            original = f.read()
        code, out = self.within(path, "target", "done")
        self.assertRefused(path, original, code, out, "A3", SHEET, "shared-string table")


class LoneSurrogates(Case):
    """A UTF-16 unit without its partner comes back as the same unit."""

    def test_kept_unit_for_unit(self):
        shared = ["x\udc00 target \ud83d", "\U0001F600target\udbff", "keep \ud800 as is", "target\udfff\ud800"]
        label = "a\ud800b target \udc00"
        cells = fx.label(0, 0, label) + b"".join(fx.label_sst(r + 1, 0, r) for r in range(len(shared)))
        path = self.book("surrogates", cells, fx.sst(shared))
        code, out = self.within(path, "target", "done")
        self.assertEqual(code, 0, out)
        texts = [label] + shared
        self.assertRewritten(path, {r: t.replace("target", "done") for r, t in enumerate(texts)})


class CellTextLimit(Case):
    """A result past 32,767 UTF-16 units refuses the workbook, naming the
    cell; one at the limit is written."""

    def test_limit(self):
        a = "a" * 32757
        cases = [
            # name, cell records, shared strings, find, replace, length written (None: refused)
            ("shared at the limit", fx.label_sst(0, 0, 0), [a + "x"], "x", "x" * 10, 32767),
            ("shared past", fx.label_sst(0, 0, 0), [a + "x"], "x", "x" * 11, None),
            ("label past", fx.label(0, 0, a + "xy", (8000, 16000, 24000, 32000)), [], "y", "y" * 10, None),
            ("pairs past", fx.label_sst(0, 0, 0), ["\U0001F600" * 16383 + "x"], "x", "\U0001F600", None),
        ]
        for name, cells, shared, find, replace, length in cases:
            with self.subTest(name):
                path = self.book(name.replace(" ", "-"), cells, fx.sst(shared) if shared else b"")
                with open(path, "rb") as f:
                    original = f.read()
                code, out = self.within(path, find, replace)
                if length is None:
                    self.assertRefused(path, original, code, out, SHEET + "!A1", "32,767")
                else:
                    self.assertEqual(code, 0, out)
                    self.assertEqual(len(xlrd.open_workbook(path).sheet_by_index(0).cell_value(0, 0)), length)


if __name__ == "__main__":
    CLI = sys.argv.pop(1)
    unittest.main()
