#!/usr/bin/python3
"""Zip64 packages: read by cellsweep-cli end to end, written by the engine's zip writer,
damaged zip64 records refused with the file left whole. Packages are made here by
python's zipfile and by hand (the zip64 records as the format lays them out); results
are read back by openpyxl and zipfile.

Run as: zip64_test.py PATH/TO/cellsweep-cli PATH/TO/zip_copy [unittest arguments]
"""
import hashlib
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

import openpyxl

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import workbooks  # noqa: E402

CLI = ZIP_COPY = None
FIND, REPLACE = "旧值", "新值"
CELLS = {"A1": "含旧值的格", "B2": 42, "C3": "别的", "D4": "旧值"}
NO32 = 0xFFFFFFFF


def workbook_bytes(cells=CELLS):
    return workbooks.book_bytes({"表": cells})


def force_zip64(plain):
    """The same members rewritten by zipfile with zip64 local headers (force_zip64)."""
    src = zipfile.ZipFile(io.BytesIO(plain))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for info in src.infolist():
            with z.open(info.filename, "w", force_zip64=True) as w:
                w.write(src.read(info))
    return out.getvalue()


def members(data):
    """[(ZipInfo, raw compressed bytes)] of a plain archive, in directory order."""
    z = zipfile.ZipFile(io.BytesIO(data))
    out = []
    for info in z.infolist():
        at = info.header_offset
        name_len, extra_len = struct.unpack_from("<HH", data, at + 26)
        start = at + 30 + name_len + extra_len
        out.append((info, data[start:start + info.compress_size]))
    return out


def dos_time(info):
    y, mo, d, h, mi, s = info.date_time
    return (h << 11) | (mi << 5) | (s // 2), ((y - 1980) << 9) | (mo << 5) | d


def full_zip64(plain, damage=None):
    """Every size, offset and count of the archive in the zip64 records, the plain
    fields all marked 0xFFFF/0xFFFFFFFF. damage(name, value) may change a field:
    it gets each field's name and intended value and returns the value to write."""
    hurt = damage or (lambda name, value: value)
    body, directory = b"", b""
    for i, (info, raw) in enumerate(members(plain)):
        name = info.filename.encode("utf-8")
        time_, date = dos_time(info)
        offset = len(body)
        flags = info.flag_bits & 0x800
        head = struct.pack("<HHHHI", flags, info.compress_type, time_, date, info.CRC)
        local_extra = hurt(("local_extra", i), struct.pack("<HHQQ", 1, 16, info.file_size, info.compress_size))
        body += (struct.pack("<IH", 0x04034B50, 45) + head +
                 struct.pack("<IIHH", NO32, NO32, len(name), len(local_extra)) + name + local_extra + raw)
        extra = hurt(("central_extra", i), struct.pack("<HHQQQ", 1, 24, info.file_size, info.compress_size,
                                                       hurt(("local_offset", i), offset)))
        directory += (struct.pack("<IHH", 0x02014B50, 45, 45) + head +
                      struct.pack("<IIHHHHHII", NO32, NO32, len(name), len(extra), 0, 0, 0, 0, NO32) + name + extra)
    count = len(members(plain))
    at = len(body) + len(directory)
    end64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, hurt("end64_length", 44), 45, 45, 0, 0,
                        hurt("end64_count", count), hurt("end64_count", count),
                        len(directory), hurt("end64_directory_offset", len(body)))
    locator = struct.pack("<IIQI", 0x07064B50, 0, hurt("locator_offset", at), hurt("disks", 1))
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, hurt("end_count", 0xFFFF), hurt("end_count", 0xFFFF),
                      NO32, hurt("end_directory_offset", NO32), 0)
    records = hurt("records", end64 + locator)
    return body + directory + records + end


def run_cli(folder):
    return subprocess.run([CLI, "--folder", folder, "--find", FIND, "--replace", REPLACE],
                          capture_output=True, text=True, timeout=60)


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Folder(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zip64-")
        self.addCleanup(shutil.rmtree, self.root)

    def write(self, name, data):
        path = os.path.join(self.root, name)
        with open(path, "wb") as f:
            f.write(data)
        return path


class ReadZip64(Folder):
    def test_zip64_packages_are_rewritten_and_saved_plain(self):
        plain = workbook_bytes()
        books = {"force_zip64.xlsx": force_zip64(plain), "full_zip64.xlsx": full_zip64(plain)}
        for name, data in books.items():
            self.write(name, data)
            z = zipfile.ZipFile(io.BytesIO(data))  # the fixture is a sound zip64 archive
            self.assertIsNone(z.testzip(), name)
        self.assertIn(b"PK\x06\x06", books["full_zip64.xlsx"])
        r = run_cli(self.root)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("files changed: 2", r.stdout.splitlines())
        for name in books:
            path = os.path.join(self.root, name)
            ws = openpyxl.load_workbook(path)["表"]
            got = {ref: ws[ref].value for ref in CELLS}
            self.assertEqual(got, {"A1": REPLACE, "B2": 42, "C3": "别的", "D4": REPLACE}, name)
            # Small entries are written back with the plain records.
            with open(path, "rb") as f:
                saved = f.read()
            self.assertNotIn(b"PK\x06\x06", saved, name)
            self.assertNotIn(b"PK\x06\x07", saved, name)
            self.assertTrue(all(i.extract_version == 20 for i in zipfile.ZipFile(path).infolist()), name)


class WriteZip64(Folder):
    def copy(self, src, dst, *limits):
        r = subprocess.run([ZIP_COPY, src, dst] + [str(n) for n in limits], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(dst, "rb") as f:
            return f.read()

    def test_lowered_limits_write_zip64_records_that_readers_take(self):
        # Entries deflated whole, and deflated as streams into the file with
        # their local headers filled in afterwards.
        for mode in ([], ["--streamed"]):
            with self.subTest(mode=mode):
                self.check_lowered_limits(mode)

    def check_lowered_limits(self, mode):
        cells = dict(CELLS, **{f"A{r}": f"第{r}行" for r in range(10, 60)})
        src = self.write("in.xlsx", workbook_bytes(cells))
        limit = 600
        data = self.copy(src, os.path.join(self.root, "z64.xlsx"), limit, 3, *mode)
        z = zipfile.ZipFile(io.BytesIO(data))
        self.assertIsNone(z.testzip())
        original = zipfile.ZipFile(src)
        self.assertEqual(z.namelist(), original.namelist())
        for info in z.infolist():
            self.assertEqual(z.read(info), original.read(info.filename), info.filename)
        # The records the format asks for, and only for what is past the limit.
        forms = set()
        for info in z.infolist():
            values = (info.file_size, info.compress_size, info.header_offset)
            wanted = [v for v in values if v >= limit]
            if wanted:
                self.assertEqual(info.extract_version, 45, info.filename)
                self.assertEqual(info.extra, struct.pack("<HH", 1, 8 * len(wanted)) +
                                 b"".join(struct.pack("<Q", v) for v in wanted), info.filename)
            else:
                self.assertEqual(info.extra, b"", info.filename)
            # The local header: both sizes in its zip64 field whenever it has one.
            at = info.header_offset
            version, = struct.unpack_from("<H", data, at + 4)
            packed32, size32, name_len, extra_len = struct.unpack_from("<IIHH", data, at + 18)
            local_extra = data[at + 30 + name_len:at + 30 + name_len + extra_len]
            if info.file_size >= limit or info.compress_size >= limit or version == 45:
                self.assertEqual((version, packed32, size32), (45, NO32, NO32), info.filename)
                self.assertEqual(local_extra, struct.pack("<HHQQ", 1, 16, info.file_size, info.compress_size))
            else:
                self.assertEqual((version, local_extra), (20, b""), info.filename)
            self.assertEqual(info.extract_version, version if not wanted else 45, info.filename)
            forms.add((version, len(wanted)))
            if wanted == [info.header_offset]:
                forms.add("offset only")
        # A streamed entry's header takes the zip64 form before its size is
        # known: small ones show it with nothing past the limit.
        expected = {(45, 0), (45, 2), "offset only"} if mode else {(20, 0), (45, 1), (45, 2), "offset only"}
        self.assertTrue(expected <= forms, forms)
        # The end records: the zip64 one, then its locator, then the plain one
        # with the marks where the zip64 one holds the value.
        locator = data[-42:-22]
        sig, disk, _, disks = struct.unpack_from("<IIQI", locator)
        self.assertEqual((sig, disk, disks), (0x07064B50, 0, 1))
        at = struct.unpack_from("<Q", locator, 8)[0]
        self.assertEqual(at + 56, len(data) - 42)
        sig, length, _, needed, _, _, count, total, cd_size, cd_start = struct.unpack_from("<IQHHIIQQQQ", data, at)
        self.assertEqual((sig, length, needed, count, total), (0x06064B50, 44, 45, len(z.infolist()), len(z.infolist())))
        self.assertEqual(cd_start + cd_size, at)
        mark = lambda v: NO32 if v >= limit else v
        self.assertEqual(struct.unpack_from("<IHHHHII", data, len(data) - 22),
                         (0x06054B50, 0, 0, 0xFFFF, 0xFFFF, mark(cd_size), mark(cd_start)))
        ws = openpyxl.load_workbook(io.BytesIO(data))["表"]
        self.assertEqual({ref: ws[ref].value for ref in cells}, cells)
        # Read back by the engine and written with the format's limits: the
        # very bytes the plain package makes.
        again = self.copy(os.path.join(self.root, "z64.xlsx"), os.path.join(self.root, "again.xlsx"))
        plain = self.copy(src, os.path.join(self.root, "plain.xlsx"))
        self.assertEqual(again, plain)
        self.assertNotIn(b"PK\x06\x06", plain)

    def test_65535_entries_take_the_zip64_end_record_65534_do_not(self):
        for count, zip64 in ((65534, False), (65535, True)):
            with self.subTest(count=count):
                buf = io.BytesIO()
                with zipfile.ZipFile(buf, "w") as z:  # zipfile writes 65,535 entries without zip64
                    for i in range(count):
                        z.writestr(f"e/{i}.bin", str(i).encode())
                src = self.write("many.zip", buf.getvalue())
                data = self.copy(src, os.path.join(self.root, "many-out.zip"))
                z = zipfile.ZipFile(io.BytesIO(data))
                self.assertIsNone(z.testzip())
                self.assertEqual(len(z.infolist()), count)
                self.assertEqual(z.read(f"e/{count - 1}.bin"), str(count - 1).encode())
                self.assertEqual(data[-42:-38] == b"PK\x06\x07", zip64)
                self.assertEqual(struct.unpack_from("<H", data, len(data) - 12)[0], 0xFFFF if zip64 else count)


class Damaged(Folder):
    def test_damaged_zip64_records_are_refused_and_left_whole(self):
        plain = workbook_bytes()
        n = len(full_zip64(plain))
        big = 1 << 63

        def field(target, value):
            return lambda name, v: value if name == target else v

        sheet = [i for i, (info, _) in enumerate(members(plain)) if info.filename == "xl/worksheets/sheet1.xml"][0]
        cases = [  # name, damage, a part of the reason
            ("locator_past_the_end", field("locator_offset", n + 100), "not where its locator points"),
            ("locator_at_a_local_header", field("locator_offset", 0), "not where its locator points"),
            ("locator_offset_wraps", field("locator_offset", (1 << 64) - 8), "not where its locator points"),
            ("two_disks", field("disks", 2), "multi-volume"),
            ("end64_wrong_length", field("end64_length", 52), "wrong length"),
            ("count_lies_high", field("end64_count", 1 << 40), "counts more entries"),
            ("count_lies_low", field("end64_count", 3), "holds more than its end record counts"),
            ("count_disagrees", field("end_count", 3), "disagrees"),
            ("directory_past_the_end", field("end64_directory_offset", big), "central directory out of bounds"),
            ("no_end64", field("records", b""), "zip64 end record is missing"),
            ("extra_too_short", field(("central_extra", sheet), struct.pack("<HHQQ", 1, 16, 1, 2)),
             "zip64 extra field of xl/worksheets/sheet1.xml is missing or too short"),
            ("extra_missing", field(("central_extra", sheet), struct.pack("<HHI", 0x5455, 4, 0)),
             "zip64 extra field of xl/worksheets/sheet1.xml is missing or too short"),
            ("extra_runs_past_its_block", field(("central_extra", sheet), struct.pack("<HHQQ", 1, 40, 1, 2)),
             "zip64 extra field of xl/worksheets/sheet1.xml is missing or too short"),
            ("local_offset_past_the_end", field(("local_offset", sheet), big), "bad local header for xl/worksheets/sheet1.xml"),
            ("local_sizes_differ", field(("local_extra", sheet), struct.pack("<HHQQ", 1, 16, 5, 5)),
             "local header of xl/worksheets/sheet1.xml gives other zip64 sizes"),
        ]
        # Sizes in the extra field that no package holds: one past the end, one
        # that would inflate beyond any workbook.
        def sizes(size, packed):
            def damage(name, v):
                if name == ("central_extra", sheet):
                    return struct.pack("<HHQQQ", 1, 24, size, packed, struct.unpack_from("<Q", v, 20)[0])
                if name == ("local_extra", sheet):
                    return struct.pack("<HHQQ", 1, 16, size, packed)
                return v
            return damage
        info = next(i for i, _ in members(plain) if i.filename == "xl/worksheets/sheet1.xml")
        cases += [
            ("packed_size_wraps", sizes(info.file_size, (1 << 64) - 1), "runs past the end"),
            ("bomb", sizes(1 << 40, info.compress_size), "decompression bomb"),
        ]
        paths = {}
        for name, damage, _ in cases:
            paths[name] = self.write(name + ".xlsx", full_zip64(plain, damage))
        before = {name: sha(p) for name, p in paths.items()}
        r = run_cli(self.root)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        out = r.stdout.splitlines()
        self.assertIn(f"files failed: {len(cases)}", out)
        for name, _, reason in cases:
            with self.subTest(case=name):
                line = [l for l in out if l.startswith("  " + paths[name] + ": ")]
                self.assertEqual(len(line), 1, out)
                self.assertIn(reason, line[0])
                self.assertEqual(sha(paths[name]), before[name])


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    ZIP_COPY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
