"""Independent checks of a BIFF8 workbook stream's internal offsets, for the
tests: every BOUNDSHEET points at a BOF, every INDEX at DBCELL records, every
DBCELL at its block's first ROW record and at each row's first cell."""
import struct

import olefile

BOF, BOUNDSHEET, INDEX, DBCELL, ROW = 0x809, 0x85, 0x20B, 0xD7, 0x208
CELLS = {0x06, 0xFD, 0x204, 0xD6, 0x203, 0x27E, 0xBD, 0x205, 0x201, 0xBE}


def workbook_stream(path):
    with olefile.OleFileIO(path) as ole:
        for entry in ole.listdir(streams=True, storages=False):
            if len(entry) == 1 and entry[0].lower() == "workbook":
                return ole.openstream(entry).read()
    return None


def records(data):
    out, p = {}, 0
    while p + 4 <= len(data):
        t, n = struct.unpack_from("<HH", data, p)
        if p + 4 + n > len(data):
            break
        out[p] = (t, data[p + 4:p + 4 + n])
        p += 4 + n
    return out


def offset_faults(path):
    """A list of what is wrong with the stream offsets (empty when sound)."""
    data = workbook_stream(path)
    if data is None:
        return ["no workbook stream"]
    recs = records(data)
    faults = []
    for pos, (t, d) in recs.items():
        if t == BOUNDSHEET:
            target = struct.unpack_from("<I", d)[0]
            if recs.get(target, (None,))[0] != BOF:
                faults.append("BOUNDSHEET at %d points at %d, not a BOF" % (pos, target))
        elif t == INDEX and len(d) >= 16:
            for k in range(16, len(d) - 3, 4):
                target = struct.unpack_from("<I", d, k)[0]
                if recs.get(target, (None,))[0] != DBCELL:
                    faults.append("INDEX at %d points at %d, not a DBCELL" % (pos, target))
        elif t == DBCELL and len(d) >= 4:
            first_row = pos - struct.unpack_from("<I", d)[0]
            if recs.get(first_row, (None,))[0] != ROW:
                faults.append("DBCELL at %d: first ROW expected at %d" % (pos, first_row))
                continue
            base = first_row + 20
            for k in range(4, len(d) - 1, 2):
                off = struct.unpack_from("<H", d, k)[0]
                target = base + off
                if off and recs.get(target, (None,))[0] not in CELLS:
                    faults.append("DBCELL at %d: row %d's first cell expected at %d" % (pos, (k - 4) // 2, target))
                base = target
    return faults


def _crc_table():
    table = []
    for i in range(256):
        v = i << 24
        for _ in range(8):
            v = ((v << 1) ^ 0xAF) if v & 0x80000000 else (v << 1)
            v &= 0xFFFFFFFF
        table.append(v)
    return table


_CRC = _crc_table()


def xf_extensions_sound(path):
    """None without XFCRC; else whether XFCRC counts and checksums the XF
    records and every XFEXT names an existing XF."""
    recs = [r for _, r in sorted(records(workbook_stream(path)).items())]
    xfs = [d for t, d in recs if t == 0xE0]
    crcs = [d for t, d in recs if t == 0x87C]
    if not crcs:
        return None
    crc = 0
    for d in xfs:
        for c in d[:20]:
            crc = ((crc << 8) & 0xFFFFFFFF) ^ _CRC[(crc >> 24) ^ c]
    count, stored = struct.unpack_from("<HI", crcs[0], 14)
    exts_ok = all(struct.unpack_from("<H", d, 14)[0] < len(xfs) for t, d in recs if t == 0x87D)
    return count == len(xfs) and stored == crc and exts_ok


# ---------------------------------------------------------------- texts
# The texts of a workbook read here from the records, unit for unit: a lone
# surrogate stays in the str (xlrd refuses such texts), a LABEL is read on
# into its CONTINUE records (xlrd stops at the first).

def logical_records(data):
    """[(position, type, [data of the record, data of each CONTINUE after
    it])] in stream order."""
    out = []
    for pos, (t, d) in sorted(records(data).items()):
        if t == 0x3C and out:
            out[-1][2].append(d)
        else:
            out.append((pos, t, [d]))
    return out


class _Reader:
    def __init__(self, parts, at=0):
        self.parts, self.k, self.at = parts, 0, at

    def take(self, n):
        out = b""
        while len(out) < n:
            if self.at >= len(self.parts[self.k]):
                self.k, self.at = self.k + 1, 0
            piece = self.parts[self.k][self.at:self.at + n - len(out)]
            out += piece
            self.at += len(piece)
        return out

    def chars(self, n, high):
        """n characters; a continuation starts with its own compression flag."""
        out = ""
        while n:
            if self.at >= len(self.parts[self.k]):
                self.k, self.at = self.k + 1, 1
                high = self.parts[self.k][0] & 1
            width = 2 if high else 1
            k = min(n, (len(self.parts[self.k]) - self.at) // width)
            raw = self.parts[self.k][self.at:self.at + k * width]
            out += raw.decode("utf-16-le", "surrogatepass") if high else raw.decode("latin-1")
            self.at += k * width
            n -= k
        return out

    def done(self):
        return self.k == len(self.parts) - 1 and self.at >= len(self.parts[-1])


def sst_table(path):
    """(unique and total counts of the header, the strings the records hold)."""
    for _, t, parts in logical_records(workbook_stream(path)):
        if t != 0xFC:
            continue
        r = _Reader(parts)
        total, unique = struct.unpack("<II", r.take(8))
        strings = []
        while not r.done():
            cch, flags = struct.unpack("<HB", r.take(3))
            runs = struct.unpack("<H", r.take(2))[0] if flags & 8 else 0
            ext = struct.unpack("<I", r.take(4))[0] if flags & 4 else 0
            strings.append(r.chars(cch, flags & 1))
            r.take(4 * runs + ext)
        return unique, total, strings
    return 0, 0, []


def cell_texts(path):
    """{(sheet name, row, col): text} of the LABEL and LABELSST cells (None
    for an index past the shared strings)."""
    logical = logical_records(workbook_stream(path))
    _, _, strings = sst_table(path)
    names = {}
    for _, t, parts in logical:
        if t == BOUNDSHEET:
            d = parts[0]
            names[struct.unpack_from("<I", d)[0]] = _Reader([d], 8).chars(d[6], d[7] & 1)
    out, sheet = {}, None
    for pos, t, parts in logical:
        d = parts[0]
        if t == BOF:
            sheet = names.get(pos, sheet)
        elif t == 0xFD:
            row, col, _, index = struct.unpack_from("<HHHI", d)
            out[(sheet, row, col)] = strings[index] if index < len(strings) else None
        elif t == 0x204:
            row, col = struct.unpack_from("<HH", d)
            r = _Reader(parts, 6)
            cch, flags = struct.unpack("<HB", r.take(3))
            out[(sheet, row, col)] = r.chars(cch, flags & 1)
    return out
