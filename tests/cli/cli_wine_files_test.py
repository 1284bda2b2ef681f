#!/usr/bin/python3
"""cellsweep-cli.exe under Wine with Unix names read as UTF-8 (LC_ALL=zh_CN.UTF-8, code page 936):
workbooks named in any language, named like devices or with a last dot or space, reached through a
symbolic link, hidden or private, listed by --files-from in either encoding, and runs ended by Ctrl+C
or a signal. Names, modes and Wine's attribute record are checked from the Linux side, workbooks with
openpyxl.

Run as: python3 -X utf8 cli_wine_files_test.py WINE PATH/TO/cellsweep-cli.exe (in the environment of scripts/wine-env).
"""
import glob
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import openpyxl

WINE = EXE = None
ENV = dict(os.environ, LC_ALL="zh_CN.UTF-8", LANG="zh_CN.UTF-8")


def wine(args, **kw):
    r = subprocess.run([WINE, EXE] + args, capture_output=True, timeout=240, env=ENV, **kw)
    return r.returncode, r.stdout.decode("cp936"), r.stderr.decode("cp936")


def start(args):
    return subprocess.Popen([WINE, EXE] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV)


def windows_path(path):
    # A new prefix maps Z: to the Unix root: the Windows name without asking winepath.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def make_book(path, cells):
    wb = openpyxl.Workbook()
    for ref, value in cells.items():
        wb.active[ref] = value
    # openpyxl takes only names ending in .xlsx: made under one, then renamed.
    made = os.path.join(os.path.dirname(path), "made.xlsx")
    wb.save(made)
    os.rename(made, path)


def value(path, ref="A1"):
    copy = os.path.join(tempfile.mkdtemp(prefix="cli-wine-read-"), "copy.xlsx")
    shutil.copyfile(path, copy)
    try:
        return openpyxl.load_workbook(copy).active[ref].value
    finally:
        shutil.rmtree(os.path.dirname(copy))


def leftovers(folder):
    return [n for n in os.listdir(folder) if ".cellsweep-" in n or (n.startswith("rf") and n.endswith(".tmp"))]


class Names(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="cli-wine-names-")
        self.addCleanup(shutil.rmtree, self.root)
        self.win_root = windows_path(self.root)

    def test_names_outside_the_code_page_keep_their_names(self):
        names = ["emoji😀.xlsx", "한국어.xlsx", "中文.xlsx"]
        for n in names:
            make_book(os.path.join(self.root, n), {"A1": "旧😀值"})
        rc, out, err = wine(["--folder", self.win_root, "--find", "😀", "--replace", "新", "--engine", "builtin"])
        self.assertEqual(rc, 0, out + err)
        self.assertEqual(sorted(os.listdir(self.root)), sorted(names))
        for n in names:
            self.assertEqual(value(os.path.join(self.root, n)), "新", n)
        lines = out.splitlines()
        # Printed in the code page, what it cannot show made visible.
        self.assertIn(self.win_root + "\\emoji<U+1F600>.xlsx", lines)
        self.assertIn(self.win_root + "\\<U+D55C><U+AD6D><U+C5B4>.xlsx", lines)
        self.assertIn(self.win_root + "\\中文.xlsx", lines)
        self.assertIn("cells rewritten: 3", lines)

    def test_device_names_and_last_dots_reach_their_own_file(self):
        rewritten = ["r.xlsx.", "sp.xlsx ", "con.xlsx", "LPT1.xlsx", "CON", os.path.join("NUL", "in.xlsx")]
        refused = {"lt<.xlsx": '"<"', "a:b.xlsx": '":"'}
        os.mkdir(os.path.join(self.root, "NUL"))
        for n in rewritten + list(refused) + ["r.xlsx", "sp.xlsx"]:
            make_book(os.path.join(self.root, n), {"A1": "旧 " + os.path.basename(n)})
        rc, out, err = wine(["--folder", self.win_root, "--find", "旧", "--replace", "新", "--engine", "builtin"])
        self.assertEqual(rc, 1, out + err)
        for n in rewritten + ["r.xlsx", "sp.xlsx"]:
            self.assertEqual(value(os.path.join(self.root, n)), "新", n)
        for n, char in refused.items():
            self.assertEqual(value(os.path.join(self.root, n)), "旧 " + n, n)
            self.assertIn("  %s\\%s: cannot open %s\\%s: the name \"%s\" holds %s, which Windows does not allow in "
                          "a file name" % (self.win_root, n, self.win_root, n, n, char), out.splitlines())
        self.assertIn("files failed: 2", out.splitlines())
        self.assertEqual(leftovers(self.root), [])

    def test_files_from_is_read_in_the_code_page_unless_marked_utf8(self):
        # The GBK bytes of 小 are also the UTF-8 of the Cyrillic С: the list is read as said, never guessed.
        for n in ("小.xlsx", "С.xlsx", "emoji😀.xlsx"):
            make_book(os.path.join(self.root, n), {"A1": "旧"})
        listing = os.path.join(self.root, "list.txt")
        with open(listing, "wb") as f:
            f.write((self.win_root + "\\小.xlsx\r\n").encode("gbk"))
        rc, out, err = wine(["--files-from", windows_path(listing), "--find", "旧", "--replace", "甲"])
        self.assertEqual(rc, 0, out + err)
        self.assertEqual((value(os.path.join(self.root, "小.xlsx")), value(os.path.join(self.root, "С.xlsx"))),
                         ("甲", "旧"))
        rc, out, err = wine(["--files-from", windows_path(listing), "--files-from-encoding", "utf-8", "--find", "旧",
                             "--replace", "乙"])
        self.assertEqual(rc, 0, out + err)
        self.assertEqual(value(os.path.join(self.root, "С.xlsx")), "乙")
        # A list marked UTF-8 names what the code page cannot.
        with open(listing, "wb") as f:
            f.write(("\ufeff" + self.win_root + "\\emoji😀.xlsx\n").encode("utf-8"))
        rc, out, err = wine(["--files-from", windows_path(listing), "--find", "旧", "--replace", "丙"])
        self.assertEqual(rc, 0, out + err)
        self.assertEqual(value(os.path.join(self.root, "emoji😀.xlsx")), "丙")


class LinksAndAttributes(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="cli-wine-attrs-")
        self.addCleanup(shutil.rmtree, self.root)
        self.folder = os.path.join(self.root, "walked")
        self.elsewhere = os.path.join(self.root, "elsewhere")
        os.mkdir(self.folder)
        os.mkdir(self.elsewhere)

    def test_a_link_is_kept_and_its_target_saved(self):
        target = os.path.join(self.elsewhere, "target.xlsx")
        make_book(target, {"A1": "旧"})
        link = os.path.join(self.folder, "link.xlsx")
        os.symlink(os.path.relpath(target, self.folder), link)
        rc, out, err = wine(["--folder", windows_path(self.folder), "--find", "旧", "--replace", "新"])
        self.assertEqual(rc, 0, out + err)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(os.readlink(link), os.path.relpath(target, self.folder))
        self.assertEqual(value(target), "新")
        self.assertEqual(sorted(os.listdir(self.folder)) + sorted(os.listdir(self.elsewhere)),
                         ["link.xlsx", "target.xlsx"])

    def test_hidden_system_and_private_files_stay_so(self):
        cases = {"hidden.xlsx": (0o644, 0x6), "private.xlsx": (0o600, 0), "plain.xlsx": (0o644, 0)}
        for n, (mode, dos) in cases.items():
            path = os.path.join(self.folder, n)
            make_book(path, {"A1": "旧"})
            os.chmod(path, mode)
            if dos:
                os.setxattr(path, "user.DOSATTRIB", b"0x%x" % dos)  # Wine's record of hidden and system
        rc, out, err = wine(["--folder", windows_path(self.folder), "--find", "旧", "--replace", "新"])
        self.assertEqual(rc, 0, out + err)
        for n, (mode, dos) in cases.items():
            path = os.path.join(self.folder, n)
            self.assertEqual(value(path), "新", n)
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), mode, n)
            record = os.getxattr(path, "user.DOSATTRIB") if "user.DOSATTRIB" in os.listxattr(path) else b"0"
            self.assertEqual(int(record, 16) & 0x6, dos, n)
        self.assertEqual(leftovers(self.folder), [])


class Interrupts(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="cli-wine-stop-")
        self.addCleanup(shutil.rmtree, self.root)

    def test_ctrl_c_finishes_the_file_in_hand_and_says_how_far_it_came(self):
        count = 40
        for i in range(count):
            make_book(os.path.join(self.root, "b%02d.xlsx" % i), {"A1": "旧"})
        p = start(["--folder", windows_path(self.root), "--find", "旧", "--replace", "新", "--jobs", "1"])
        seen = []
        for raw in p.stdout:
            seen.append(raw.decode("cp936").rstrip("\r\n"))
            if seen[-1].startswith("1/%d " % count):
                p.send_signal(signal.SIGINT)
                break
        rest, err = p.communicate(timeout=240)
        out = "\n".join(seen) + "\n" + rest.decode("cp936")
        err = err.decode("cp936")
        rc = p.returncode
        self.assertEqual(rc, 130, out + err)
        done = [n for n in sorted(os.listdir(self.root)) if value(os.path.join(self.root, n)) == "新"]
        self.assertGreater(len(done), 0)
        self.assertLess(len(done), count)
        # The files taken in hand are the first ones; the others were not opened.
        self.assertEqual(done, ["b%02d.xlsx" % i for i in range(len(done))])
        lines = out.splitlines()
        self.assertIn("files processed: %d of %d (interrupted: the other %d were not opened)"
                      % (len(done), count, count - len(done)), lines)
        self.assertEqual(lines[-1], "interrupted: %d of %d files processed" % (len(done), count))
        self.assertNotIn("已经完毕！", lines)
        self.assertEqual(leftovers(self.root), [])

    def test_a_run_killed_during_a_save_leaves_no_temporary_file(self):
        source = os.path.join(self.root, "source.xlsx")
        wb = openpyxl.Workbook(write_only=True)
        ws = wb.create_sheet("s")
        for r in range(20000):
            ws.append(["旧 %d %d" % (r, c) for c in range(10)])
        wb.save(source)
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                folder = os.path.join(self.root, sig.name)
                os.mkdir(folder)
                book = os.path.join(folder, "big.xlsx")
                shutil.copyfile(source, book)
                p = start(["--folder", windows_path(folder), "--find", "旧", "--replace", "新", "--quiet"])
                while not glob.glob(os.path.join(folder, ".big.xlsx.cellsweep-*")):
                    self.assertIsNone(p.poll(), "the run ended before its save was seen")
                    time.sleep(0.01)
                p.send_signal(sig)
                p.communicate(timeout=240)
                # The process is gone; Wine's server closes what it held, and the file with it.
                deadline = time.monotonic() + 60
                while leftovers(folder) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(os.listdir(folder), ["big.xlsx"])
                with open(book, "rb") as f, open(source, "rb") as g:
                    self.assertEqual(f.read(), g.read(), "the save was caught in the act: the workbook is as it was")


if __name__ == "__main__":
    WINE, EXE = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main()
