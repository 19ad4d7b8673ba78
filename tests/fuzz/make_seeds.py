#!/usr/bin/env python3
"""Writes the store fuzzer's seed inputs from the fixture pairs into a directory.

Each seed: the database's and the lock file's lengths (4 bytes each, little-endian),
the database, the lock file (none here), then the index.
"""
import pathlib
import struct
import sys

fixtures = pathlib.Path(__file__).resolve().parent.parent / "fixtures"
out = pathlib.Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
for name in ("empty", "small"):
    dbf = (fixtures / f"{name}.dbf").read_bytes()
    ndx = (fixtures / f"{name}.ndx").read_bytes()
    (out / f"{name}.seed").write_bytes(struct.pack("<II", len(dbf), 0) + dbf + ndx)
# The small pair with a record cut short and its count one too high.
dbf = bytearray((fixtures / "small.dbf").read_bytes())
dbf[4:8] = struct.pack("<I", 31)
ndx = (fixtures / "small.ndx").read_bytes()
(out / "small-torn.seed").write_bytes(struct.pack("<II", len(dbf) - 30, 0) + dbf[:-30] + ndx)


def fnv(data, h=2166136261):
    for b in data:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


# The small pair with a hot journal in its lock file: the index header saved as it was,
# and both files grown past their committed ends, as a crash in a commit leaves them.
# The lock file names the pair as the fuzz target's file table makes it: the database
# is its first file (identity 1), the index its second.
dbf = (fixtures / "small.dbf").read_bytes()
ndx = (fixtures / "small.ndx").read_bytes()
head = bytearray(512)
head[0:8] = b"QVLOCK2\n"
struct.pack_into("<IIIII", head, 8, 99, 0, 1, 1, 2)
struct.pack_into("<I", head, 28, 1)
for i, (data, end, ident) in enumerate(((dbf, len(dbf) - 1, 1), (ndx, len(ndx), 2))):
    note = 32 + 96 * i
    struct.pack_into("<qqq", head, note, end, ident, len(data))
    head[note + 32 : note + 64] = data[:32]
struct.pack_into("<I", head, 12, fnv(head[16:512]))
entry = bytearray(24)
struct.pack_into("<IIQI", entry, 0, 1, 1, 0, 512)
struct.pack_into("<I", entry, 20, fnv(ndx[:512], fnv(entry[:20])))
lck = bytes(head) + bytes(entry) + ndx[:512]
grown = dbf[:-1] + b" " + b"x" * 72 + b"\x1a"
(out / "small-hot-journal.seed").write_bytes(
    struct.pack("<II", len(grown), len(lck)) + grown + lck + ndx + bytes(512))
