#!/usr/bin/python3
"""cellsweep-cli end to end: folders of openpyxl-made workbooks, results read back with openpyxl.

Run as: cli_e2e_test.py PATH/TO/cellsweep-cli [unittest arguments]
"""
import hashlib
import os
import pty
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import openpyxl
from openpyxl.chart import BarChart, Reference

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import workbooks  # noqa: E402

CLI = None
FIND, REPLACE = "旧值", "新值"
OLE_HEADER = bytes.fromhex("D0CF11E0A1B11AE1")  # what an encrypted workbook is: a compound file, not a zip


def run(args, **kw):
    return subprocess.run([CLI] + args, capture_output=True, text=True, timeout=90, **kw)


def save(path, sheets, chart_of=None):
    """sheets: {title: {cell: value}}; chart_of: a sheet title to chart in a chart sheet."""
    wb = workbooks.book(sheets)
    if chart_of:
        ws = wb[chart_of]
        chart = BarChart()
        chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=3))
        wb.create_chartsheet("图表").add_chart(chart)
    workbooks.save_book(wb, path)


def tree_state(root):
    """{relative path: (sha256, mtime_ns)} of every file, and nothing else may appear."""
    state = {}
    for folder, _, files in os.walk(root):
        for name in files:
            p = os.path.join(folder, name)
            with open(p, "rb") as f:
                state[os.path.relpath(p, root)] = (hashlib.sha256(f.read()).hexdigest(), os.stat(p).st_mtime_ns)
    return state


# Workbook contents of the main fixture: which cells must become REPLACE.
RANGE_C5 = {  # used range C5:F10: cells past D6 are searched too, to the range's last row and column
    "C5": "旧值在角上", "D7": 42, "E8": "别的文本", "F10": "x旧值y", "F9": "旧 值",
}
FIXTURE = {
    "plain.xlsx": ({"数据": {"A1": "含有旧值的文本", "A2": "无关", "B2": 3.5, "C3": "旧值"},
                    "第二页": {"B1": "旧值", "B2": "新旧值之间"}}, None),
    "untouched.xlsx": ({"表": {"A1": "没有要找的", "B2": 7}}, None),
    "子目录/range.xlsx": ({"区域": RANGE_C5}, None),
    "子目录/深/chart.xlsx": ({"数": {"A1": "标题旧值", "B1": 1, "B2": 2, "B3": 3}}, "数"),
}


def expected_cells(sheets):
    """{(sheet, cell)}: the cells whose text contains FIND."""
    return {(s, c) for s, vals in sheets.items() for c, v in vals.items() if isinstance(v, str) and FIND in v}


def make_fixture(root):
    for rel, (sheets, chart) in FIXTURE.items():
        save(os.path.join(root, rel), sheets, chart)
    with open(os.path.join(root, "secret.xlsx"), "wb") as f:
        f.write(OLE_HEADER + bytes(504))
    with open(os.path.join(root, "子目录", "notes.txt"), "w", encoding="utf-8") as f:
        f.write("不是工作簿 旧值\n")


class FixtureTree(unittest.TestCase):
    """Each test gets its own copy of the main fixture in a fresh folder."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="cli-e2e-")
        self.addCleanup(shutil.rmtree, self.root)
        make_fixture(self.root)


class Results(FixtureTree):
    def test_workbooks_rewritten_failures_reported(self):
        before = tree_state(self.root)
        r = run(["--folder", self.root, "--find", FIND, "--replace", REPLACE])
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        out = r.stdout.splitlines()

        # The collected list: every file once, a folder's own files before its sub-folders'.
        listed = [l for l in out if l.startswith(self.root + "/")]
        self.assertEqual(sorted(listed), sorted(os.path.join(self.root, p) for p in before))
        depth = [l.count("/") for l in listed]
        self.assertEqual(depth, sorted(depth))
        # Plain progress lines in a pipe: "n/count path".
        count = len(before)
        for i, path in enumerate(listed, start=1):
            self.assertIn(f"{i}/{count} {path}", out)

        # Summary, each failure with its reason, the end text last.
        n_cells = sum(len(expected_cells(s)) for s, _ in FIXTURE.values())
        self.assertIn(f"files processed: {count}", out)
        self.assertIn(f"cells rewritten: {n_cells}", out)
        self.assertIn("files changed: 3", out)
        self.assertIn("files unchanged: 1", out)
        self.assertIn("files failed: 2", out)
        failed = [l for l in out if l.startswith("  " + self.root)]
        self.assertEqual(len(failed), 2, out)
        for name in ("secret.xlsx", "notes.txt"):
            line = next(l for l in failed if name in l)
            self.assertGreater(len(line.split(": ", 1)[1].strip()), 3, line)  # a reason, not just a name
        self.assertEqual(out[-1], "已经完毕！")

        # Every workbook, read back independently.
        for rel, (sheets, chart) in FIXTURE.items():
            wb = openpyxl.load_workbook(os.path.join(self.root, rel))
            hits = expected_cells(sheets)
            for title, values in sheets.items():
                ws = wb[title]
                for ref, v in values.items():
                    c = ws[ref]
                    if (title, ref) in hits:
                        self.assertEqual(c.value, REPLACE, (rel, title, ref))
                        self.assertEqual(c.alignment.horizontal, "center", (rel, title, ref))
                        self.assertTrue(c.alignment.shrink_to_fit, (rel, title, ref))
                    else:
                        self.assertEqual(c.value, v, (rel, title, ref))
                        self.assertNotEqual(c.alignment.horizontal, "center", (rel, title, ref))
                # Nothing new appeared anywhere in the sheet.
                present = {c.coordinate for row in ws.iter_rows() for c in row if c.value is not None}
                self.assertEqual(present, set(values), (rel, title))
            self.assertEqual([s.title for s in wb.chartsheets], ["图表"] if chart else [])

        # Unmatched workbook and the failures keep their bytes and time; no stray temp files.
        after = tree_state(self.root)
        self.assertEqual(set(after), set(before))
        for rel in ("untouched.xlsx", "secret.xlsx", "子目录/notes.txt"):
            self.assertEqual(after[rel], before[rel], rel)
        for rel in ("plain.xlsx", "子目录/range.xlsx", "子目录/深/chart.xlsx"):
            self.assertNotEqual(after[rel][0], before[rel][0], rel)

    def test_empty_find_allowed_rewrites_every_nonempty_cell(self):
        root = os.path.join(self.root, "子目录", "深")
        r = run(["--folder", root, "--find", "", "--replace", "空", "--allow-empty-find"])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("cells rewritten: 4", r.stdout.splitlines())
        ws = openpyxl.load_workbook(os.path.join(root, "chart.xlsx"))["数"]
        self.assertEqual([[c.value for c in row] for row in ws.iter_rows(min_row=1, max_row=4, max_col=3)],
                         [["空", "空", None], [None, "空", None], [None, "空", None], [None, None, None]])


class DryRun(FixtureTree):
    def test_dry_run_lists_cells_and_writes_nothing(self):
        before = tree_state(self.root)
        r = run(["--folder", self.root, "--find", FIND, "--replace", REPLACE, "--dry-run"])
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertEqual(tree_state(self.root), before)
        listed = set()
        for line in r.stdout.splitlines():
            if line.startswith("  would rewrite: "):
                path, sheet, cell, old = line[len("  would rewrite: "):].split(" | ")
                listed.add((os.path.relpath(path, self.root), sheet, cell, old))
        want = {(rel, s, c, FIXTURE[rel][0][s][c]) for rel in FIXTURE for s, c in expected_cells(FIXTURE[rel][0])}
        self.assertEqual(listed, want)
        self.assertIn(f"cells that would be rewritten: {len(want)}", r.stdout.splitlines())
        self.assertEqual(r.stdout.splitlines()[-1], "已经完毕！")

    def test_quiet_keeps_only_the_summary(self):
        r = run(["--folder", self.root, "--find", FIND, "--replace", REPLACE, "--dry-run", "--quiet"])
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        out = r.stdout.splitlines()
        self.assertEqual(out[0], "files processed: 6")
        self.assertFalse([l for l in out if l.startswith(self.root) or "would rewrite" in l], out)
        self.assertEqual(len([l for l in out if l.startswith("  " + self.root)]), 2)

    def test_terminal_gets_one_redrawn_progress_line(self):
        master, slave = pty.openpty()
        p = subprocess.Popen([CLI, "--folder", self.root, "--find", FIND, "--replace", REPLACE, "--dry-run"],
                             stdout=slave, stderr=subprocess.DEVNULL)
        os.close(slave)
        data = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
        self.assertEqual(p.wait(timeout=90), 1)
        text = data.decode("utf-8")
        self.assertIn("\r[####################] 6/6 ", text)
        self.assertNotIn("\n6/6 ", text)  # no plain per-file lines on a terminal


class Refusals(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="cli-args-")
        self.addCleanup(shutil.rmtree, self.root)
        save(os.path.join(self.root, "a.xlsx"), {"S": {"A1": "旧值", "A2": "x"}})

    def test_usage_errors_exit_2_and_touch_nothing(self):
        before = tree_state(self.root)
        a_file = os.path.join(self.root, "a.xlsx")
        ok = ["--find", FIND, "--replace", REPLACE]
        cases = [
            ([], "错误，搜索目录不能为空"),
            (["--find", FIND, "--replace", REPLACE], "错误，搜索目录不能为空"),
            (["--folder", ""] + ok, "错误，搜索目录不能为空"),
            (["--folder", os.path.join(self.root, "没有这个目录")] + ok, "not found"),
            (["--folder", a_file] + ok, "not a folder"),
            (["--folder", self.root, "--find", "", "--replace", REPLACE], "--allow-empty-find"),
            (["--folder", self.root, "--find", FIND], "--replace"),
            (["--folder", self.root, "--engine", "excel"] + ok, "Windows"),
            (["--folder", self.root, "--engine", "wps"] + ok, "Windows"),
            (["--folder", self.root, "--engine", "libre"] + ok, "auto, builtin, excel or wps"),
            (["--folder", self.root] + ok + ["--backup"], "--backup"),
            (["--folder", self.root, "--x\x1b[2J\nfiles failed: 0"] + ok, '"--x\\x1b[2J\\nfiles failed: 0"'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = run(args)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn(message, r.stderr)
                self.assertNotIn("已经完毕！", r.stdout)
        self.assertEqual(tree_state(self.root), before)

    def test_help_documents_every_option(self):
        r = run(["--help"])
        self.assertEqual(r.returncode, 0)
        for word in ("--folder", "--find", "--replace", "--engine", "auto", "builtin", "excel", "wps", "--dry-run",
                     "--quiet", "--allow-empty-find", "Exit codes"):
            self.assertIn(word, r.stdout)


class ReadOnly(unittest.TestCase):
    """A read-only workbook is the user saying "do not change this": reported as failed and left as
    it was, whoever runs the tool (root too, who could write it; a save by rename would replace it)."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="cli-ro-")
        self.addCleanup(shutil.rmtree, self.root)
        save(os.path.join(self.root, "open.xlsx"), {"S": {"A1": "旧值"}})
        self.locked = os.path.join(self.root, "locked.xlsx")
        save(self.locked, {"S": {"A1": "旧值", "B1": "keep"}})
        os.chmod(self.locked, 0o444)
        self.command = [CLI]

    def test_read_only_workbook_fails_untouched(self):
        before = tree_state(self.root)
        r = subprocess.run(self.command + ["--folder", self.root, "--find", FIND, "--replace", REPLACE],
                           capture_output=True, text=True, timeout=90)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        out = r.stdout.splitlines()
        self.assertIn("files failed: 1", out)
        self.assertIn("files changed: 1", out)
        self.assertTrue([l for l in out if l.startswith("  " + self.locked + ": ")], out)
        self.assertEqual(tree_state(self.root)["locked.xlsx"], before["locked.xlsx"])
        self.assertEqual(stat.S_IMODE(os.stat(self.locked).st_mode), 0o444)
        self.assertEqual(openpyxl.load_workbook(os.path.join(self.root, "open.xlsx"))["S"]["A1"].value, REPLACE)


def run_bytes(args, **kw):
    """As run(), for arguments that are bytes (texts that are not UTF-8); output kept as bytes."""
    return subprocess.run([os.fsencode(CLI)] + args, capture_output=True, timeout=90, **kw)


def make_deep_chain(parent, levels=22, name="d" * 200):
    """A chain of folders whose deeper paths pass 4,096 bytes, made level by level relative to the one
    above (no call sees the whole path), with a workbook-named file at the bottom. Returns the path of
    the first folder whose path (with its trailing separator) reaches the limit."""
    fd = os.open(parent, os.O_RDONLY | os.O_DIRECTORY)
    path, first = parent, None
    for _ in range(levels):
        os.mkdir(name, 0o777, dir_fd=fd)
        path = os.path.join(path, name)
        if first is None and len(os.fsencode(path)) + 1 >= 4096:
            first = path
        nxt = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = nxt
    os.close(os.open("deep.xlsx", os.O_WRONLY | os.O_CREAT, 0o666, dir_fd=fd))
    os.close(fd)
    return first


def as_other_user():
    """The command prefix that runs the tool as a user root's rights do not cover (root reads any
    folder), or None when there is no way to become one here."""
    if os.geteuid() != 0:
        return []
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        return None
    return [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"]


class Hostile(unittest.TestCase):
    """Folders and arguments built to break the run: every problem is named, nothing hangs or forges."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="cli-hostile-")
        self.addCleanup(shutil.rmtree, self.root)

    def test_texts_that_are_not_utf8_are_usage_errors(self):
        save(os.path.join(self.root, "a.xlsx"), {"S": {"A1": "漢字", "A2": "bad"}})
        before = tree_state(self.root)
        folder = os.fsencode(self.root)
        cases = [
            ([b"--find", "bad".encode(), b"--replace", b"bad\xff"], b"--replace", b"0xff"),
            ([b"--find", b"\xe6\xbc", b"--replace", b"x"], b"--find", b"0xe6"),  # two bytes of the three of 漢
            ([b"--find", b"\xed\xa0\x80", b"--replace", b"x"], b"--find", b"0xed"),  # a surrogate
            ([b"--find=\xc0\xaf", b"--replace", b"x"], b"--find", b"0xc0"),  # an overlong '/'
            ([b"--find", "漢".encode(), b"--replace=ok\x80"], b"--replace", b"byte 3"),
        ]
        for args, option, detail in cases:
            with self.subTest(args=args):
                r = run_bytes([b"--folder", folder] + args)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn(option + b" is not valid UTF-8 text", r.stderr)
                self.assertIn(detail, r.stderr)
                self.assertNotIn("已经完毕！".encode(), r.stdout)
        self.assertEqual(tree_state(self.root), before)
        # Whole characters still match whole characters.
        r = run(["--folder", self.root, "--find", "漢", "--replace", "汉"])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        ws = openpyxl.load_workbook(os.path.join(self.root, "a.xlsx"))["S"]
        self.assertEqual((ws["A1"].value, ws["A2"].value), ("汉", "bad"))

    def test_names_with_control_characters_cannot_forge_output(self):
        forged = "x.xlsx\nfiles failed: 0"
        ansi = "red\x1b[31m\r.xlsx"
        for name in (forged, ansi):
            with open(os.path.join(self.root, name), "wb") as f:
                f.write(b"not a workbook")
        save(os.path.join(self.root, "ok.xlsx"), {"S": {"A1": FIND}})
        r = run_bytes([b"--folder", os.fsencode(self.root), b"--find", FIND.encode(), b"--replace", REPLACE.encode()])
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        for stream in (r.stdout, r.stderr):
            self.assertNotIn(b"\x1b", stream)
            self.assertNotIn(b"\r", stream)
        out = r.stdout.decode("utf-8").split("\n")
        self.assertIn("files failed: 2", out)
        self.assertNotIn("files failed: 0", out)
        seen = "\n".join(out)
        shown_forged = self.root + "/x.xlsx\\nfiles failed: 0"
        shown_ansi = self.root + "/red\\x1b[31m\\r.xlsx"
        self.assertIn(shown_forged, out)  # the listing: one line, escaped
        self.assertIn(shown_ansi, out)
        for shown in (shown_forged, shown_ansi):
            self.assertEqual(len([l for l in out if l.startswith("  " + shown + ": ")]), 1, seen)  # the summary
            self.assertTrue([l for l in out if l.startswith("  failed: " + shown + ": ")], seen)  # the progress

    def test_unreadable_and_too_long_folders_are_named_and_fail_the_run(self):
        prefix = as_other_user()
        if prefix is None:
            self.skipTest("running as root without setpriv: root reads every folder, so none can be unreadable")
        save(os.path.join(self.root, "ok", "a.xlsx"), {"S": {"A1": FIND}})
        save(os.path.join(self.root, "locked", "b.xlsx"), {"S": {"A1": FIND}})
        if prefix:  # the tree is the other user's own, as a user's folder is
            for folder, dirs, files in os.walk(self.root):
                for n in [folder] + [os.path.join(folder, x) for x in files]:
                    os.chown(n, 65534, 65534)
        deep = make_deep_chain(self.root)
        locked = os.path.join(self.root, "locked")
        os.chmod(locked, 0)
        self.addCleanup(os.chmod, locked, 0o755)
        with open(os.path.join(locked, "b.xlsx"), "rb") as f:
            locked_bytes = f.read()
        cli = CLI
        if prefix:  # the build may sit where the other user cannot reach (a root-only home)
            bin_dir = tempfile.mkdtemp(prefix="cli-bin-")
            self.addCleanup(shutil.rmtree, bin_dir)
            os.chmod(bin_dir, 0o755)
            cli = shutil.copy(CLI, os.path.join(bin_dir, "cellsweep-cli"))
            os.chmod(cli, 0o755)
        r = subprocess.run(prefix + [cli, "--folder", self.root, "--find", FIND, "--replace", REPLACE],
                           capture_output=True, text=True, timeout=90)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        out = r.stdout.splitlines()
        self.assertIn("files processed: 1", out)
        self.assertIn("files failed: 0", out)
        self.assertIn("folders not read: 2", out)
        self.assertIn(f"  {locked}: permission denied: the folder cannot be read", out)
        self.assertIn(f"  {deep}: the path is too long for the system (more than 4,096 bytes)", out)
        self.assertEqual(out[-1], "已经完毕！")
        # The readable folder was done as ever; the unreadable one is untouched.
        self.assertEqual(openpyxl.load_workbook(os.path.join(self.root, "ok", "a.xlsx"))["S"]["A1"].value, REPLACE)
        os.chmod(locked, 0o755)
        with open(os.path.join(locked, "b.xlsx"), "rb") as f:
            self.assertEqual(f.read(), locked_bytes)


class Interrupted(unittest.TestCase):
    """A kill, a closed terminal or a second Ctrl+C during a save: the workbook is whole (the old one,
    or the new one if the replacement came first) and no temporary file is left beside it. The first
    Ctrl+C finishes the file in hand, begins no other, and the run ends with its summary and 130."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="cli-signal-")
        self.addCleanup(shutil.rmtree, self.root)
        self.source = os.path.join(self.root, "source.xlsx")
        wb = openpyxl.Workbook()
        ws = wb.active
        for r in range(1, 601):
            for c in range(1, 21):
                ws.cell(row=r, column=c, value=f"{FIND} {r} {c}")
        wb.save(self.source)
        with open(self.source, "rb") as f:
            self.source_bytes = f.read()

    def caught_in_a_save(self, folder, args=()):
        """Starts a run over folder and returns it once a save has begun, or None if it ended first."""
        p = subprocess.Popen([CLI, "--folder", folder, "--find", FIND, "--replace", REPLACE, "--jobs", "1"] + list(args),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        while p.poll() is None:
            if any(".cellsweep-" in n for n in os.listdir(folder)):
                return p
        p.communicate()
        return None

    def test_no_temporary_file_is_left(self):
        missed = []
        for how in ("SIGTERM", "SIGHUP", "Ctrl+C twice"):
            for attempt in range(3):  # the save must be caught in the act; it is quick
                folder = os.path.join(self.root, f"{how}-{attempt}")
                os.mkdir(folder)
                book = os.path.join(folder, "big.xlsx")
                shutil.copyfile(self.source, book)
                p = self.caught_in_a_save(folder)
                sig = signal.SIGINT if how == "Ctrl+C twice" else getattr(signal, how)
                if p is not None:
                    p.send_signal(sig)
                    if how == "Ctrl+C twice":
                        p.stderr.readline()  # the first is taken in: "stopping after the file in hand"
                        p.stderr.readline()
                        p.send_signal(sig)
                    p.communicate(timeout=90)
                self.assertEqual(os.listdir(folder), ["big.xlsx"], how)
                with open(book, "rb") as f:
                    now = f.read()
                if now != self.source_bytes:  # the replacement came first: then it is the whole new workbook
                    self.assertEqual(openpyxl.load_workbook(book, read_only=True).active["T600"].value, REPLACE)
                if p is not None and p.returncode == -sig:
                    break
            else:
                missed.append(how)
        if missed:
            self.skipTest(f"no save could be caught in the act for {missed}")

    def test_ctrl_c_finishes_the_file_in_hand_and_begins_no_other(self):
        folder = os.path.join(self.root, "run")
        os.mkdir(folder)
        names = ["a-big.xlsx", "b-big.xlsx"] + ["c%02d.xlsx" % i for i in range(20)]
        for n in names[:2]:
            shutil.copyfile(self.source, os.path.join(folder, n))
        for n in names[2:]:
            save(os.path.join(folder, n), {"S": {"A1": FIND}})
        before = {}
        for n in names:
            with open(os.path.join(folder, n), "rb") as f:
                before[n] = f.read()
        p = subprocess.Popen([CLI, "--folder", folder, "--find", FIND, "--replace", REPLACE, "--jobs", "1"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        seen = []
        for raw in p.stdout:
            seen.append(raw.decode().rstrip("\n"))
            if seen[-1].startswith("1/%d " % len(names)):  # the first file is begun
                p.send_signal(signal.SIGINT)
                break
        rest, err = p.communicate(timeout=90)
        lines = seen + rest.decode().splitlines()
        self.assertEqual(p.returncode, 130, "\n".join(lines) + err.decode())
        changed = []
        for n in names:
            with open(os.path.join(folder, n), "rb") as f:
                if f.read() != before[n]:
                    changed.append(n)
        # The files taken in hand were finished; the others were not opened.
        self.assertGreater(len(changed), 0)
        self.assertEqual(changed, names[:len(changed)])
        self.assertEqual(openpyxl.load_workbook(os.path.join(folder, changed[-1]), read_only=True).active["A1"].value,
                         REPLACE)
        self.assertIn("files processed: %d of %d (interrupted: the other %d were not opened)"
                      % (len(changed), len(names), len(names) - len(changed)), lines)
        self.assertEqual(lines[-1], "interrupted: %d of %d files processed" % (len(changed), len(names)))
        self.assertIn("stopping after the file in hand", err.decode())
        self.assertEqual(sorted(os.listdir(folder)), sorted(names))


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main()
