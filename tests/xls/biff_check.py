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
