#!/usr/bin/python3
"""cellsweep-cli --jobs: files on several workers print and write exactly what one worker does.

Run as: cli_jobs_test.py PATH/TO/cellsweep-cli [unittest arguments]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import openpyxl

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import workbooks  # noqa: E402

CLI = None
FIND, REPLACE = "旧值", "新值"
OLE_HEADER = bytes.fromhex("D0CF11E0A1B11AE1")  # an encrypted workbook is a compound file, not a zip

# The tree every run starts from: workbooks that change, one that does not, and three that fail.
BOOKS = {
    "a.xlsx": {"表一": {"A1": "旧值", "B2": "x旧值y", "C3": 7}, "表二": {"D4": "旧值"}},
    "b.xlsx": {"S": {"A1": "别的", "B1": "旧值在前"}},
    "sub/c.xlsx": {"S": {"A1": "旧值", "A2": "旧值", "A3": "旧值"}},
    "sub/d.xlsx": {"S": {"A1": "没有"}},
    "sub/deeper/e.xlsx": {"一": {"C7": "旧值"}, "二": {"A1": 1}, "三": {"B2": "旧值旧值"}},
    "f.xlsx": {"S": {"E5": "前旧值"}},
    "readonly.xlsx": {"S": {"A1": "旧值"}},
}
BROKEN = {"bad.xlsx": b"not a workbook at all", "enc.xlsx": OLE_HEADER + bytes(504)}
ORDER = ["a.xlsx", "bad.xlsx", "b.xlsx", "sub/c.xlsx", "readonly.xlsx", "sub/d.xlsx", "enc.xlsx",
         "sub/deeper/e.xlsx", "f.xlsx"]


def make_tree(root):
    for rel, sheets in BOOKS.items():
        workbooks.save(os.path.join(root, rel), sheets)
    for rel, data in BROKEN.items():
        with open(os.path.join(root, rel), "wb") as f:
            f.write(data)
    os.chmod(os.path.join(root, "readonly.xlsx"), 0o444)


def files_under(root):
    out = {}
    for folder, _, names in os.walk(root):
        for name in names:
            p = os.path.join(folder, name)
            if os.path.isfile(p):
                with open(p, "rb") as f:
                    out[os.path.relpath(p, root)] = f.read()
    return out


class Jobs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="cli-jobs-")
        cls.fixture = os.path.join(cls.tmp, "fixture")
        make_tree(cls.fixture)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def fresh(self, order=ORDER):
        """A copy of the fixture as work/tree, with the list of its files; returns the work folder.
        Every run has the same folder: reasons may name a file by its absolute path."""
        work = os.path.join(self.tmp, "work")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        shutil.copytree(self.fixture, os.path.join(work, "tree"))
        with open(os.path.join(work, "list.txt"), "w", encoding="utf-8") as f:
            f.write("".join("tree/%s\n" % rel for rel in order))
        return work

    def run_cli(self, work, jobs, *extra, **kw):
        # The same relative paths in every run, so that the console output can be compared byte for byte.
        return subprocess.Popen([CLI, "--files-from", "list.txt", "--find", FIND, "--replace", REPLACE,
                                 "--jobs", str(jobs)] + list(extra),
                                cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)

    def outcome(self, jobs, *extra):
        """Exit code, output, errors, and every file the run left (the tree, backups, report)."""
        work = self.fresh()
        p = self.run_cli(work, jobs, *extra)
        out, err = p.communicate(timeout=90)
        return p.returncode, out.decode(), err.decode(), files_under(work)

    def test_output_files_report_and_backups_are_the_same(self):
        extra = ("--report", "changes.csv", "--backup", "bak")
        one = self.outcome(1, *extra)
        four = self.outcome(4, *extra)
        self.assertEqual(one[:3], four[:3])
        self.assertEqual(sorted(one[3]), sorted(four[3]))
        for rel in one[3]:
            self.assertTrue(one[3][rel] == four[3][rel], rel)
        # The comparison means something: files changed, others failed, and each is named in order.
        self.assertIn("changes.csv", sorted(four[3]))
        # A listed file's backup keeps its whole path below the backup folder.
        backups = [rel for rel in four[3] if rel.startswith("bak/")]
        self.assertEqual(len(backups), 6, backups)  # the read-only one is copied before its save fails
        self.assertEqual(four[0], 1, four[2])
        text = four[1]
        for i, rel in enumerate(ORDER, 1):
            self.assertIn("%d/%d tree/%s\n" % (i, len(ORDER), rel), text)
        self.assertIn("files failed: 3", text)
        self.assertIn("files changed: 5", text)
        before = files_under(self.fixture)
        self.assertEqual(sorted(rel for rel in before if before[rel] != four[3]["tree/" + rel]),
                         ["a.xlsx", "b.xlsx", "f.xlsx", "sub/c.xlsx", "sub/deeper/e.xlsx"])
        wb = openpyxl.load_workbook(os.path.join(self.tmp, "work", "tree", "sub", "deeper", "e.xlsx"))
        self.assertEqual(wb["一"]["C7"].value, REPLACE)
        self.assertEqual(wb["三"]["B2"].value, REPLACE)
        self.assertEqual(wb["二"]["A1"].value, 1)

    def test_dry_run_lists_the_same_cells(self):
        one = self.outcome(1, "--dry-run")
        four = self.outcome(4, "--dry-run")
        self.assertEqual(one, four)
        self.assertIn("x旧值y", four[1])
        self.assertEqual(files_under(os.path.join(self.tmp, "work", "tree")), files_under(self.fixture))

    def test_files_are_worked_on_at_once(self):
        # The first file is large and the second small: with two workers the second is saved while
        # the first is still being worked on, so it is saved first; one worker saves them in order.
        # Either way the printed result and the files are one worker's.
        big = os.path.join(self.tmp, "big.xlsx")
        if not os.path.exists(big):
            wb = openpyxl.Workbook(write_only=True)
            ws = wb.create_sheet("S")
            for r in range(8000):
                ws.append(["旧值%d" % r if r % 3 == 0 else "文字%d" % r] + [r * 10 + c for c in range(9)])
            wb.save(big)
        results = {}
        for jobs in (1, 2):
            work = self.fresh(["big.xlsx"] + ORDER)
            shutil.copy(big, os.path.join(work, "tree", "big.xlsx"))
            p = self.run_cli(work, jobs)
            out, err = p.communicate(timeout=90)
            first = os.stat(os.path.join(work, "tree", "big.xlsx")).st_mtime_ns
            second = os.stat(os.path.join(work, "tree", ORDER[0])).st_mtime_ns
            if jobs == 1:
                self.assertLess(first, second, "one worker saves in file order")
            else:
                self.assertLess(second, first, "the second file waited for the first")
            results[jobs] = (p.returncode, out, err, files_under(os.path.join(work, "tree")))
        self.assertEqual(results[1], results[2])
        self.assertIn("1/10 tree/big.xlsx\n", results[2][1].decode())

    def test_jobs_takes_a_count(self):
        work = self.fresh()
        for value in ("0", "-1", "x", "2.5", "", "257", "99999"):
            with self.subTest(value=value):
                p = subprocess.run([CLI, "--files-from", "list.txt", "--find", FIND, "--replace", REPLACE,
                                    "--jobs=" + value], cwd=work, capture_output=True, text=True, timeout=30)
                self.assertEqual(p.returncode, 2)
                self.assertIn("--jobs takes a number of files at once from 1 to 256", p.stderr)
        self.assertEqual(files_under(os.path.join(work, "tree")), files_under(self.fixture))


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main()
