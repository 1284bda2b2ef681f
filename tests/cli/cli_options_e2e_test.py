#!/usr/bin/python3
"""cellsweep-cli's find-and-replace options end to end: workbooks made and read back by openpyxl,
the report read back with the csv module.

Run as: cli_options_e2e_test.py PATH/TO/cellsweep-cli [unittest arguments]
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
from openpyxl.styles import Alignment

CLI = None
OLE_HEADER = bytes.fromhex("D0CF11E0A1B11AE1")  # an encrypted workbook: a compound file, not a zip


def run(args, stdin=None):
    return subprocess.run([CLI] + args, capture_output=True, text=True, timeout=90, input=stdin)


def save(path, cells, left=False):
    """cells: {ref: value} on one sheet "表"; left: left-aligned, no shrink, so a format change shows."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "表"
    for ref, v in cells.items():
        ws[ref] = v
        if left:
            ws[ref].alignment = Alignment(horizontal="left", shrink_to_fit=False)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    wb.save(path)


def cell_values(path):
    ws = openpyxl.load_workbook(path)["表"]
    return {c.coordinate: c.value for row in ws.iter_rows() for c in row if c.value is not None}


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def files_under(root):
    return sorted(os.path.relpath(os.path.join(d, n), root) for d, _, names in os.walk(root) for n in names)


class Temp(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="cli-opt-")
        self.addCleanup(shutil.rmtree, self.root)
        self.data = os.path.join(self.root, "data")
        os.makedirs(self.data)


class Matching(Temp):
    """--within, --ignore-case, --whole-cell and --keep-format, each alone and together, real and dry."""

    CELLS = {
        "A1": "2023年度预算，2023年度决算",
        "A2": "2023年度",
        "A3": "２０２３年度",           # full-width digits: other characters, never matched
        "A4": "Report ＲＥＰＯＲＴ report",
        "A5": "Élan élan ÉLAN",
        "A6": "ΑΘΗΝΑ Αθηνα Москва МОСКВА",
        "A7": "aaaa",
        "A8": "无关",
    }

    def check(self, args, find, replace, expected, formatted=True):
        path = os.path.join(self.data, "m.xlsx")
        save(path, self.CELLS, left=True)
        before = digest(path)
        dry = run(["--folder", self.data, "--find", find, "--replace", replace, "--dry-run"] + args)
        self.assertEqual(dry.returncode, 0, dry.stdout + dry.stderr)
        self.assertEqual(digest(path), before, "a dry run writes nothing")
        would = {l.split(" | ")[2] for l in dry.stdout.splitlines() if l.startswith("  would rewrite: ")}
        self.assertEqual(would, set(expected))
        r = run(["--folder", self.data, "--find", find, "--replace", replace] + args)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn(f"cells rewritten: {len(expected)}", r.stdout.splitlines())
        want = dict(self.CELLS)
        want.update(expected)
        self.assertEqual(cell_values(path), want)
        if not expected:
            self.assertEqual(digest(path), before, "nothing matched: the file keeps its bytes")
        ws = openpyxl.load_workbook(path)["表"]
        for ref in self.CELLS:
            a = ws[ref].alignment
            changed_format = ref in expected and formatted
            self.assertEqual(a.horizontal, "center" if changed_format else "left", ref)
            self.assertEqual(bool(a.shrink_to_fit), changed_format, ref)

    def test_table(self):
        cases = [
            # (name, options, find, replace, {cell: new value}, formatted)
            ("default: whole cell replaced", [], "2023年度", "2024年度",
             {"A1": "2024年度", "A2": "2024年度"}, True),
            ("within: each occurrence", ["--within"], "2023年度", "2024年度",
             {"A1": "2024年度预算，2024年度决算", "A2": "2024年度"}, True),
            ("within, never overlapping", ["--within"], "aa", "b", {"A7": "bb"}, True),
            ("within, case-sensitive", ["--within"], "report", "R",
             {"A4": "Report ＲＥＰＯＲＴ R"}, True),
            ("within, ignore case: ASCII and full-width", ["--within", "--ignore-case"], "report", "R",
             {"A4": "R ＲＥＰＯＲＴ R"}, True),
            ("ignore case: full-width search", ["--within", "--ignore-case"], "ｒｅｐｏｒｔ", "R",
             {"A4": "Report R report"}, True),
            ("ignore case: accented Latin", ["--within", "--ignore-case"], "élan", "x",
             {"A5": "x x x"}, True),
            ("ignore case: Greek and Cyrillic", ["--within", "--ignore-case"], "αθηνα", "A",
             {"A6": "A A Москва МОСКВА"}, True),
            ("ignore case: Cyrillic", ["--within", "--ignore-case"], "москва", "M",
             {"A6": "ΑΘΗΝΑ Αθηνα M M"}, True),
            ("whole cell", ["--whole-cell"], "2023年度", "2024年度", {"A2": "2024年度"}, True),
            ("whole cell, ignore case", ["--whole-cell", "--ignore-case"], "élan élan élan", "x",
             {"A5": "x"}, True),
            ("nothing matches", ["--whole-cell"], "2023", "x", {}, True),
            ("keep format", ["--within", "--keep-format"], "2023年度", "2024年度",
             {"A1": "2024年度预算，2024年度决算", "A2": "2024年度"}, False),
        ]
        for name, args, find, replace, expected, formatted in cases:
            with self.subTest(name):
                self.check(args, find, replace, expected, formatted)


def read_report(path):
    with open(path, "rb") as f:
        raw = f.read()
    return raw, list(csv.reader(io.StringIO(raw.decode("utf-8-sig"), newline="")))


HEADER = ["file", "sheet", "cell", "old text", "new text", "failure"]


class Report(Temp):
    def setUp(self):
        super().setUp()
        save(os.path.join(self.data, "a.xlsx"), {"A1": "旧值,在\"这里\"", "B2": "第一行\n旧值第二行", "C3": "无关"})
        save(os.path.join(self.data, "子目录", "b.xlsx"), {"A1": "旧值"})
        save(os.path.join(self.data, "none.xlsx"), {"A1": "无关"})
        self.locked = os.path.join(self.data, "locked.xlsx")
        save(self.locked, {"A1": "旧值"})
        os.chmod(self.locked, 0o444)
        with open(os.path.join(self.data, "secret.xlsx"), "wb") as f:
            f.write(OLE_HEADER + bytes(504))
        self.report = os.path.join(self.root, "报告.csv")

    def rows_by_kind(self, rows):
        cells = {(os.path.relpath(r[0], self.data), r[1], r[2], r[3], r[4]) for r in rows[1:] if not r[5]}
        failed = {os.path.relpath(r[0], self.data): r[5] for r in rows[1:] if r[5]}
        return cells, failed

    def test_report_of_a_run_and_of_a_dry_run(self):
        a = os.path.join("a.xlsx")
        b = os.path.join("子目录", "b.xlsx")
        rewritten = {
            (a, "表", "A1", "旧值,在\"这里\"", "新值,在\"这里\""),
            (a, "表", "B2", "第一行\n旧值第二行", "第一行\n新值第二行"),
            (b, "表", "A1", "旧值", "新值"),
        }
        for dry in (True, False):
            with self.subTest(dry_run=dry):
                r = run(["--folder", self.data, "--find", "旧值", "--replace", "新值", "--within",
                         "--report", self.report] + (["--dry-run"] if dry else []))
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                raw, rows = read_report(self.report)
                self.assertTrue(raw.startswith(b"\xef\xbb\xbf"))
                self.assertTrue(raw.endswith(b"\r\n"))
                self.assertNotIn(b"\n", raw.replace(b"\r\n", b"").replace("第一行\n".encode(), b""),
                                 "line ends are CRLF outside quoted fields")
                self.assertEqual(rows[0], HEADER)
                cells, failed = self.rows_by_kind(rows)
                self.assertEqual(len(rows) - 1, len(cells) + len(failed), "one row per cell, none twice")
                self.assertEqual(set(failed), {"secret.xlsx"} if dry else {"secret.xlsx", "locked.xlsx"})
                for reason in failed.values():
                    self.assertGreater(len(reason), 3)
                # The read-only workbook was not saved: its cell is no rewritten cell (in a dry run it
                # would be).
                locked_row = ("locked.xlsx", "表", "A1", "旧值", "新值")
                self.assertEqual(cells, rewritten | {locked_row} if dry else rewritten)
                self.assertEqual([n for n in os.listdir(self.root) if n != "data"], ["报告.csv"],
                                 "no temporary file left beside the report")
        self.assertEqual(cell_values(os.path.join(self.data, "a.xlsx"))["B2"], "第一行\n新值第二行")

    def test_report_replaces_an_old_one_and_unwritable_report_is_refused_first(self):
        with open(self.report, "w") as f:
            f.write("old report\n")
        r = run(["--folder", self.data, "--find", "没有的文字", "--replace", "x", "--report", self.report])
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        _, rows = read_report(self.report)
        self.assertEqual(rows[0], HEADER)
        self.assertEqual({os.path.relpath(x[0], self.data) for x in rows[1:]}, {"secret.xlsx"})

        before = {p: digest(os.path.join(self.data, p)) for p in files_under(self.data)}
        # The same workbook under a name of its own outside the folder: the same file all the same.
        second_name = os.path.join(self.root, "b-too.xlsx")
        os.link(os.path.join(self.data, "子目录", "b.xlsx"), second_name)
        refused = [
            (os.path.join(self.root, "没有的目录", "r.csv"), "report cannot be written"),
            (self.data, "--report names a folder"),
            (os.path.join(self.data, "子目录", "b.xlsx"), "--report names a file the run would process"),
            (second_name, "--report names a file the run would process"),
        ]
        for target, message in refused:
            with self.subTest(target=target):
                r = run(["--folder", self.data, "--find", "旧值", "--replace", "新值", "--report", target])
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn(message, r.stderr)
                self.assertEqual({p: digest(os.path.join(self.data, p)) for p in files_under(self.data)}, before)


    def test_names_that_are_not_utf8_are_written_as_the_console_shows_them(self):
        for name in (b"\xff\xfe\xb3.xlsx", b"bad\xc0.xlsx"):
            path = os.path.join(os.fsencode(self.root), b"bytes", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if name.startswith(b"bad"):
                with open(path, "wb") as f:
                    f.write(b"not a workbook")
            else:
                save(os.fsdecode(path), {"A1": "旧值"})
        folder = os.path.join(self.root, "bytes")
        r = subprocess.run([CLI, "--folder", folder, "--find", "旧值", "--replace", "新值", "--report", self.report],
                           capture_output=True, timeout=90)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        with open(self.report, "rb") as f:
            raw = f.read()
        text = raw.decode("utf-8")  # strictly: every byte of the report is UTF-8
        rows = list(csv.reader(io.StringIO(text[1:], newline="")))
        shown = os.path.join(folder, "\\xff\\xfe\\xb3.xlsx")
        self.assertIn([shown, "表", "A1", "旧值", "新值", ""], rows)
        failed = [row for row in rows[1:] if row[5]]
        self.assertEqual([row[0] for row in failed], [os.path.join(folder, "bad\\xc0.xlsx")])
        self.assertNotIn("\ufffd", text)
        # The console shows them so too.
        self.assertIn(shown.encode(), r.stdout)


class Backup(Temp):
    def setUp(self):
        super().setUp()
        self.files = {
            "a.xlsx": {"A1": "旧值"},
            os.path.join("子目录", "深", "b.xlsx"): {"A1": "x旧值"},
            "none.xlsx": {"A1": "无关"},
        }
        for rel, cells in self.files.items():
            save(os.path.join(self.data, rel), cells)
        self.original = {rel: digest(os.path.join(self.data, rel)) for rel in self.files}
        self.backup = os.path.join(self.root, "备份")

    def test_backups_keep_the_relative_path_and_are_never_overwritten(self):
        changed = ["a.xlsx", os.path.join("子目录", "深", "b.xlsx")]
        r = run(["--folder", self.data, "--find", "旧值", "--replace", "新值", "--backup", self.backup, "--dry-run"])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertFalse(os.path.exists(self.backup), "a dry run saves nothing, so backs up nothing")

        r = run(["--folder", self.data, "--find", "旧值", "--replace", "新值", "--backup", self.backup])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(files_under(self.backup), sorted(changed))
        for rel in changed:
            self.assertEqual(digest(os.path.join(self.backup, rel)), self.original[rel], rel)
            self.assertEqual(cell_values(os.path.join(self.data, rel))["A1"], "新值")
        first = {rel: digest(os.path.join(self.data, rel)) for rel in changed}

        # The second run's originals are the first run's results: numbered copies beside the first ones.
        r = run(["--folder", self.data, "--find", "新值", "--replace", "第三", "--backup", self.backup])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(files_under(self.backup),
                         sorted(changed + ["a (1).xlsx", os.path.join("子目录", "深", "b (1).xlsx")]))
        for rel in changed:
            self.assertEqual(digest(os.path.join(self.backup, rel)), self.original[rel], rel)
            numbered = rel[:-len(".xlsx")] + " (1).xlsx"
            self.assertEqual(digest(os.path.join(self.backup, numbered)), first[rel], rel)

    def test_backup_that_cannot_be_made_leaves_the_workbook_untouched(self):
        blocked_file = os.path.join(self.root, "a file")
        with open(blocked_file, "w") as f:
            f.write("not a folder")
        read_only = os.path.join(self.root, "read-only")
        os.makedirs(read_only)
        os.chmod(read_only, 0o555)
        self.addCleanup(os.chmod, read_only, 0o755)
        targets = [("a file where the folder should be", blocked_file)]
        if os.geteuid() != 0:
            targets.append(("a folder that cannot be written", read_only))
        else:
            print("running as root: a read-only backup folder would still be written; the file case stands for it")
        for name, target in targets:
            with self.subTest(name):
                report = os.path.join(self.root, "r.csv")
                r = run(["--folder", self.data, "--find", "旧值", "--replace", "新值", "--backup", target,
                         "--report", report])
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                out = r.stdout.splitlines()
                self.assertIn("files failed: 2", out)
                self.assertIn("cells rewritten: 0", out)
                for rel in self.files:
                    self.assertEqual(digest(os.path.join(self.data, rel)), self.original[rel], rel)
                failed = [l for l in out if l.startswith("  " + self.data)]
                self.assertEqual(len(failed), 2, out)
                for line in failed:
                    self.assertIn("backup not made", line)
                _, rows = read_report(report)
                self.assertEqual(sorted(os.path.relpath(x[0], self.data) for x in rows[1:]),
                                 sorted(["a.xlsx", os.path.join("子目录", "深", "b.xlsx")]))
                self.assertTrue(all("backup not made" in x[5] for x in rows[1:]))

    def test_listed_files_are_backed_up_below_their_absolute_path(self):
        listed = os.path.join(self.data, "a.xlsx")
        r = run(["--files-from", "-", "--find", "旧值", "--replace", "新值", "--backup", self.backup],
                stdin=listed + "\n")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        copy = os.path.join(self.backup, os.path.realpath(listed).lstrip("/"))
        self.assertEqual(files_under(self.backup), [os.path.relpath(copy, self.backup)])
        self.assertEqual(digest(copy), self.original["a.xlsx"])


class Selection(Temp):
    NAMES = ["报表.xlsx", "Data.XLSX", "draft-1.xlsx", os.path.join("子目录", "draft-22.xlsx"),
             os.path.join("子目录", "notes.xlsm")]

    def setUp(self):
        super().setUp()
        for rel in self.NAMES:
            save(os.path.join(self.data, rel), {"A1": "旧值"})

    def processed(self, r):
        return {os.path.relpath(l.split(" ", 1)[1], self.data) for l in r.stdout.splitlines()
                if l[:1].isdigit() and "/" in l.split(" ", 1)[0]}

    def test_include_and_exclude(self):
        d = lambda name: os.path.join("子目录", name)
        cases = [
            ([], self.NAMES),
            (["--include", "*.xlsx"], ["报表.xlsx", "draft-1.xlsx", d("draft-22.xlsx")]),  # case counts on Linux
            (["--include", "*.xlsx", "--include", "*.xlsm"],
             ["报表.xlsx", "draft-1.xlsx", d("draft-22.xlsx"), d("notes.xlsm")]),
            (["--exclude", "draft-*"], ["报表.xlsx", "Data.XLSX", d("notes.xlsm")]),
            (["--include", "draft-?.xlsx"], ["draft-1.xlsx"]),
            (["--include", "??.xlsx"], ["报表.xlsx"]),  # ? is one character, Chinese too
            (["--include", "*", "--exclude", "*.xlsm", "--exclude", "*.XLSX"],
             ["报表.xlsx", "draft-1.xlsx", d("draft-22.xlsx")]),
            (["--exclude", "*.xls?"], ["Data.XLSX"]),
            (["--include", "*子目录*"], []),  # on the name, not the folder
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                r = run(["--folder", self.data, "--find", "旧值", "--replace", "新值", "--dry-run"] + args)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertEqual(self.processed(r), set(expected))
                self.assertIn(f"files processed: {len(expected)}", r.stdout.splitlines())
                if args:
                    self.assertIn(f"files left out by --include/--exclude: {len(self.NAMES) - len(expected)}",
                                  r.stdout.splitlines())

    def test_files_from_a_list_or_standard_input(self):
        a = os.path.join(self.data, "报表.xlsx")
        b = os.path.join(self.data, "子目录", "notes.xlsm")
        missing = os.path.join(self.data, "没有.xlsx")
        listing = f"{a}\r\n\r\n{b}\n{missing}\n"
        list_file = os.path.join(self.root, "列表.txt")
        with open(list_file, "wb") as f:
            f.write(b"\xef\xbb\xbf" + listing.encode("utf-8"))
        for source, stdin in ((list_file, None), ("-", listing)):
            with self.subTest(source=source):
                r = run(["--files-from", source, "--find", "旧值", "--replace", "新值", "--dry-run",
                         "--exclude", "*.xlsm"], stdin=stdin)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertEqual(self.processed(r), {"报表.xlsx", "没有.xlsx"})
                self.assertIn("files failed: 1", r.stdout.splitlines())
                self.assertTrue([l for l in r.stdout.splitlines() if l.startswith("  " + missing + ": ")])
        r = run(["--files-from", list_file, "--find", "旧值", "--replace", "新值"])
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertEqual(cell_values(a)["A1"], "新值")
        self.assertEqual(cell_values(b)["A1"], "新值")
        self.assertEqual(cell_values(os.path.join(self.data, "draft-1.xlsx"))["A1"], "旧值", "not listed")


class Combinations(Temp):
    def test_bad_combinations_are_usage_errors(self):
        save(os.path.join(self.data, "a.xlsx"), {"A1": "旧值"})
        before = digest(os.path.join(self.data, "a.xlsx"))
        ok = ["--folder", self.data, "--replace", "x"]
        cases = [
            (ok + ["--find", "", "--whole-cell", "--allow-empty-find"], "--whole-cell"),
            (ok + ["--find", "", "--within", "--allow-empty-find"], "--within"),
            (ok + ["--find", "旧值", "--files-from", "-"], "not both"),
            (["--find", "旧值", "--replace", "x", "--files-from", ""], "--files-from"),
            (["--find", "旧值", "--replace", "x", "--files-from", os.path.join(self.root, "没有.txt")],
             "cannot be read"),
            (ok + ["--find", "旧值", "--backup", ""], "--backup"),
            (ok + ["--find", "旧值", "--report", ""], "--report"),
            (ok + ["--find", "旧值", "--include", ""], "--include"),
            (ok + ["--find", "旧值", "--exclude", ""], "--exclude"),
            (ok + ["--find", "旧值", "--within=yes"], "takes no value"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = run(args)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn(message, r.stderr)
                self.assertNotIn("已经完毕！", r.stdout)
        self.assertEqual(digest(os.path.join(self.data, "a.xlsx")), before)

    def test_a_replacement_longer_than_a_cell_holds_is_a_usage_error(self):
        # A cell holds 32,767 UTF-16 units: a character beyond U+FFFF counts two.
        path = os.path.join(self.data, "a.xlsx")
        save(path, {"A1": "旧值"})
        before = digest(path)
        for name, text in (("ascii", "x" * 32768), ("pairs", "\U0001F600" * 16384)):
            with self.subTest(name):
                r = run(["--folder", self.data, "--find", "旧值", "--replace", text])
                self.assertEqual(r.returncode, 2, r.stderr[:300])
                self.assertIn("--replace is 32768 characters long; a cell holds at most 32767", r.stderr)
                self.assertNotIn("已经完毕！", r.stdout)
        self.assertEqual(digest(path), before)

    def test_help_names_every_option(self):
        r = run(["--help"])
        self.assertEqual(r.returncode, 0)
        for word in ("--within", "--ignore-case", "--whole-cell", "--keep-format", "--backup", "--report",
                     "--files-from", "--include", "--exclude"):
            self.assertIn(word, r.stdout)


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main()
