#!/usr/bin/python3
"""cellsweep-cli.exe under Wine in a folder others use too: a workbook another run holds is waited for
or left alone, and files are told apart by identity whatever the spelling of their paths ("\\\\?\\",
"\\\\.\\", case). Workbooks are made and read back with openpyxl.

Run as: cli_shared_wine_test.py WINE PATH/TO/cellsweep-cli.exe (in the environment of scripts/wine-env).
"""
import fcntl
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import openpyxl

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from processes import failures, has_open, wait_for  # noqa: E402


WINE = EXE = None


def wine_command(args):
    return [WINE, EXE] + args


def wine(args, stdin=None):
    r = subprocess.run(wine_command(args), capture_output=True, timeout=300, input=stdin)
    return r.returncode, r.stdout.decode("cp936"), r.stderr.decode("cp936")


def windows_path(path):
    # A new prefix maps Z: to the Unix root: the Windows name without asking winepath.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def save(path, cells):
    wb = openpyxl.Workbook()
    for ref, v in cells.items():
        wb.active[ref] = v
    wb.save(path)


def values(path):
    ws = openpyxl.load_workbook(path).active
    return {c.coordinate: c.value for row in ws.iter_rows() for c in row if c.value is not None}


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()



class Temp(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="cli-wine-shared-")
        self.addCleanup(shutil.rmtree, self.root)
        self.data = os.path.join(self.root, "数据")
        os.makedirs(self.data)


class WindowsHold:
    """A run's hold on a workbook as another run takes it. Wine shows a Windows program's byte-range
    lock to Unix programs as a POSIX lock on the same bytes, and the other way round."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR)
        fcntl.lockf(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 1 << 62, os.SEEK_SET)

    def release(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


class Held(Temp):
    def test_a_workbook_another_run_holds_is_waited_for_or_left_alone(self):
        book = os.path.join(self.data, "book.xlsx")
        save(book, {"A1": "alpha"})
        before = digest(book)
        held = WindowsHold(book)
        self.addCleanup(held.release)
        rc, out, err = wine(["--folder", windows_path(self.data), "--find", "alpha", "--replace", "甲"])
        self.assertEqual(rc, 1, out + err)
        self.assertEqual(failures(out), {windows_path(book): "in use by another run"})
        self.assertEqual(digest(book), before)

        # Let go while the run waits for it: the run goes on with it.
        p = subprocess.Popen(wine_command(["--folder", windows_path(self.data), "--find", "alpha", "--replace", "甲"]),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(p.kill)
        wait_for(lambda: has_open(p.pid, book), "it opened the held workbook", p)
        held.release()
        out, err = p.communicate(timeout=300)
        self.assertEqual(p.returncode, 0, (out + err).decode("cp936"))
        self.assertEqual(values(book), {"A1": "甲"})


class Spellings(Temp):
    def setUp(self):
        super().setUp()
        save(os.path.join(self.data, "报表.xlsx"), {"A1": "旧值"})
        save(os.path.join(self.data, "其他.xlsx"), {"A1": "无关"})
        self.folder = windows_path(self.data)
        self.book = self.folder + "\\报表.xlsx"

    def test_a_report_naming_a_workbook_in_another_spelling_is_refused(self):
        before = {n: digest(os.path.join(self.data, n)) for n in os.listdir(self.data)}
        cases = [
            ("\\\\?\\" + self.folder, self.book),
            (self.folder, "\\\\?\\" + self.book),
            (self.folder, "\\\\.\\" + self.book),
            (self.folder, self.book.upper()),
        ]
        for folder, report in cases:
            with self.subTest(folder=folder, report=report):
                rc, out, err = wine(["--folder", folder, "--find", "旧值", "--replace", "新值", "--report", report])
                self.assertEqual(rc, 2, out + err)
                self.assertIn("--report names a file the run would process", err)
                self.assertEqual({n: digest(os.path.join(self.data, n)) for n in os.listdir(self.data)}, before)

    def test_a_file_listed_in_two_spellings_is_processed_once(self):
        listing = "\r\n".join([self.book, "\\\\?\\" + self.book, self.book.upper()]) + "\r\n"
        rc, out, err = wine(["--files-from", "-", "--find", "值", "--replace", "值值", "--within"],
                            stdin=listing.encode("cp936"))
        self.assertEqual(rc, 0, out + err)
        lines = out.splitlines()
        self.assertIn("1/1 " + self.book, lines)
        self.assertIn("  \\\\?\\" + self.book + ": the same file as " + self.book, lines)
        self.assertIn("  " + self.book.upper() + ": the same file as " + self.book, lines)
        self.assertEqual(values(os.path.join(self.data, "报表.xlsx")), {"A1": "旧值值"})



class Aside(Temp):
    def test_a_workbook_left_aside_is_put_back_or_removed(self):
        # A save that cannot replace an open workbook in one step moves it aside first; a run killed
        # between that and putting the new file in its place leaves the workbook only under the aside
        # name. (name, cells, workbook at its name too, held by a run)
        cases = [
            ("报表.xlsx", {"A1": "旧值"}, False, False),  # put back, then processed like any other
            ("c.xlsx", {"C1": "旧值"}, True, False),  # the save was done: the aside file goes
            ("d.xlsx", {"D1": "旧值"}, False, True),  # its save still running: left alone
        ]
        asides, kept = {}, {}
        for name, cells, beside, held in cases:
            asides[name] = os.path.join(self.data, f".{name}.cellsweep-replaced-Ab12Cd")
            save(asides[name], cells)
            kept[name] = digest(asides[name])
            if beside:
                save(os.path.join(self.data, name), {"C1": "新的"})
            if held:
                h = WindowsHold(asides[name])
                self.addCleanup(h.release)
        rc, out, err = wine(["--folder", windows_path(self.data), "--find", "旧值", "--replace", "新值"])
        self.assertEqual(rc, 0, out + err)
        self.assertEqual(sorted(os.listdir(self.data)), [".d.xlsx.cellsweep-replaced-Ab12Cd", "c.xlsx", "报表.xlsx"])
        self.assertEqual(values(os.path.join(self.data, "报表.xlsx")), {"A1": "新值"})
        self.assertEqual(values(os.path.join(self.data, "c.xlsx")), {"C1": "新的"})
        self.assertEqual(digest(asides["d.xlsx"]), kept["d.xlsx"])
        lines = out.splitlines()
        book, done = windows_path(os.path.join(self.data, "报表.xlsx")), windows_path(os.path.join(self.data, "c.xlsx"))
        self.assertEqual(sorted(l.split(" ", 1)[1] for l in lines if l[:1].isdigit() and "/" in l.split(" ")[0]),
                         sorted([book, done]))
        at = lines.index("workbooks of interrupted runs restored: 1")
        self.assertEqual(lines[at + 1], "  " + book)
        at = lines.index("temporary files of interrupted runs removed: 1")
        self.assertEqual(lines[at + 1], "  " + windows_path(asides["c.xlsx"]))
        self.assertNotIn("d.xlsx.cellsweep-replaced", out)


if __name__ == "__main__":
    WINE, EXE = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main()
