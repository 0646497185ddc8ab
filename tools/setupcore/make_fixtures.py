#!/usr/bin/env python3
"""Makes the installer readers' test fixtures in one folder.

    make_fixtures.py OUT [DCL_MAKE]

OUT/tree            a CD tree: README.TXT, NOTES, 100 files in MANY, an 18-level
                    folder chain, a read-only file
OUT/cd.iso          the tree as an ISO image (xorriso, no deep-directory relocation)
OUT/cd_m1.bin       the same as raw Mode 1 sectors, OUT/cd_m2.bin as Mode 2 Form 1
OUT/hostile.iso     a copy with hostile entry names; OUT/loop.iso with a folder loop
OUT/sheets/...      CUE (one BIN and one BIN per track), CloneCD and Nero images
                    with audio tracks of 74, 75, 76 and 150 sectors; OUT/sheets/*.pcm
                    is each audio track's expected bytes
OUT/zip/...         zips by the zip tool and by Python's zipfile, edge cases and
                    hostile names
OUT/dcl/...         DCL implode streams made by DCL_MAKE (the reference library)
                    and SHR containers around them
OUT/crc.bin, crc.txt  random buffers and their CRC-32 by zlib
"""
import os
import random
import shutil
import stat
import struct
import subprocess
import sys
import zipfile
import zlib

OUT = sys.argv[1]
DCL_MAKE = sys.argv[2] if len(sys.argv) > 2 else None
rng = random.Random(1707)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def text_bytes(n, seed):
    r = random.Random(seed)
    words = [b"the", b"quick", b"installer", b"reads", b"every", b"sector", b"of", b"disc", b"\r\n"]
    out = bytearray()
    while len(out) < n:
        out += r.choice(words) + b" "
    return bytes(out[:n])


def random_bytes(n, seed):
    r = random.Random(seed)
    return bytes(r.getrandbits(8) for _ in range(n))


# ---- the CD tree and its images ----

def make_tree(root):
    if os.path.exists(root):
        for dirpath, dirs, files in os.walk(root):
            for name in files:
                os.chmod(os.path.join(dirpath, name), 0o644)
        shutil.rmtree(root)
    write(os.path.join(root, "README.TXT"), text_bytes(5000, 1))
    write(os.path.join(root, "NOTES"), text_bytes(300, 2))
    write(os.path.join(root, "BIG.DAT"), random_bytes(200000, 3))
    write(os.path.join(root, "EMPTY.DAT"), b"")
    for i in range(100):
        write(os.path.join(root, "MANY", "F%03d.DAT" % i), random_bytes(37 * i + 5, 100 + i))
    chain = root
    for level in range(1, 19):
        chain = os.path.join(chain, "D%d" % level)
        write(os.path.join(chain, "L%d.TXT" % level), b"level %d\r\n" % level)
    write(os.path.join(root, "RO.TXT"), b"read only\r\n")
    os.chmod(os.path.join(root, "RO.TXT"), 0o444)
    # placeholders that the hostile copy renames, and a folder that it turns into a loop
    for i in range(8):
        write(os.path.join(root, "HOSTILE", "HOST%04d.TXT" % i), b"hostile %d\r\n" % i)
    write(os.path.join(root, "LOOP", "INSIDE.TXT"), b"inside\r\n")


def make_iso(tree, iso):
    if os.path.exists(iso):
        os.remove(iso)
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-D", "-V", "QUENDAR_CD", "-o", iso, tree],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(iso, "rb") as f:
        return f.read()


def msf(lba):
    lba += 150
    bcd = lambda v: (v // 10) << 4 | (v % 10)
    return bytes([bcd(lba // 4500), bcd(lba // 75 % 60), bcd(lba % 75)])


SYNC = b"\x00" + b"\xff" * 10 + b"\x00"


def raw_sectors(iso, mode):
    out = bytearray()
    for n in range(len(iso) // 2048):
        data = iso[n * 2048:(n + 1) * 2048]
        if mode == 1:
            out += SYNC + msf(n) + b"\x01" + data + b"\x00" * 288
        else:
            out += SYNC + msf(n) + b"\x02" + b"\x00\x00\x08\x00" * 2 + data + b"\x00" * 280
    return bytes(out)


def pcm(track, sectors):
    r = random.Random(9000 + track)
    return bytes(r.getrandbits(8) for _ in range(sectors * 2352))


def find_record(data, name):
    """The offset of the directory record that holds name (not a path table entry)."""
    at = data.find(name)
    while at >= 0:
        rec = at - 33
        if rec >= 0 and data[at - 1] == len(name) and data[rec] >= 33 + len(name) and rec % 2048 + data[rec] <= 2048:
            return rec
        at = data.find(name, at + 1)
    raise AssertionError(name)


def rename_entry(image, old, new):
    """Renames an ISO directory record in place (the name may only shrink)."""
    data = bytearray(image)
    rec = find_record(data, old)
    at = rec + 33
    assert len(new) <= len(old), old
    assert data[rec + 32] == len(old)
    data[rec + 32] = len(new)
    data[at:at + len(old)] = new + b"\x00" * (len(old) - len(new))
    return bytes(data)


def point_entry(image, name, target_lba):
    data = bytearray(image)
    rec = find_record(data, name)
    data[rec + 2:rec + 6] = struct.pack("<I", target_lba)
    data[rec + 6:rec + 10] = struct.pack(">I", target_lba)
    return bytes(data)


def frames(n):
    return "%02d:%02d:%02d" % (n // 4500, n // 75 % 60, n % 75)


AUDIO = [74, 75, 76, 150]


def make_sheets(iso, m1):
    d = os.path.join(OUT, "sheets")
    os.makedirs(d, exist_ok=True)
    tracks = [pcm(i + 2, n) for i, n in enumerate(AUDIO)]
    for i, t in enumerate(tracks):
        write(os.path.join(d, "track%02d.pcm" % (i + 2)), t)
    data_sectors = len(m1) // 2352

    # one BIN for all tracks; a REM line and a TITLE that mention FILE come first
    write(os.path.join(d, "single.bin"), m1 + b"".join(tracks))
    lines = ['REM COMMENT "made for FILE \\"decoy.bin\\" tests"', 'TITLE "FILE \\"decoy.bin\\""',
             'FILE "single.bin" BINARY', "  TRACK 01 MODE1/2352", "    INDEX 01 00:00:00"]
    pos = data_sectors
    for i, n in enumerate(AUDIO):
        lines += ["  TRACK %02d AUDIO" % (i + 2), "    INDEX 00 " + frames(pos), "    INDEX 01 " + frames(pos)]
        pos += n
    write(os.path.join(d, "single.cue"), ("\r\n".join(lines) + "\r\n").encode())
    write(os.path.join(d, "decoy.bin"), b"not an image")

    # one BIN per track, the data track as 2048-byte sectors
    write(os.path.join(d, "multi_data.iso"), iso)
    lines = ['FILE "multi_data.iso" BINARY', "TRACK 01 MODE1/2048", "INDEX 01 00:00:00"]
    for i, t in enumerate(tracks):
        name = "multi_%02d.bin" % (i + 2)
        write(os.path.join(d, name), b"\x00" * (2 * 2352) + t)  # a 2-sector pregap in the file
        lines += ['FILE "%s" BINARY' % name, "TRACK %02d AUDIO" % (i + 2), "INDEX 00 00:00:00",
                  "INDEX 01 00:00:02"]
    write(os.path.join(d, "multi.cue"), ("\n".join(lines) + "\n").encode())

    # CloneCD: one .img, the third audio track without an INDEX 0 line
    write(os.path.join(d, "clone.img"), m1 + b"".join(tracks))
    lines = ["[CloneCD]", "Version=3", "[Disc]", "TocEntries=8", "[TRACK 1]", "MODE=1", "INDEX 1=0"]
    pos = data_sectors
    for i, n in enumerate(AUDIO):
        lines += ["[TRACK %d]" % (i + 2), "MODE=0"]
        if i + 2 != 4:
            lines.append("INDEX 0=%d" % (pos - 2))
        lines.append("INDEX 1=%d" % pos)
        pos += n
    write(os.path.join(d, "clone.ccd"), ("\r\n".join(lines) + "\r\n").encode())
    write(os.path.join(d, "lonely.img"), m1)
    write(os.path.join(d, "orphan.ccd"), b"[TRACK 1]\r\nMODE=1\r\nINDEX 1=0\r\n")

    # Nero: a 2048-byte data track after a 150-sector pregap, then the audio tracks
    for name, footer, chunk in (("new.nrg", "NER5", "DAOX"), ("old.nrg", "NERO", "DAOI"),
                                ("audio.nrg", "NER5", "DAOX")):
        audio_first = name == "audio.nrg"
        body = bytearray()
        entries = []
        if not audio_first:
            body += b"\x00" * (150 * 2048)
            entries.append((2048, 0, 0, 150 * 2048, 150 * 2048 + len(iso)))
            body += iso
        for t in tracks:
            start = len(body)
            body += b"\x00" * (2 * 2352) + t  # two pregap sectors
            entries.append((2352, 7, start, start + 2 * 2352, len(body)))
        wide = chunk == "DAOX"
        table = bytearray(b"\x00" * 20 + bytes([1, len(entries)]))
        for size, mode, i0, i1, end in entries:
            e = bytearray(b"\x00" * 12) + struct.pack(">H", size) + bytes([mode, 0, 0, 0])
            e += struct.pack(">QQQ", i0, i1, end) if wide else struct.pack(">III", i0, i1, end)
            table += e
        chunks = b"CUEX" + struct.pack(">I", 8) + b"\x00" * 8
        chunks += chunk.encode() + struct.pack(">I", len(table)) + bytes(table)
        chunks += b"END!" + struct.pack(">I", 0)
        start = len(body)
        foot = b"NER5" + struct.pack(">Q", start) if footer == "NER5" else b"\x00" * 4 + b"NERO" + struct.pack(">I", start)
        write(os.path.join(d, name), bytes(body) + chunks + foot)


# ---- zips ----

def make_zips(tree):
    d = os.path.join(OUT, "zip")
    if os.path.exists(d):
        shutil.rmtree(d)
    os.makedirs(d)
    src = os.path.join(d, "src")
    os.makedirs(src)
    files = {"A.TXT": text_bytes(70000, 11), "B.BIN": random_bytes(30000, 12), "C.TXT": b"",
             "D.TXT": b"x" * 100000}
    for name, data in files.items():
        write(os.path.join(src, name), data)
    for level in range(0, 10):
        subprocess.run(["zip", "-q", "-X", "-%d" % level, os.path.join(d, "tool%d.zip" % level)] + list(files),
                       cwd=src, check=True)
    for level in (1, 6, 9):
        with zipfile.ZipFile(os.path.join(d, "py%d.zip" % level), "w", zipfile.ZIP_DEFLATED,
                             compresslevel=level) as z:
            for name, data in files.items():
                z.writestr("Folder/" + name, data)
            z.writestr("Folder/", b"")
    with zipfile.ZipFile(os.path.join(d, "pystored.zip"), "w", zipfile.ZIP_STORED) as z:
        for name, data in files.items():
            z.writestr(name, data)

    # fixed Huffman codes only, and a stored block whose NLEN is not LEN's complement
    fixed = zlib.compressobj(9, zlib.DEFLATED, -15, 9, zlib.Z_FIXED)
    raw_fixed = fixed.compress(files["A.TXT"]) + fixed.flush()
    stored_bad = b"\x01" + struct.pack("<HH", 5, 0x1234) + b"hello"
    write_raw_zip(os.path.join(d, "fixed.zip"), [("FIXED.TXT", 8, raw_fixed, len(files["A.TXT"]))])
    write_raw_zip(os.path.join(d, "nlen.zip"), [("NLEN.TXT", 8, stored_bad, 5)])

    good = zlib.compressobj(6, zlib.DEFLATED, -15)
    packed = good.compress(files["A.TXT"]) + good.flush()
    entries = [
        ("Folder/Q16P.SHR", 0, b"first", 5),
        ("Other/Q16P.SHR", 0, b"second", 6),
        ("Dir/", 0, b"", 0),
        ("SIZES.TXT", 0, b"abcdef", 7),  # stored, sizes differ
        ("SHORT.TXT", 8, packed[:len(packed) // 2], len(files["A.TXT"])),  # ends early
        ("MORE.TXT", 8, packed, len(files["A.TXT"]) - 1),  # yields more
        ("LESS.TXT", 8, packed, len(files["A.TXT"]) + 1),  # yields fewer
        ("M12.TXT", 12, b"whatever", 8),
        ("GOOD.TXT", 8, packed, len(files["A.TXT"])),
    ]
    write_raw_zip(os.path.join(d, "edge.zip"), entries)
    write_raw_zip(os.path.join(d, "comment.zip"), [("C.TXT", 0, b"comment", 7)], comment=b"PK\x01\x02" + b"c" * 65531)
    write(os.path.join(d, "tiny.zip"), b"PK\x05\x06" + b"\x00" * 10)
    hostile = ["..", "...", "x/..", "CON", "nul.txt", "Lpt1", "COM9.log", "A\\B", "C:X", "end.", "end ",
               "bad\x01name", "../../escape.txt", "..\\..\\escape2.txt", "ok.txt"]
    write_raw_zip(os.path.join(d, "hostile.zip"), [(n, 0, b"h", 1) for n in hostile])


def write_raw_zip(path, entries, comment=b""):
    body = bytearray()
    central = bytearray()
    for name, method, data, usize in entries:
        n = name.encode("latin-1")
        off = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0, 0, len(data), usize, len(n), 0) + n + data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0, 0, len(data), usize,
                               len(n), 0, 0, 0, 0, 0, off) + n
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(body),
                      len(comment)) + comment
    write(path, bytes(body + central + end))


# ---- DCL streams ----

def make_dcl():
    d = os.path.join(OUT, "dcl")
    os.makedirs(d, exist_ok=True)
    sources = {"bin": random_bytes(3000, 21) + bytes(range(256)) * 40 + random_bytes(5000, 22) * 3,
               "txt": text_bytes(60000, 23), "run": b"x" * 5000 + b"ab" * 3000 + random_bytes(300, 24) * 4,
               "one": b"A", "empty": b""}
    for name, data in sources.items():
        write(os.path.join(d, name + ".src"), data)
        if not DCL_MAKE:
            continue
        for mode in ("binary", "ascii"):
            for dsize in (1024, 2048, 4096):
                out = os.path.join(d, "%s_%s_%d.dcl" % (name, mode, dsize))
                subprocess.run([DCL_MAKE, mode, str(dsize), os.path.join(d, name + ".src"), out], check=True)
    if DCL_MAKE:
        with open(os.path.join(d, "txt_ascii_4096.dcl"), "rb") as f:
            stream = f.read()
        header = bytearray(226)
        header[58:58 + 8] = b"Q16P.EXE"
        header[194:198] = struct.pack("<I", len(stream))
        write(os.path.join(d, "good.shr"), bytes(header) + stream + b"trailing bytes")


def make_crc():
    blobs = [random_bytes(n, 50 + n) for n in (0, 1, 7, 64, 1000, 65537)]
    write(os.path.join(OUT, "crc.bin"), b"".join(blobs))
    with open(os.path.join(OUT, "crc.txt"), "w") as f:
        for b in blobs:
            f.write("%d %08x\n" % (len(b), zlib.crc32(b)))


def main():
    os.makedirs(OUT, exist_ok=True)
    tree = os.path.join(OUT, "tree")
    make_tree(tree)
    iso = make_iso(tree, os.path.join(OUT, "cd.iso"))
    m1 = raw_sectors(iso, 1)
    write(os.path.join(OUT, "cd_m1.bin"), m1)
    write(os.path.join(OUT, "cd_m2.bin"), raw_sectors(iso, 2))

    hostile = iso
    names = [b"...", b"..", b"A\\B", b"C:X", b"CON", b"NUL.TXT", b";1", b"AUX.DAT"]
    for i, new in enumerate(names):
        hostile = rename_entry(hostile, b"HOST%04d.TXT;1" % i, new)
    write(os.path.join(OUT, "hostile.iso"), hostile)
    root_lba = struct.unpack("<I", iso[16 * 2048 + 158:16 * 2048 + 162])[0]
    write(os.path.join(OUT, "loop.iso"), point_entry(iso, b"LOOP", root_lba))

    make_sheets(iso, m1)
    make_zips(tree)
    make_dcl()
    make_crc()


main()
