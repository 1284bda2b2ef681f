#!/usr/bin/python3
"""cellsweep-cli.exe's find-and-replace options under Wine with code page 936: full-width letters
matched regardless of case, names chosen case-insensitively, backups and the report made through the
Windows file calls with Chinese paths (workbooks read back with openpyxl, the report with csv).

Run as: cli_options_wine_test.py WINE PATH/TO/cellsweep-cli.exe (in the environment of scripts/wine-env).
"""
import csv
import hashlib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import openpyxl

WINE = EXE = None


def wine(args):
    r = subprocess.run([WINE, EXE] + args, capture_output=True, timeout=120)
    return r.returncode, r.stdout.decode("cp936"), r.stderr.decode("cp936")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class AnsiCodePageOptions(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="cli-wine-opt-")
        self.addCleanup(shutil.rmtree, self.root)
        self.data = os.path.join(self.root, "数据")
        os.makedirs(os.path.join(self.data, "子目录"))
        self.cells = {"报表.xlsx": "第Ａ区与第ａ区", os.path.join("子目录", "清单.xlsx"): "第ａ区",
                      "跳过.xlsm": "第ａ区"}
        for rel, text in self.cells.items():
            wb = openpyxl.Workbook()
            wb.active.title = "表一"
            wb.active["A1"] = text
            wb.save(os.path.join(self.data, rel))
        self.original = {rel: digest(os.path.join(self.data, rel)) for rel in self.cells}
        # A new prefix maps Z: to the Unix root: the Windows name without asking winepath.
        self.win = lambda p: "Z:" + os.path.abspath(p).replace("/", "\\")

    def value(self, rel):
        return openpyxl.load_workbook(os.path.join(self.data, rel))["表一"]["A1"].value

    def test_within_ignore_case_include_backup_report(self):
        backup = os.path.join(self.root, "备份")
        report = os.path.join(self.root, "报告.csv")
        rc, out, err = wine(["--folder", self.win(self.data), "--find", "第ａ区", "--replace", "甲", "--within",
                             "--ignore-case", "--include", "*.XLSX", "--backup", self.win(backup),
                             "--report", self.win(report)])
        self.assertEqual(rc, 0, out + err)
        self.assertIn("cells rewritten: 2", out.splitlines())
        self.assertEqual(self.value("报表.xlsx"), "甲与甲")
        self.assertEqual(self.value(os.path.join("子目录", "清单.xlsx")), "甲")
        self.assertEqual(self.value("跳过.xlsm"), "第ａ区", "left out by --include")
        for rel in ("报表.xlsx", os.path.join("子目录", "清单.xlsx")):
            self.assertEqual(digest(os.path.join(backup, rel)), self.original[rel], rel)
        self.assertFalse(os.path.exists(os.path.join(backup, "跳过.xlsm")))
        with open(report, "rb") as f:
            rows = list(csv.reader(io.StringIO(f.read().decode("utf-8-sig"), newline="")))
        self.assertEqual(rows[0][:5], ["file", "sheet", "cell", "old text", "new text"])
        self.assertIn([self.win(self.data) + "\\报表.xlsx", "表一", "A1", "第Ａ区与第ａ区", "甲与甲", ""], rows)

    def test_files_from_lists_in_the_code_page_and_in_marked_utf8(self):
        target = self.win(os.path.join(self.data, "报表.xlsx"))
        cases = (("cp936", b"", []), ("utf-8", b"\xef\xbb\xbf", []), ("utf-8", b"", ["--files-from-encoding", "utf-8"]))
        for encoding, mark, option in cases:
            with self.subTest(encoding=encoding, mark=mark, option=option):
                listing = os.path.join(self.root, "列表-" + encoding + ".txt")
                with open(listing, "wb") as f:
                    f.write(mark + (target + "\r\n\r\n").encode(encoding))
                rc, out, err = wine(["--files-from", self.win(listing), "--find", "第ａ区", "--replace", "乙",
                                     "--dry-run"] + option)
                self.assertEqual(rc, 0, out + err)
                self.assertIn("1/1 " + target, out.splitlines())
                self.assertIn("cells that would be rewritten: 1", out.splitlines())


if __name__ == "__main__":
    WINE, EXE = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main()
