#!/usr/bin/env python3
"""Seeded boards for the benchmark: the same seed and size give the same
files, bytes and times on every machine.

A drive C: tree with C:\\BBS (Kestrel.Cfg), its four board directories, user
entries and DIR files, for `kestrel` with C: mapped to the tree's root and
B: to an empty backup directory. Every mtime is an odd second in the past,
which a DOS time (two-second steps) cannot hold exactly.

    bench/board.py full DIR [MB]        the mixed board (default 200 MB)
    bench/board.py dirs DIR COUNT       only the DIR-file phase, COUNT DIR files
    bench/board.py bigfile DIR [MB]     one mixed file in C:\\BBS (default 200)
    bench/board.py small DIR [COUNT]    COUNT small text files in C:\\BBS (default
                                        100,000, about 118 MB)
"""

import os
import random
import struct
import sys

SEED = 541
# 2023-11-14, odd; every generated mtime is this less an even number of seconds.
BASE_TIME = 1_700_000_001

WORDS = (
    "the a board caller sysop file upload download message reply bulletin door "
    "game menu node modem baud line logon logoff new user time today week area "
    "conference private public echo net mail sent read unread protocol zmodem "
    "ymodem archive list help quit welcome goodbye please thank you for calling "
    "ratio credits access level validated shareware registered version update"
).split()


class Maker:
    """The content generators, all drawing from one seeded stream."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        rng = self.rng
        lines = []
        size = 0
        while size < 4 << 20:
            line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 14))) + "\r\n"
            lines.append(line)
            size += len(line)
        self.pool = "".join(lines).encode("ascii")
        # Byte values as a compiler leaves them in code: many zeros, a few
        # opcodes and 0xFF often, the rest spread out (deflate: about 0.6).
        table = [0] * 90 + [0xFF] * 20 + [0x8B] * 10 + [0x89] * 8 + [0xE8] * 6
        table += [rng.randrange(256) for _ in range(256 - len(table))]
        rng.shuffle(table)
        self.code_table = bytes(table)

    def text(self, n):
        start = self.rng.randrange(len(self.pool) - n) if n < len(self.pool) else 0
        out = self.pool[start:start + n]
        while len(out) < n:
            out += self.pool[: n - len(out)]
        return out

    def records(self, n):
        rng = self.rng
        width = rng.choice((64, 128, 132, 256, 512))
        out = bytearray()
        number = 0
        while len(out) < n:
            number += 1
            name = " ".join(rng.choice(WORDS) for _ in range(2)).upper().encode()
            rec = struct.pack("<H30sIIH", number, name.ljust(30), rng.randrange(1 << 20),
                              BASE_TIME - rng.randrange(1 << 24), rng.randrange(256))
            rec += rng.choice(WORDS).encode().ljust(20)
            out += rec[:width].ljust(width, b"\0")
        return bytes(out[:n])

    def binary(self, n):
        code = self.rng.randbytes(n).translate(self.code_table)
        # String tables every so often, as in an executable.
        out = bytearray(code)
        at = 0
        while at < n:
            piece = self.text(min(200, n - at))
            out[at:at + len(piece)] = piece
            at += 4096 + self.rng.randrange(8192)
        return bytes(out)

    def random(self, n):
        return self.rng.randbytes(n)

    def mtime(self):
        return BASE_TIME - 2 * self.rng.randrange(1, 5_000_000)


def write(path, data, when):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (when, when))


def write_config(root, lines):
    write(os.path.join(root, "BBS", "Kestrel.Cfg"),
          "".join(line + "\r\n" for line in lines).encode("ascii"), BASE_TIME)


def write_fboards(root, boards):
    """FBOARDS.DAT in C:\\BBS\\GFILES: one 132-byte record per (title, name,
    DOS directory): the title in the 40 bytes the runner skips, then the
    counted base name (8) and directory (82)."""
    data = b"".join(struct.pack("40sB8sB82s", title.encode().ljust(40), len(name),
                                name.encode(), len(path), path.encode())
                    for title, name, path in boards)
    write(os.path.join(root, "BBS", "GFILES", "FBOARDS.DAT"), data, BASE_TIME)


def dir_listing(m, n_lines):
    kinds = ("game", "utility", "text", "archive", "demo", "door", "editor", "viewer")
    lines = []
    for _ in range(n_lines):
        lines.append("%-12s %7d %02d-%02d-95  %s\r\n" % (
            "F%05d.ZIP" % m.rng.randrange(99999), m.rng.randrange(999999),
            m.rng.randint(1, 12), m.rng.randint(1, 28),
            " ".join(m.rng.choice(kinds) for _ in range(6))))
    return "".join(lines).encode("ascii")


# The full board: (DOS directory, share of the files, share of the bytes,
# [(extension, generator)]). About a third of the bytes are uploads that do
# not compress, as on a real board.
AREAS = [
    ("BBS", 0.05, 0.10, [("DAT", "records"), ("LST", "text"), ("CFG", "records"),
                         ("BAT", "text"), ("EXE", "binary"), ("OVL", "binary")]),
    ("BBS/GFILES", 0.17, 0.10, [("TXT", "text"), ("BRD", "text"), ("LOG", "text"),
                                ("LST", "text"), ("DAT", "records")]),
    ("BBS/GFILES/TXTFILES", 0.13, 0.06, [("MSG", "text"), ("CLR", "text"), ("FON", "binary"),
                                         ("TXT", "text")]),
    ("BBS/MSGS", 0.10, 0.17, [("MSG", "text"), ("IDX", "records"), ("TXT", "text")]),
    ("DOORS", 0.05, 0.14, [("EXE", "binary"), ("OVL", "binary"), ("COM", "binary"),
                           ("DAT", "records"), ("DOC", "text")]),
]
UPLOAD_AREAS = 10
UPLOAD_FILES, UPLOAD_BYTES = 0.50, 0.43
UPLOAD_KINDS = [("ZIP", "random"), ("ARJ", "random"), ("GIF", "random"), ("JPG", "random"),
                ("ZIP", "random"), ("TXT", "text"), ("DOC", "text")]


def sizes(m, count, total):
    """COUNT sizes of a skewed spread (many small, a few large) summing to
    about TOTAL."""
    raw = [m.rng.lognormvariate(0, 1.2) for _ in range(count)]
    scale = total / sum(raw)
    return [max(64, int(r * scale)) for r in raw]


def make_full(root, mb):
    m = Maker(SEED)
    files = max(40, int(mb * 15))
    total = mb << 20
    entries = []
    for path, file_share, byte_share, kinds in AREAS:
        n = max(4, int(files * file_share))
        for i, size in enumerate(sizes(m, n, total * byte_share)):
            ext, kind = kinds[i % len(kinds)]
            name = "%s%05d.%s" % (path.split("/")[-1][0], i, ext)
            write(os.path.join(root, path, name), getattr(m, kind)(size), m.mtime())
        if not path.startswith("BBS"):
            entries.append("C:\\%s\\*.*" % path.replace("/", "\\"))
    per_area = max(4, int(files * UPLOAD_FILES) // UPLOAD_AREAS)
    boards = []
    for a in range(1, UPLOAD_AREAS + 1):
        path = "FILES/AREA%02d" % a
        for i, size in enumerate(sizes(m, per_area, total * UPLOAD_BYTES / UPLOAD_AREAS)):
            ext, kind = UPLOAD_KINDS[i % len(UPLOAD_KINDS)]
            write(os.path.join(root, path, "U%02d%05d.%s" % (a, i, ext)),
                  getattr(m, kind)(size), m.mtime())
        entries.append("C:\\FILES\\AREA%02d\\*.*" % a)
        write(os.path.join(root, "BBS", "DIRS", "AREA%02d.DIR" % a),
              dir_listing(m, 20 + m.rng.randrange(per_area)), m.mtime())
        boards.append(("File area %d" % a, "AREA%02d" % a, "C:\\BBS\\DIRS\\"))
    write_fboards(root, boards)
    write_config(root, ["B:", "C:\\BBS", "C:\\BBS\\GFILES", "C:\\BBS\\GFILES\\TXTFILES",
                        "C:\\BBS\\MSGS", "ALL", "N", "KESTR541.LOG", "Y", "Y", "BBSUTILS.ZIP"]
                 + entries + [""])


def make_dirs(root, count):
    m = Maker(SEED + count)
    boards = []
    for i in range(1, count + 1):
        write(os.path.join(root, "BBS", "DIRS", "D%04d.DIR" % i),
              dir_listing(m, 30 + m.rng.randrange(60)), m.mtime())
        boards.append(("Board %d" % i, "D%04d" % i, "C:\\BBS\\DIRS\\"))
    write_fboards(root, boards)
    write_config(root, ["B:", "----", "----", "----", "----", "ALL", "N", "KESTR541.LOG",
                        "Y", "N"])


def mixed(m, n):
    """N bytes of text, records, code and incompressible data in pieces whose
    boundaries fall anywhere, as in a disk image or a tape of a board."""
    out = bytearray()
    kinds = ("text", "records", "binary", "random")
    while len(out) < n:
        piece = min(n - len(out), 50_000 + m.rng.randrange(3 << 20))
        out += getattr(m, m.rng.choice(kinds))(piece)
    return bytes(out)


def make_bigfile(root, mb):
    m = Maker(SEED + 1)
    write(os.path.join(root, "BBS", "BIGMIX.DAT"), mixed(m, mb << 20), m.mtime())
    write_config(root, ["B:", "C:\\BBS", "----", "----", "----", "ALL", "N", "KESTR541.LOG",
                        "N", "N"])


# A small file's mean size: 100,000 of them come to about 118 MB.
SMALL_FILE_BYTES = 1237


def make_small(root, count):
    """COUNT small text files in one board directory, C:\\BBS, as a board's
    message base of one file per message leaves them: what each file costs
    beside the bytes it holds."""
    m = Maker(SEED + 2)
    for i, size in enumerate(sizes(m, count, count * SMALL_FILE_BYTES)):
        write(os.path.join(root, "BBS", "M%07d.TXT" % i), m.text(size), m.mtime())
    write_config(root, ["B:", "C:\\BBS", "----", "----", "----", "ALL", "N", "KESTR541.LOG",
                        "N", "N"])


def main(argv):
    if len(argv) < 3 or argv[1] not in ("full", "dirs", "bigfile", "small"):
        sys.exit(__doc__)
    kind, root = argv[1], argv[2]
    if os.path.exists(root):
        sys.exit("%s exists already" % root)
    if kind == "full":
        make_full(root, int(argv[3]) if len(argv) > 3 else 200)
    elif kind == "dirs":
        make_dirs(root, int(argv[3]))
    elif kind == "bigfile":
        make_bigfile(root, int(argv[3]) if len(argv) > 3 else 200)
    else:
        make_small(root, int(argv[3]) if len(argv) > 3 else 100_000)


if __name__ == "__main__":
    main(sys.argv)
