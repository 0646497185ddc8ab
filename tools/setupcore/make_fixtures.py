#!/usr/bin/env python3
"""Makes the installer readers' test fixtures in one folder.

    make_fixtures.py OUT [DCL_MAKE]

OUT/tree            a CD tree: README.TXT, NOTES, 100 files in MANY, an 18-level
                    folder chain, a read-only file
OUT/cd.iso          the tree as an ISO image (xorriso, no deep-directory relocation)
OUT/cd_m1.bin       the same as raw Mode 1 sectors, OUT/cd_m2.bin as Mode 2 Form 1
OUT/hostile.iso     a copy with hostile entry names; OUT/loop.iso with a folder loop
OUT/alias_dirs.iso  folder records that all point at one folder, six levels deep
OUT/alias_files.iso 63 file records pointing at one file's sectors (far more bytes
                    than the image); OUT/overlap_files.iso one record at the same
                    sectors as another (a hard link) and one at a part of them
OUT/bad_*.iso       the tree's image with one record damaged: MANY past the image's end,
                    of a huge size, of size 0, a record in MANY of a wrong length, NOTES
                    past the end
OUT/multi_extent.iso a 4000-byte file in four extents (multi_whole.bin); multi_broken.iso
                    the same without its last extent
OUT/claims.iso      records sharing sectors in the ways a walk must tell apart;
                    OUT/many_empty.iso 2000 empty files
OUT/linked_tree     a folder with links to itself, its parent and outside it;
                    OUT/huge_tree a folder with a sparse file larger than a CD
OUT/sheets/...      CUE (one BIN and one BIN per track), CloneCD and Nero images
                    with audio tracks of 74, 75, 76 and 150 sectors; OUT/sheets/*.pcm
                    is each audio track's expected bytes
                    and sheets whose tracks share sectors (alias.*), sheets too
                    large to be real (big.*), a sheet with WAVE, MP3 and MOTOROLA
                    tracks (formats.cue)
OUT/zip/...         zips by the zip tool and by Python's zipfile, edge cases and
                    hostile names; entries sharing one stream and entries larger
                    together than a patch holds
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from iso_image import make_iso  # noqa: E402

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


def point_entry(image, name, target_lba, target_size=None):
    data = bytearray(image)
    rec = find_record(data, name)
    data[rec + 2:rec + 6] = struct.pack("<I", target_lba)
    data[rec + 6:rec + 10] = struct.pack(">I", target_lba)
    if target_size is not None:
        data[rec + 10:rec + 14] = struct.pack("<I", target_size)
        data[rec + 14:rec + 18] = struct.pack(">I", target_size)
    return bytes(data)


def extent_of(image, name):
    rec = find_record(image, name)
    return struct.unpack("<II", image[rec + 2:rec + 6] + image[rec + 10:rec + 14])


ALIAS_LEVELS = 6


def make_alias_images():
    """Images whose records point at sectors that other records own."""
    # each level holds its real folder Ln and two placeholders that are made
    # to point at Ln: 3^6 paths lead to the one DATA.BIN at the bottom
    tree = os.path.join(OUT, "alias_tree")
    if os.path.exists(tree):
        shutil.rmtree(tree)
    level = tree
    for n in range(1, ALIAS_LEVELS + 1):
        for p in "AB":
            os.makedirs(os.path.join(level, "P%d%s" % (n, p)))
        level = os.path.join(level, "L%d" % n)
    write(os.path.join(level, "DATA.BIN"), random_bytes(8192, 31))
    image = make_iso(tree, os.path.join(OUT, "alias_dirs.iso"))
    for n in range(1, ALIAS_LEVELS + 1):
        lba, size = extent_of(image, b"L%d" % n)
        for p in "AB":
            image = point_entry(image, b"P%d%s" % (n, p.encode()), lba, size)
    write(os.path.join(OUT, "alias_dirs.iso"), image)

    # one 64 KiB file and 63 one-byte files, made to point at its sectors
    tree = os.path.join(OUT, "alias_files_tree")
    if os.path.exists(tree):
        shutil.rmtree(tree)
    write(os.path.join(tree, "BIG.DAT"), random_bytes(65536, 32))
    write(os.path.join(tree, "EMPTY1.DAT"), b"")
    write(os.path.join(tree, "EMPTY2.DAT"), b"")
    for i in range(63):
        write(os.path.join(tree, "A%02d.DAT" % i), b"%c" % (65 + i % 26))
    plain = make_iso(tree, os.path.join(OUT, "alias_files.iso"))
    lba, size = extent_of(plain, b"BIG.DAT;1")
    image = plain
    for i in range(63):
        image = point_entry(image, b"A%02d.DAT;1" % i, lba, size)
    write(os.path.join(OUT, "alias_files.iso"), image)
    image = point_entry(plain, b"A00.DAT;1", lba, size)  # the same extent: a hard link
    image = point_entry(image, b"A01.DAT;1", lba + 4, 8192)  # a part of BIG.DAT
    write(os.path.join(OUT, "overlap_files.iso"), image)


def set_flags(image, name, flags):
    """Sets the file flags of the directory record that holds name."""
    data = bytearray(image)
    data[find_record(data, name) + 25] = flags
    return bytes(data)


def iso_sectors(image):
    return len(image) // 2048


def make_damaged_images(iso):
    """The tree's image with one directory or file record damaged."""
    many_lba, _ = extent_of(iso, b"MANY")
    cases = {
        "bad_past_end.iso": point_entry(iso, b"MANY", iso_sectors(iso) + 100),
        "bad_size.iso": point_entry(iso, b"MANY", many_lba, 0x7FFFF800),
        "bad_zero.iso": point_entry(iso, b"MANY", many_lba, 0),
        "bad_file.iso": point_entry(iso, b"NOTES.;1", iso_sectors(iso) - 1, 4096),
    }
    # a record inside MANY whose length byte is too small for a record
    data = bytearray(iso)
    data[find_record(data, b"F042.DAT;1")] = 20
    cases["bad_record.iso"] = bytes(data)
    for name, image in cases.items():
        write(os.path.join(OUT, name), image)


def make_extent_images():
    """A 4000-byte file recorded in four extents of 1000 bytes, one after
    another under one name, every one but the last marked "more extents
    follow"; and the same with the last one marked too (broken off)."""
    tree = os.path.join(OUT, "multi_tree")
    if os.path.exists(tree):
        shutil.rmtree(tree)
    whole = random_bytes(4000, 41)
    write(os.path.join(tree, "OTHER.TXT"), text_bytes(3000, 42))
    for i in range(4):
        write(os.path.join(tree, "PART%d.DAT" % (i + 1)), whole[i * 1000:(i + 1) * 1000])
    write(os.path.join(OUT, "multi_whole.bin"), whole)
    image = make_iso(tree, os.path.join(OUT, "multi_extent.iso"))
    for i in range(4):
        old = b"PART%d.DAT;1" % (i + 1)
        image = set_flags(image, old, 0x80 if i < 3 else 0)
        image = rename_entry(image, old, b"WHOLE.DAT;1")
    write(os.path.join(OUT, "multi_extent.iso"), image)
    broken = bytearray(image)
    at = 0
    for i in range(4):
        at = broken.find(b"WHOLE.DAT;1", at) + 1
    broken[at - 1 - 33 + 25] = 0x80
    write(os.path.join(OUT, "multi_broken.iso"), bytes(broken))


def make_claim_images():
    """Records that share sectors in the three ways the walk must tell
    apart: two small files at one sector with different sizes (SMALL2 at
    SMALL1's sector), a record at another file's first sector with another
    size (HLB at HLA's), and a file at sector 8 inside another one of 16
    sectors that starts at a multiple of 8 (OVA inside OVB, listed first)."""
    tree = os.path.join(OUT, "claims_tree")
    if os.path.exists(tree):
        shutil.rmtree(tree)
    sizes = {"HLA.DAT": 4096, "HLB.DAT": 2048, "OVA.DAT": 2048, "OVB.DAT": 24 * 2048,
             "SMALL1.DAT": 100, "SMALL2.DAT": 200}
    for i, (name, size) in enumerate(sizes.items()):
        write(os.path.join(tree, name), random_bytes(size, 60 + i))
    image = make_iso(tree, os.path.join(OUT, "claims.iso"))
    hla, _ = extent_of(image, b"HLA.DAT;1")
    small1, _ = extent_of(image, b"SMALL1.DAT;1")
    ovb, _ = extent_of(image, b"OVB.DAT;1")
    aligned = (ovb + 7) // 8 * 8
    image = point_entry(image, b"HLB.DAT;1", hla, 2048)
    image = point_entry(image, b"SMALL2.DAT;1", small1, 200)
    image = point_entry(image, b"OVB.DAT;1", aligned, 16 * 2048)
    image = point_entry(image, b"OVA.DAT;1", aligned + 8, 2048)
    write(os.path.join(OUT, "claims.iso"), image)
    write(os.path.join(OUT, "claims_ova.bin"), image[(aligned + 8) * 2048:(aligned + 9) * 2048])

    # 2000 empty files: records only, far more entries than the image's sectors
    tree = os.path.join(OUT, "empty_tree")
    if os.path.exists(tree):
        shutil.rmtree(tree)
    for i in range(2000):
        write(os.path.join(tree, "E%04d.DAT" % i), b"")
    make_iso(tree, os.path.join(OUT, "many_empty.iso"))


def make_linked_trees():
    """A folder with links to itself (L1, L2), to a folder outside it and to
    a file outside it; and a folder whose one (sparse) file is larger than
    a CD."""
    tree = os.path.join(OUT, "linked_tree")
    if os.path.exists(tree):
        shutil.rmtree(tree)
    write(os.path.join(tree, "README.TXT"), text_bytes(5000, 1))
    write(os.path.join(tree, "SUB", "INNER.DAT"), random_bytes(3000, 51))
    os.symlink(".", os.path.join(tree, "L1"))
    os.symlink(".", os.path.join(tree, "L2"))
    os.symlink("..", os.path.join(tree, "SUB", "UP"))
    os.symlink("../alias_tree", os.path.join(tree, "OUTSIDE"))
    os.symlink("../crc.txt", os.path.join(tree, "FILELINK.TXT"))
    huge = os.path.join(OUT, "huge_tree")
    if os.path.exists(huge):
        shutil.rmtree(huge)
    write(os.path.join(huge, "SMALL.TXT"), b"small\r\n")
    with open(os.path.join(huge, "HUGE.DAT"), "wb") as f:
        f.truncate(1 << 30)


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

    make_alias_sheets(d, iso, m1, tracks)
    make_format_sheet(d, m1, tracks)


def make_format_sheet(d, m1, tracks):
    """A sheet whose later tracks are files of other formats: a WAVE file
    (8-bit mono, as a header read as samples would show), an MP3 and a
    big-endian (MOTOROLA) file; only the BINARY tracks are raw sectors."""
    write(os.path.join(d, "formats.bin"), m1 + tracks[0])
    samples = tracks[1][:4000]
    wave = (b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, 22050, 22050, 1, 8) + b"data" + struct.pack("<I", len(samples)) + samples)
    write(os.path.join(d, "formats03.wav"), wave)
    write(os.path.join(d, "formats04.mp3"), b"ID3\x03\x00\x00\x00\x00\x00\x00" + tracks[2][:5000])
    swapped = bytearray(tracks[3])
    swapped[0::2], swapped[1::2] = tracks[3][1::2], tracks[3][0::2]
    write(os.path.join(d, "formats05.bin"), bytes(swapped))
    lines = ['FILE "formats.bin" BINARY', "TRACK 01 MODE1/2352", "INDEX 01 00:00:00",
             "TRACK 02 AUDIO", "INDEX 01 " + frames(len(m1) // 2352),
             'FILE "formats03.wav" WAVE', "TRACK 03 AUDIO", "INDEX 01 00:00:00",
             'FILE "formats04.mp3" MP3', "TRACK 04 AUDIO", "INDEX 01 00:00:00",
             'FILE "formats05.bin" MOTOROLA', "TRACK 05 AUDIO", "INDEX 01 00:00:00",
             'FILE "formats06.bin" binary', "TRACK 06 AUDIO", "INDEX 01 00:00:00"]
    write(os.path.join(d, "formats06.bin"), tracks[0])
    write(os.path.join(d, "formats.cue"), ("\r\n".join(lines) + "\r\n").encode())


def make_alias_sheets(d, iso, m1, tracks):
    """Sheets whose tracks share sectors, and sheets too large to be real."""
    data_sectors = len(m1) // 2352
    # CUE: one 150-sector file named twice; track 5 starts again at its start
    write(os.path.join(d, "alias_a.bin"), tracks[3])
    lines = ['FILE "single.bin" BINARY', "TRACK 01 MODE1/2352", "INDEX 01 00:00:00",
             'FILE "alias_a.bin" BINARY', "TRACK 02 AUDIO", "INDEX 01 00:00:00",
             'FILE ".\\alias_a.bin" BINARY', "TRACK 03 AUDIO", "INDEX 01 00:00:00",
             "TRACK 04 AUDIO", "INDEX 01 00:01:00", "TRACK 05 AUDIO", "INDEX 01 00:00:00"]
    write(os.path.join(d, "alias.cue"), ("\r\n".join(lines) + "\r\n").encode())

    # CloneCD: track 3 starts inside the data track
    write(os.path.join(d, "alias.img"), m1 + tracks[0])
    lines = ["[CloneCD]", "[TRACK 1]", "MODE=1", "INDEX 1=0", "[TRACK 2]", "MODE=0",
             "INDEX 1=%d" % (data_sectors + 50), "[TRACK 3]", "MODE=0", "INDEX 1=%d" % (data_sectors - 10)]
    write(os.path.join(d, "alias.ccd"), ("\r\n".join(lines) + "\r\n").encode())

    # Nero: the data track, then ten entries for one audio track's sectors
    body = bytearray(b"\x00" * (150 * 2048)) + iso
    start = len(body)
    body += tracks[0]
    entries = [(2048, 0, 0, 150 * 2048, start)] + [(2352, 7, start, start, len(body))] * 10
    table = bytearray(b"\x00" * 20 + bytes([1, len(entries)]))
    for size, mode, i0, i1, end in entries:
        table += b"\x00" * 12 + struct.pack(">H", size) + bytes([mode, 0, 0, 0]) + struct.pack(">QQQ", i0, i1, end)
    chunks = b"DAOX" + struct.pack(">I", len(table)) + bytes(table) + b"END!" + struct.pack(">I", 0)
    write(os.path.join(d, "alias.nrg"), bytes(body) + chunks + b"NER5" + struct.pack(">Q", len(body)))

    # sheets of 300 KB: comments in front of real sheets
    pad = b"REM " + b"x" * 60 + b"\r\n"
    pad *= 300 * 1024 // len(pad)
    with open(os.path.join(d, "single.cue"), "rb") as f:
        write(os.path.join(d, "big.cue"), pad + f.read())
    with open(os.path.join(d, "clone.ccd"), "rb") as f:
        write(os.path.join(d, "big.ccd"), pad + f.read())
    write(os.path.join(d, "big.img"), m1 + b"".join(tracks))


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

    # 8 MiB of zeros packs into a few KB: twenty entries sharing that one
    # stream beside one entry of its own; and three entries with streams of
    # their own that together unpack to 24 MiB
    zeros = zlib.compressobj(9, zlib.DEFLATED, -15)
    packed_zeros = zeros.compress(b"\x00" * (8 << 20)) + zeros.flush()
    write_raw_zip(os.path.join(d, "shared.zip"), [("GOOD.TXT", 0, b"good", 4)] +
                  [("XQUPDEU1/Q16P.SHR", 8, packed_zeros, 8 << 20)] * 20, share_last=20)
    # exactly two entries, one stream
    write_raw_zip(os.path.join(d, "shared2.zip"), [("ONE.TXT", 0, b"same", 4), ("TWO.TXT", 0, b"same", 4)],
                  share_last=2)
    # names that do not fit are refused, never cut: 259 characters fit; 260,
    # and a NUL inside, do not
    fits = "F" * 250 + "/FITS.TXT"
    assert len(fits) == 259
    write_raw_zip(os.path.join(d, "names.zip"), [(fits, 0, b"fits", 4),
                                                 ("G" * 251 + "/LONG.TXT", 0, b"long", 4),
                                                 ("CUT.TXT\x00.bad", 0, b"cut!", 4)])
    # forty entries that cannot be extracted (stored, their sizes differ)
    write_raw_zip(os.path.join(d, "forty_bad.zip"), [("BAD%02d.TXT" % i, 0, b"abc", 4) for i in range(40)])
    write_raw_zip(os.path.join(d, "big_patch.zip"), [("XQUPDEU1/Q16P.SHR", 8, packed_zeros, 8 << 20)] * 3)
    # one entry that alone unpacks to more than 16 MiB
    zeros = zlib.compressobj(9, zlib.DEFLATED, -15)
    packed_huge = zeros.compress(b"\x00" * (17 << 20)) + zeros.flush()
    write_raw_zip(os.path.join(d, "huge_patch.zip"), [("XQUPDEU1/Q16P.SHR", 8, packed_huge, 17 << 20)])


def write_raw_zip(path, entries, comment=b"", share_last=0):
    """A zip of (name, method, data, size) entries; the last share_last of them
    point at one local header and its data."""
    body = bytearray()
    central = bytearray()
    for i, (name, method, data, usize) in enumerate(entries):
        n = name.encode("latin-1")
        if i > len(entries) - share_last:
            off = shared_at
        else:
            off = shared_at = len(body)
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

    make_alias_images()
    make_damaged_images(iso)
    make_extent_images()
    make_claim_images()
    make_sheets(iso, m1)
    make_zips(tree)
    make_dcl()
    make_crc()
    make_linked_trees()


main()
