#!/usr/bin/env python3
"""Fills a coverage fuzzer's corpus with seeds for one family of the
installer's readers, made from the project's own fixtures.

    setup_seeds.py iso|sheet|explode|unzip CORPUS

The fixtures are made by tools/setupcore/make_fixtures.py in a temporary
folder (with dcl_make built from tools/setupcore when libstorm is there, for
the DCL streams and the SHR container).  Besides the fixtures as they are,
the seeds hold small images of a small game-CD tree (made by the same
iso_image.make_iso), so that most inputs stay a few tens of kilobytes:

  iso      ISO images, raw Mode 1 and Mode 2 images, trailing zero sectors cut
  sheet    one byte for the kind (0 CUE, 1 CloneCD, 2 Nero), then for CUE and
           CloneCD the sheet's length (16 bits, little-endian), the sheet and
           the bytes of the one data file every name in the sheet stands for;
           for Nero the whole file
  explode  SHR containers and bare DCL streams
  unzip    zip files
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
core = os.path.join(here, "..", "setupcore")
sys.path.insert(0, core)
from iso_image import make_iso  # noqa: E402

family, corpus = sys.argv[1], sys.argv[2]
os.makedirs(corpus, exist_ok=True)
work = tempfile.mkdtemp(prefix="covfuzz_seeds_")
fx = os.path.join(work, "fixtures")
count = [0]


def seed(data, tag):
    count[0] += 1
    with open(os.path.join(corpus, "%03d_%s" % (count[0], tag)), "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def make_fixtures():
    dcl = os.path.join(work, "dcl_make")
    built = subprocess.run(["g++", "-std=c++17", "-O1", "-o", dcl, os.path.join(core, "dcl_make.cpp"),
                            os.path.join(core, "storm_ref.cpp"), "-lstorm"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    subprocess.run([sys.executable, os.path.join(core, "make_fixtures.py"), fx] + ([dcl] if built else []),
                   check=True, stdout=subprocess.DEVNULL)


def cut_zero_tail(iso):
    n = len(iso) // 2048
    while n > 18 and iso[(n - 1) * 2048:n * 2048] == b"\x00" * 2048:
        n -= 1
    return iso[:n * 2048]


SYNC = b"\x00" + b"\xff" * 10 + b"\x00"


def raw(iso, mode):
    out = bytearray()
    for n in range(len(iso) // 2048):
        data = iso[n * 2048:(n + 1) * 2048]
        head = SYNC + bytes([0, 2, n % 75]) + bytes([mode])
        out += head + (data + b"\x00" * 288 if mode == 1 else b"\x00\x00\x08\x00" * 2 + data + b"\x00" * 280)
    return bytes(out)


def small_game_cd():
    """A small game-CD tree: the marker files, ET.SHR, a folder chain."""
    tree = os.path.join(work, "small_tree")
    files = {"PLAVEK.EXE": b"MZ" + b"\x01" * 3000, "CD/AVI/INTRO.AVI": b"RIFF" + b"\x02" * 100,
             "README.TXT": b"read me\r\n" * 50, "EMPTY": b"", "D1/D2/D3/DEEP.TXT": b"deep"}
    shr = os.path.join(fx, "dcl", "good.shr")
    if os.path.exists(shr):
        files["ET.SHR"] = read(shr)
    for name, data in files.items():
        path = os.path.join(tree, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return cut_zero_tail(make_iso(tree, os.path.join(work, "small.iso")))


def frames(lba):
    return "%02d:%02d:%02d" % (lba // 4500, lba // 75 % 60, lba % 75)


def sheet_seed(kind, text, data, tag):
    seed(bytes([kind]) + struct.pack("<H", len(text)) + text + data, tag)


def nero(iso, tracks, wide):
    """A Nero file of the fixtures' shape: a data track, then audio tracks."""
    body = bytearray(b"\x00" * (2 * 2048))
    entries = [(2048, 0, 0, len(body), len(body) + len(iso))]
    body += iso
    for t in tracks:
        start = len(body)
        body += b"\x00" * 2352 + t
        entries.append((2352, 7, start, start + 2352, len(body)))
    table = bytearray(b"\x00" * 20 + bytes([1, len(entries)]))
    for size, mode, i0, i1, end in entries:
        table += b"\x00" * 12 + struct.pack(">H", size) + bytes([mode, 0, 0, 0])
        table += struct.pack(">QQQ", i0, i1, end) if wide else struct.pack(">III", i0, i1, end)
    chunks = b"CUEX" + struct.pack(">I", 8) + b"\x00" * 8
    chunks += (b"DAOX" if wide else b"DAOI") + struct.pack(">I", len(table)) + bytes(table)
    chunks += b"END!" + struct.pack(">I", 0)
    start = len(body)
    foot = b"NER5" + struct.pack(">Q", start) if wide else b"\x00" * 4 + b"NERO" + struct.pack(">I", start)
    return bytes(body) + chunks + foot


def iso_seeds():
    small = small_game_cd()
    seed(small, "small.iso")
    seed(raw(small, 1), "small_m1.bin")
    seed(raw(small, 2), "small_m2.bin")
    for name in ("cd.iso", "hostile.iso", "loop.iso", "alias_dirs.iso", "alias_files.iso", "overlap_files.iso",
                 "bad_file.iso", "bad_past_end.iso", "bad_record.iso", "bad_size.iso", "bad_zero.iso",
                 "multi_extent.iso", "multi_broken.iso", "claims.iso", "many_empty.iso"):
        seed(cut_zero_tail(read(os.path.join(fx, name))), name)


def sheet_seeds():
    d = os.path.join(fx, "sheets")
    small = raw(small_game_cd(), 1)
    data_sectors = len(small) // 2352
    tracks = [bytes([i]) * (2352 * n) for i, n in ((2, 3), (3, 4), (4, 5))]
    data = small + b"".join(tracks)
    # the fixture sheets as they are, over the small data file
    for name in ("single.cue", "multi.cue", "alias.cue", "formats.cue"):
        sheet_seed(0, read(os.path.join(d, name)), data, name)
    for name in ("clone.ccd", "alias.ccd", "orphan.ccd"):
        sheet_seed(1, read(os.path.join(d, name)), data, name)
    # sheets of the fixtures' shapes whose tracks fit the small data file
    lines = ['REM COMMENT "FILE \\"x.bin\\""', 'FILE "single.bin" BINARY', "  TRACK 01 MODE1/2352",
             "    INDEX 01 00:00:00"]
    ccd = ["[CloneCD]", "Version=3", "[Disc]", "TocEntries=6", "[TRACK 1]", "MODE=1", "INDEX 1=0"]
    pos = data_sectors
    for i, t in enumerate(tracks):
        n = len(t) // 2352
        lines += ["  TRACK %02d AUDIO" % (i + 2), "    INDEX 00 " + frames(pos), "    INDEX 01 " + frames(pos)]
        ccd += ["[TRACK %d]" % (i + 2), "MODE=0", "INDEX 0=%d" % (pos - 1), "INDEX 1=%d" % pos]
        pos += n
    sheet_seed(0, ("\r\n".join(lines) + "\r\n").encode(), data, "small.cue")
    sheet_seed(1, ("\r\n".join(ccd) + "\r\n").encode(), data, "small.ccd")
    lines = ['FILE "multi_data.iso" BINARY', "TRACK 01 MODE1/2048", "INDEX 01 00:00:00",
             'FILE "multi_02.bin" BINARY', "TRACK 02 AUDIO", "INDEX 00 00:00:00", "INDEX 01 00:00:02",
             'FILE "formats03.wav" WAVE', "TRACK 03 AUDIO", "INDEX 01 00:00:00"]
    sheet_seed(0, ("\n".join(lines) + "\n").encode(), small_game_cd(), "small_2048.cue")
    # Nero files: the fixtures' and small ones of their shape
    for name in ("new.nrg", "old.nrg", "audio.nrg", "alias.nrg"):
        seed(b"\x02" + read(os.path.join(d, name)), name)
    seed(b"\x02" + nero(small_game_cd(), tracks, True), "small_new.nrg")
    seed(b"\x02" + nero(small_game_cd(), tracks, False), "small_old.nrg")


def explode_seeds():
    d = os.path.join(fx, "dcl")
    for name in sorted(os.listdir(d)):
        if name.endswith(".shr") or (name.endswith(".dcl") and "txt_" not in name):
            seed(read(os.path.join(d, name)), name)


def unzip_seeds():
    d = os.path.join(fx, "zip")
    for name in sorted(os.listdir(d)):
        path = os.path.join(d, name)
        if name.endswith(".zip") and os.path.getsize(path) <= 1 << 20:
            seed(read(path), name)


make_fixtures()
{"iso": iso_seeds, "sheet": sheet_seeds, "explode": explode_seeds, "unzip": unzip_seeds}[family]()
shutil.rmtree(work)
