#!/usr/bin/python3
"""cellsweep-cli in a folder others use too: other runs at the same time, links and second names,
files planted where the tool writes, temporary files of killed runs, a backup cut off. Workbooks are
made and read back with openpyxl; other runs' holds are taken with flock, as the tool's runs take them.

Run as: cli_shared_test.py PATH/TO/cellsweep-cli [unittest arguments]
"""
import fcntl
import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import zipfile

import openpyxl

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from processes import failures, has_open, wait_for  # noqa: E402


CLI = None


def run(args, **kw):
    return subprocess.run([CLI] + args, capture_output=True, text=True, timeout=120, **kw)


def save(path, cells):
    """cells: {ref: value} on the first sheet."""
    wb = openpyxl.Workbook()
    for ref, v in cells.items():
        wb.active[ref] = v
    os.makedirs(os.path.dirname(path), exist_ok=True)
    wb.save(path)


def values(path):
    ws = openpyxl.load_workbook(path).active
    return {c.coordinate: c.value for row in ws.iter_rows() for c in row if c.value is not None}


def read(path):
    with open(path) as f:
        return f.read()


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def entries(folder):
    """Every name below folder (files and links, not folders), relative, sorted."""
    return sorted(os.path.relpath(os.path.join(d, n), folder) for d, _, names in os.walk(folder) for n in names)



class Held:
    """A hold on a file as another run takes it: an exclusive flock on an open descriptor."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDONLY)
        fcntl.flock(self.fd, fcntl.LOCK_EX)

    def release(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


class Temp(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="cli-shared-")
        self.addCleanup(shutil.rmtree, self.root)
        self.data = os.path.join(self.root, "data")
        os.makedirs(self.data)


class ReportFile(Temp):
    """The report is made under a new name of its own and put in place: what lies at its name or
    beside it is never written through or cut short."""

    def test_planted_names_are_neither_followed_nor_truncated(self):
        save(os.path.join(self.data, "a.xlsx"), {"A1": "旧值"})
        victim = os.path.join(self.root, "victim.txt")
        out = os.path.join(self.root, "out")
        report = os.path.join(out, "报告.csv")
        cases = [
            ("a link beside the report", report + ".cellsweep-tmp", "link"),
            ("a file beside the report", report + ".cellsweep-tmp", "file"),
            ("the report's own name a link", report, "link"),
        ]
        for name, planted, kind in cases:
            with self.subTest(name):
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                with open(victim, "w") as f:
                    f.write("precious")
                if kind == "link":
                    os.symlink(victim, planted)
                else:
                    with open(planted, "w") as f:
                        f.write("someone's file")
                before = {n: digest(os.path.join(out, n)) for n in os.listdir(out)}
                # Refused after the check: the check alone leaves the folder as it was.
                r = run(["--folder", self.data, "--find", "", "--replace", "x", "--report", report])
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertEqual({n: digest(os.path.join(out, n)) for n in os.listdir(out)}, before)
                self.assertEqual(read(victim), "precious")

                r = run(["--folder", self.data, "--find", "没有的", "--replace", "x", "--report", report])
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertEqual(read(victim), "precious")
                self.assertFalse(os.path.islink(report))
                with open(report, "rb") as f:
                    self.assertTrue(f.read().startswith(b"\xef\xbb\xbffile,sheet,cell"))
                if planted != report:
                    self.assertEqual(digest(planted), before[os.path.basename(planted)])
                    self.assertEqual(os.path.islink(planted), kind == "link")
                self.assertEqual(sorted(os.listdir(out)), sorted(set(before) | {"报告.csv"}))


class TwoRuns(Temp):
    """Runs at the same time hold each workbook from its read to its save: none saves over another's
    change, and one that cannot wait names the workbook as in use."""

    def test_no_update_is_lost_between_two_runs(self):
        count, rounds = 300, 4
        template = os.path.join(self.root, "template")
        save(os.path.join(template, "0.xlsx"), {"A1": "alpha", "A2": "beta", "A3": "其他"})
        for i in range(1, count):
            shutil.copyfile(os.path.join(template, "0.xlsx"), os.path.join(template, f"{i}.xlsx"))
        for round_ in range(rounds):
            with self.subTest(round=round_):
                folder = os.path.join(self.root, f"round{round_}")
                shutil.copytree(template, folder)
                runs = [subprocess.Popen([CLI, "--folder", folder, "--find", find, "--replace", new],
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                        for find, new in (("alpha", "甲"), ("beta", "乙"))]
                outs = [p.communicate(timeout=300) for p in runs]
                failed = [failures(out) for out, _ in outs]
                for i in range(count):
                    path = os.path.join(folder, f"{i}.xlsx")
                    got = values(path)
                    want = {"A1": "alpha" if path in failed[0] else "甲",
                            "A2": "beta" if path in failed[1] else "乙", "A3": "其他"}
                    self.assertEqual(got, want, path)
                # Waiting is the rule; a run that could not wait says why.
                for p, (out, err), f in zip(runs, outs, failed):
                    self.assertIn(p.returncode, (0, 1), out + err)
                    self.assertTrue(all(reason == "in use by another run" for reason in f.values()), f)
                self.assertEqual(len(os.listdir(folder)), count, "no temporary file left")

    def test_a_workbook_open_elsewhere_or_held_by_another_run_is_left_as_it_is(self):
        for name in ("open.xlsx", "held.xlsx", "free.xlsx"):
            save(os.path.join(self.data, name), {"A1": "旧值"})
        owner = os.path.join(self.data, "~$open.xlsx")  # the spreadsheet application's mark of an open workbook
        with open(owner, "wb") as f:
            f.write(b"\x05user")
        held_path = os.path.join(self.data, "held.xlsx")
        before = {n: digest(os.path.join(self.data, n)) for n in ("open.xlsx", "held.xlsx")}
        held = Held(held_path)
        self.addCleanup(held.release)
        r = run(["--folder", self.data, "--find", "旧值", "--replace", "新值", "--exclude", "~$*"])
        held.release()
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        failed = failures(r.stdout)
        self.assertEqual(failed, {os.path.join(self.data, "open.xlsx"): "open in the spreadsheet application",
                                  held_path: "in use by another run"})
        for n, d in before.items():
            self.assertEqual(digest(os.path.join(self.data, n)), d, n)
        self.assertEqual(values(os.path.join(self.data, "free.xlsx")), {"A1": "新值"})

    def test_a_workbook_replaced_while_waited_for_is_held_anew(self):
        book = os.path.join(self.data, "x.xlsx")
        save(book, {"A1": "旧值"})
        old = Held(book)
        self.addCleanup(old.release)
        p = subprocess.Popen([CLI, "--folder", self.data, "--find", "旧值", "--replace", "新值"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(p.kill)
        wait_for(lambda: has_open(p.pid, book), "it opened the held workbook", p)
        # Another run saves a new file in its place and holds that one while the old one is let go.
        new = os.path.join(self.root, "new.xlsx")
        save(new, {"A1": "旧值", "B1": "the other run's change"})
        newer = Held(new)
        self.addCleanup(newer.release)
        os.rename(new, book)
        old.release()
        wait_for(lambda: has_open(p.pid, book), "it opened the file now at the name", p)
        saved_by_other = digest(book)
        self.assertIsNone(p.poll(), "it waits for the new file's holder")
        self.assertEqual(digest(book), saved_by_other)
        newer.release()
        out, err = p.communicate(timeout=120)
        self.assertEqual(p.returncode, 0, out + err)
        self.assertEqual(values(book), {"A1": "新值", "B1": "the other run's change"})


class Leftovers(Temp):
    """A temporary file that a killed run left is removed by a later run, which says so; one that a
    running save holds stays."""

    def test_only_unheld_temporary_files_are_removed(self):
        for name in ("a.xlsx", "b.xlsx", "c.xlsx"):
            save(os.path.join(self.data, name), {"A1": "旧值"})
        stale = os.path.join(self.data, ".a.xlsx.cellsweep-Ab12Cd")
        held_temp = os.path.join(self.data, ".b.xlsx.cellsweep-Zz99Yy")  # a save writing it now
        under_held = os.path.join(self.data, ".c.xlsx.cellsweep-Qq11Ww")  # a save of a held workbook
        for path in (stale, held_temp, under_held):
            with open(path, "wb") as f:
                f.write(b"PK\x03\x04 half a workbook")
        holds = [Held(held_temp), Held(os.path.join(self.data, "c.xlsx"))]
        for h in holds:
            self.addCleanup(h.release)
        r = run(["--folder", self.data, "--find", "没有的", "--replace", "x", "--exclude", "c.xlsx"])
        for h in holds:
            h.release()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertFalse(os.path.exists(stale))
        self.assertTrue(os.path.exists(held_temp))
        self.assertTrue(os.path.exists(under_held))
        out = r.stdout.splitlines()
        at = out.index("temporary files of interrupted runs removed: 1")
        self.assertEqual(out[at + 1], "  " + stale)
        self.assertNotIn(held_temp, r.stdout)
        self.assertNotIn(under_held, r.stdout)

    def test_a_workbook_left_aside_is_put_back_or_removed(self):
        # A save that cannot replace an open workbook in one step moves it aside first; a run killed
        # between that and putting the new file in its place leaves the workbook only under the aside
        # name. (name, cells, workbook at its name too, held by a run)
        cases = [
            ("a.xlsx", {"A1": "旧值"}, False, False),  # put back, then processed like any other
            ("b.xlsx", {"B1": "其他"}, False, False),  # put back byte for byte, nothing to change
            ("c.xlsx", {"C1": "旧值"}, True, False),  # the save was done: the aside file goes
            ("d.xlsx", {"D1": "旧值"}, False, True),  # its save still running: left alone
        ]
        asides, kept = {}, {}
        for name, cells, beside, held in cases:
            aside = os.path.join(self.data, f".{name}.cellsweep-replaced-Ab12Cd")
            save(aside, cells)
            asides[name] = aside
            kept[name] = digest(aside)
            if beside:
                save(os.path.join(self.data, name), {"C1": "新的"})
            if held:
                h = Held(aside)
                self.addCleanup(h.release)
        r = run(["--folder", self.data, "--find", "旧值", "--replace", "新值"])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        book = {name: os.path.join(self.data, name) for name in asides}
        self.assertEqual(sorted(os.listdir(self.data)),
                         [".d.xlsx.cellsweep-replaced-Ab12Cd", "a.xlsx", "b.xlsx", "c.xlsx"])
        self.assertEqual(values(book["a.xlsx"]), {"A1": "新值"})
        self.assertEqual(digest(book["b.xlsx"]), kept["b.xlsx"])
        self.assertEqual(values(book["c.xlsx"]), {"C1": "新的"})
        self.assertEqual(digest(asides["d.xlsx"]), kept["d.xlsx"])
        out = r.stdout.splitlines()
        processed = sorted(l.split(" ", 1)[1] for l in out if re.match(r"\d+/\d+ ", l))
        self.assertEqual(processed, [book["a.xlsx"], book["b.xlsx"], book["c.xlsx"]])
        at = out.index("workbooks of interrupted runs restored: 2")
        self.assertEqual(sorted(out[at + 1:at + 3]), ["  " + book["a.xlsx"], "  " + book["b.xlsx"]])
        at = out.index("temporary files of interrupted runs removed: 1")
        self.assertEqual(out[at + 1], "  " + asides["c.xlsx"])
        self.assertNotIn(asides["d.xlsx"], r.stdout)


class SameFile(Temp):
    """A file reached by several names is done once, under its first name; --jobs changes nothing."""

    def make(self, folder):
        save(os.path.join(folder, "a.xlsx"), {"A1": "x"})
        os.symlink("a.xlsx", os.path.join(folder, "link.xlsx"))
        save(os.path.join(folder, "h.xlsx"), {"A1": "x"})
        os.link(os.path.join(folder, "h.xlsx"), os.path.join(folder, "h2.xlsx"))
        # A link to a workbook outside the folder: saved through, the link kept.
        outside = os.path.join(self.root, "outside", os.path.basename(folder) + ".xlsx")
        save(outside, {"A1": "x"})
        os.symlink(outside, os.path.join(folder, "out.xlsx"))
        return outside

    def check(self, r, folder, outside, pairs):
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)  # the hard-linked file is refused, once
        out = r.stdout.splitlines()
        self.assertEqual(values(os.path.join(folder, "a.xlsx")), {"A1": "xx"})
        self.assertEqual(values(outside), {"A1": "xx"})
        self.assertTrue(os.path.islink(os.path.join(folder, "out.xlsx")))
        self.assertTrue(os.path.islink(os.path.join(folder, "link.xlsx")))
        processed = [l.split(" ", 1)[1] for l in out if re.match(r"\d+/\d+ ", l)]
        for a, b in pairs:
            first, second = (a, b) if processed.count(a) else (b, a)
            self.assertEqual((processed.count(first), processed.count(second)), (1, 0), out)
            self.assertIn(f"  {second}: the same file as {first}", out)
        self.assertEqual(list(failures(r.stdout)), [p for p in processed if os.path.basename(p) in ("h.xlsx", "h2.xlsx")])

    def test_links_and_a_list_naming_a_file_twice(self):
        outputs = []
        for jobs in ("1", "2"):
            folder = os.path.join(self.root, "jobs" + jobs)
            outside = self.make(folder)
            r = run(["--folder", folder, "--find", "x", "--replace", "xx", "--within", "--jobs", jobs])
            j = lambda n: os.path.join(folder, n)
            self.check(r, folder, outside, [(j("a.xlsx"), j("link.xlsx")), (j("h.xlsx"), j("h2.xlsx"))])
            outputs.append(r.stdout.replace(folder, "FOLDER").replace(outside, "OUTSIDE"))
        self.assertEqual(outputs[0], outputs[1])

        folder = os.path.join(self.root, "listed")
        outside = self.make(folder)
        a, dotted = os.path.join(folder, "a.xlsx"), os.path.join(folder, ".", "a.xlsx")
        listing = "\n".join([a, dotted, os.path.join(folder, "h.xlsx"), os.path.join(folder, "h2.xlsx"),
                             os.path.join(folder, "out.xlsx"), a]) + "\n"
        r = run(["--files-from", "-", "--find", "x", "--replace", "xx", "--within", "--jobs", "2"], input=listing)
        self.check(r, folder, outside, [(a, dotted), (os.path.join(folder, "h.xlsx"), os.path.join(folder, "h2.xlsx"))])


class BackupCut(Temp):
    """A backup copy cut off by a signal leaves nothing under the workbook's name in the backup
    folder (and no temporary file): the next run's copy takes the name."""

    def test_sigterm_during_a_backup_copy(self):
        source = os.path.join(self.root, "source.xlsx")
        save(source, {"A1": "旧值"})
        # An incompressible part no sheet refers to makes the copy long enough to be caught in the act.
        with zipfile.ZipFile(source, "a", compression=zipfile.ZIP_STORED) as z:
            z.writestr("xl/media/padding.bin", random.Random(7).randbytes(48 << 20))
        original = digest(source)
        caught = False
        for attempt in range(5):
            folder = os.path.join(self.root, f"data{attempt}")
            backup = os.path.join(self.root, f"backup{attempt}")
            os.makedirs(folder)
            book = os.path.join(folder, "big.xlsx")
            shutil.copyfile(source, book)
            p = subprocess.Popen([CLI, "--folder", folder, "--find", "旧值", "--replace", "新值", "--backup", backup],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_for(lambda: p.poll() is not None or (os.path.isdir(backup) and entries(backup)), "a copy begins")
            p.send_signal(signal.SIGTERM)
            code = p.wait(timeout=120)
            left = entries(backup) if os.path.isdir(backup) else []
            self.assertIn(left, ([], ["big.xlsx"]), left)
            if left:  # the copy was whole before the signal came
                self.assertEqual(digest(os.path.join(backup, "big.xlsx")), original)
            self.assertEqual(digest(book), original, "no save after the signal")
            if code == -signal.SIGTERM and not left:
                caught = True
                r = run(["--folder", folder, "--find", "旧值", "--replace", "新值", "--backup", backup])
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertEqual(entries(backup), ["big.xlsx"])
                self.assertEqual(digest(os.path.join(backup, "big.xlsx")), original)
                break
        if not caught:
            self.skipTest("no backup copy could be caught in the act")


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main()
