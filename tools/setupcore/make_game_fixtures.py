#!/usr/bin/env python3
"""Makes the game install module's test fixtures, the demo CD and the demo patch.

    make_game_fixtures.py OUT DCL_MAKE GAME_EXE PLAVEK_EXE DEMO_CD

OUT/game/...        patches in every form (zips, folders, bare and renamed .shr files,
                    wrong identities), small game CD trees and CD images with audio
                    tracks of 74, 75, 76, 150 and 151 sectors, each with its expected
                    toc.txt and PCM
OUT/democd/         the demo CD tree: PLAVEK.EXE, CD/AVI/INTRO.AVI, ET.SHR and the
                    demo CD files
OUT/democd.iso      that tree as an ISO image (xorriso)
OUT/democd.cue/.bin the same with the demo's two audio tracks (DEMO_CD/../audio) after
                    the data track
OUT/demo_patch.zip  Xandrel_Quendar_Fixes/XQUPDEU1/Q16P.SHR around GAME_EXE, padded to
                    786,343 bytes and closed by 4 bytes that give the CRC-32 1BD6D2C4h
                    (forge_game.py; a GAME_EXE that is already forged stays as it is)
OUT/QUENDAR.EXE     that forged game program
OUT/democd_alias.iso the demo CD with records in EXTRA that all point at its largest
                    file: more bytes than twice the image
OUT/democd_bad.iso, democd_multi.iso, democd_links/, democd_formats.cue
                    the demo CD with a folder past the image's end, with a file in
                    four extents, with two links to itself, with a WAVE track
"""
import os
import random
import shutil
import stat
import struct
import subprocess
import sys
import zipfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from forge_game import game_program  # noqa: E402
from iso_image import make_iso  # noqa: E402

OUT, DCL_MAKE, GAME_EXE, PLAVEK_EXE, DEMO_CD = sys.argv[1:6]
SYNC = b"\x00" + b"\xff" * 10 + b"\x00"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        os.chmod(path, 0o644)
    with open(path, "wb") as f:
        f.write(data)


def random_bytes(n, seed):
    return random.Random(seed).randbytes(n)


def shr(data, name=b"Q16P.EXE"):
    src = os.path.join(OUT, "tmp.src")
    dst = os.path.join(OUT, "tmp.dcl")
    write(src, data)
    subprocess.run([DCL_MAKE, "binary", "4096", src, dst], check=True)
    with open(dst, "rb") as f:
        stream = f.read()
    os.remove(src)
    os.remove(dst)
    header = bytearray(226)
    header[58:58 + len(name)] = name
    header[194:198] = struct.pack("<I", len(stream))
    return bytes(header) + stream


def zip_of(path, entries, method):
    with zipfile.ZipFile(path, "w", method) as z:
        for name, data in entries:
            z.writestr(name, data)


def shared_zip(path, name, data, count):
    """A stored zip of count entries of one name whose central headers all
    point at one local header and its data."""
    n = name.encode()
    body = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0, 0, len(data), len(data), len(n), 0) + n + data
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0, 0, len(data), len(data),
                          len(n), 0, 0, 0, 0, 0, 0) + n
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central) * count, len(body), 0)
    write(path, body + central * count + end)


# ---- CD trees and images ----

def cd_tree(root, cfg, plavek, extra=None, read_only=False):
    if os.path.exists(root):
        for dirpath, dirs, files in os.walk(root):
            for n in files:
                os.chmod(os.path.join(dirpath, n), 0o644)
        shutil.rmtree(root)
    write(os.path.join(root, "PLAVEK.EXE"), plavek)
    write(os.path.join(root, "CD", "AVI", "INTRO.AVI"), b"RIFF demo movie")
    write(os.path.join(root, "ET.SHR"), shr(cfg, b"QUENDAR.CFG"))
    if extra:
        for dirpath, dirs, files in os.walk(extra):
            for n in files:
                full = os.path.join(dirpath, n)
                with open(full, "rb") as f:
                    write(os.path.join(root, os.path.relpath(full, extra)), f.read())
    if read_only:
        os.chmod(os.path.join(root, "PLAVEK.EXE"), stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)


def raw_mode1(iso):
    out = bytearray()
    for n in range(len(iso) // 2048):
        out += SYNC + b"\x00\x02\x00\x01" + iso[n * 2048:(n + 1) * 2048] + b"\x00" * 288
    return bytes(out)


def frames(n):
    return "%02d:%02d:%02d" % (n // 4500, n // 75 % 60, n % 75)


def toc_text(tracks):
    lines = ["# track start_lba sectors (track 1 = data)"]
    lines += ["%d %d %d" % t for t in tracks]
    lines.append("leadout %d" % max(s + n for _, s, n in tracks))
    return ("\r\n".join(lines) + "\r\n").encode()


def pcm(number, sectors):
    return random_bytes(sectors * 2352, 7000 + number * 1000 + sectors)


def make_images(d, iso, audio, first_number):
    """CUE/BIN, CloneCD and Nero images of iso followed by audio tracks."""
    m1 = raw_mode1(iso)
    data_sectors = len(m1) // 2352
    numbers = [first_number + 1 + i for i in range(len(audio))]
    tracks = [pcm(n, s) for n, s in zip(numbers, audio)]
    for n, t in zip(numbers, tracks):
        write(os.path.join(d, "track%02d.pcm" % n), t)
    # CUE, one BIN
    write(os.path.join(d, "cd.bin"), m1 + b"".join(tracks))
    lines = ['FILE "cd.bin" BINARY', "  TRACK %02d MODE1/2352" % first_number, "    INDEX 01 00:00:00"]
    pos = data_sectors
    toc = [(first_number, 0, data_sectors)]
    for n, s in zip(numbers, audio):
        lines += ["  TRACK %02d AUDIO" % n, "    INDEX 01 " + frames(pos)]
        toc.append((n, pos, s))
        pos += s
    write(os.path.join(d, "cd.cue"), ("\r\n".join(lines) + "\r\n").encode())
    write(os.path.join(d, "cue.toc"), toc_text(toc))
    if first_number != 1:
        return
    # CloneCD
    write(os.path.join(d, "cd.img"), m1 + b"".join(tracks))
    lines = ["[CloneCD]", "Version=3", "[TRACK 1]", "MODE=1", "INDEX 1=0"]
    pos = data_sectors
    for n, s in zip(numbers, audio):
        lines += ["[TRACK %d]" % n, "MODE=0", "INDEX 1=%d" % pos]
        pos += s
    write(os.path.join(d, "cd.ccd"), ("\r\n".join(lines) + "\r\n").encode())
    write(os.path.join(d, "ccd.toc"), toc_text(toc))
    # Nero: a 150-sector pregap before the 2048-byte data track, 2 before each audio track
    body = bytearray(b"\x00" * (150 * 2048))
    entries = [(2048, 0, 0, 150 * 2048, 150 * 2048 + len(iso))]
    body += iso
    iso_sectors = len(iso) // 2048
    ntoc = [(1, 0, iso_sectors)]
    k = 150 + iso_sectors
    for n, t, s in zip(numbers, tracks, audio):
        start = len(body)
        body += b"\x00" * (2 * 2352) + t
        entries.append((2352, 7, start, start + 2 * 2352, len(body)))
        ntoc.append((n, k + 2 - 150, s))
        k += 2 + s
    table = bytearray(b"\x00" * 20 + bytes([1, len(entries)]))
    for size, mode, i0, i1, end in entries:
        table += bytearray(b"\x00" * 12) + struct.pack(">H", size) + bytes([mode, 0, 0, 0])
        table += struct.pack(">QQQ", i0, i1, end)
    chunks = b"DAOX" + struct.pack(">I", len(table)) + bytes(table) + b"END!" + struct.pack(">I", 0)
    start = len(body)
    write(os.path.join(d, "cd.nrg"), bytes(body) + chunks + b"NER5" + struct.pack(">Q", start))
    write(os.path.join(d, "nrg.toc"), toc_text(ntoc))


def make_game_fixtures():
    g = os.path.join(OUT, "game")
    base = random_bytes(5000, 1)
    good = game_program(base)
    bad_crc = bytearray(good)
    bad_crc[100] ^= 1
    write(os.path.join(g, "expected_QUENDAR.EXE"), good)
    good_shr = shr(good)
    bad_shr = shr(bytes(bad_crc))
    # zips
    zip_of(os.path.join(g, "eu_stored.zip"), [("Xandrel_Quendar_Fixes/XQUPDEU1/Q16P.SHR", good_shr),
                                              ("OTHER/Q16P.SHR", bad_shr)], zipfile.ZIP_STORED)
    zip_of(os.path.join(g, "eu_deflated.zip"), [("OTHER/Q16P.SHR", bad_shr),
                                                ("XQUPDEU1/q16p.shr", good_shr)], zipfile.ZIP_DEFLATED)
    zip_of(os.path.join(g, "misc_only.zip"), [("misc/q16p.shr", good_shr)], zipfile.ZIP_DEFLATED)
    zip_of(os.path.join(g, "none.zip"), [("readme.txt", b"nothing here")], zipfile.ZIP_DEFLATED)
    # a name of 276 characters whose first 259 end in Q16P.SHR
    long_name = "XQUPDEU1/" + "A" * 241 + "/Q16P.SHR.not-this-one.txt"
    assert len(long_name) == 276 and long_name[:259].endswith("/Q16P.SHR")
    zip_of(os.path.join(g, "long_name.zip"), [(long_name, good_shr)], zipfile.ZIP_STORED)
    # the first matching entry is the patch; a later one is not
    zip_of(os.path.join(g, "first_wins.zip"), [("XQUPDEU1/Q16P.SHR", good_shr),
                                               ("XQUPDEU1/old/Q16P.SHR", b"not the patch")],
           zipfile.ZIP_DEFLATED)
    # 65,535 matching entries, all one stream
    shared_zip(os.path.join(g, "many.zip"), "XQUPDEU1/Q16P.SHR", b"not the patch", 65535)
    # folders
    write(os.path.join(g, "folder_both", "Q16P.SHR"), good_shr)
    write(os.path.join(g, "folder_both", "XQUPDEU1", "Q16P.SHR"), bad_shr)
    write(os.path.join(g, "folder_sub", "XQUPDEU1", "Q16P.SHR"), good_shr)
    write(os.path.join(g, "folder_none", "readme.txt"), b"nothing")
    # single files
    write(os.path.join(g, "bare.shr"), good_shr)
    write(os.path.join(g, "XQUPDEU1.EXE"), good_shr)
    write(os.path.join(g, "empty.shr"), b"")
    write(os.path.join(g, "damaged.shr"), good_shr[:300])
    write(os.path.join(g, "bad_crc.shr"), bad_shr)
    write(os.path.join(g, "short.shr"), shr(good[:-1]))
    write(os.path.join(g, "long.shr"), shr(good + b"\x00"))
    # patch search folders
    os.makedirs(os.path.join(g, "find_folder", "xqupdeu1"), exist_ok=True)
    write(os.path.join(g, "find_folder", "readme.zip"), b"")
    write(os.path.join(g, "find_zip", "XQ_fix_v2.zip"), b"")
    write(os.path.join(g, "find_none", "readme.zip"), b"")
    # game CD trees
    plavek = random_bytes(3000, 2)
    cfg64 = bytes(range(64))
    cfg16 = bytes(range(100, 116))
    write(os.path.join(g, "cfg64.bin"), cfg64)
    write(os.path.join(g, "cfg16.bin"), cfg16)
    write(os.path.join(g, "plavek.bin"), plavek)
    cd_tree(os.path.join(g, "cd64"), cfg64, plavek, read_only=True)
    cd_tree(os.path.join(g, "cd16"), cfg16, plavek)
    cd_tree(os.path.join(g, "cd_nointro"), cfg16, plavek)
    os.remove(os.path.join(g, "cd_nointro", "CD", "AVI", "INTRO.AVI"))
    write(os.path.join(g, "cd_noet", "PLAVEK.EXE"), plavek)
    write(os.path.join(g, "cd_badet", "ET.SHR"), b"\x00" * 100)
    # images with audio
    iso = make_iso(os.path.join(g, "cd16"), os.path.join(g, "audio", "cd.iso"))
    make_images(os.path.join(g, "audio"), iso, [74, 75, 76, 150, 151], 1)
    make_images(os.path.join(g, "audio5"), iso, [74, 75, 76, 150, 151], 4)


def make_demo():
    with open(GAME_EXE, "rb") as f:
        game = game_program(f.read())
    with open(PLAVEK_EXE, "rb") as f:
        plavek = f.read()
    write(os.path.join(OUT, "QUENDAR.EXE"), game)
    cfg = b"QCFG" + bytes(range(60))
    tree = os.path.join(OUT, "democd")
    cd_tree(tree, cfg, plavek, extra=DEMO_CD)
    iso = make_iso(tree, os.path.join(OUT, "democd.iso"))
    m1 = raw_mode1(iso)
    audio = []
    for n in (2, 3):
        with open(os.path.join(DEMO_CD, "..", "audio", "track%02d.pcm" % n), "rb") as f:
            audio.append(f.read())
    for n, t in ((2, audio[0]), (3, audio[1])):
        write(os.path.join(OUT, "democd_track%02d.pcm" % n), t)
    write(os.path.join(OUT, "democd.bin"), m1 + b"".join(audio))
    pos = len(m1) // 2352
    lines = ['FILE "democd.bin" BINARY', "  TRACK 01 MODE1/2352", "    INDEX 01 00:00:00",
             "  TRACK 02 AUDIO", "    INDEX 01 " + frames(pos), "  TRACK 03 AUDIO",
             "    INDEX 01 " + frames(pos + len(audio[0]) // 2352)]
    write(os.path.join(OUT, "democd.cue"), ("\r\n".join(lines) + "\r\n").encode())
    zip_of(os.path.join(OUT, "demo_patch.zip"),
           [("Xandrel_Quendar_Fixes/XQUPDEU1/Q16P.SHR", shr(game))], zipfile.ZIP_DEFLATED)
    make_alias_demo(tree)


def make_alias_demo(tree):
    files = [os.path.join(d, n) for d, _, names in os.walk(tree) for n in names]
    largest = max(files, key=os.path.getsize)
    size = os.path.getsize(largest)
    total = sum(os.path.getsize(f) for f in files)
    count = 2 * (total + (1 << 20)) // size + 4
    alias = os.path.join(OUT, "democd_alias")
    if os.path.exists(alias):
        shutil.rmtree(alias)
    shutil.copytree(tree, alias)
    for i in range(count):
        write(os.path.join(alias, "EXTRA", "ZZ%03d.DAT" % i), b"z")
    image = bytearray(make_iso(alias, os.path.join(OUT, "democd_alias.iso")))
    shutil.rmtree(alias)

    def record(name):
        at = image.find(name)
        while image[at - 1] != len(name) or image[at - 33] < 33 + len(name):
            at = image.find(name, at + 1)
        return at - 33

    big = record(os.path.basename(largest).upper().encode() + b";1")
    for i in range(count):
        rec = record(b"ZZ%03d.DAT;1" % i)
        image[rec + 2:rec + 18] = image[big + 2:big + 18]  # extent and length, both byte orders
    write(os.path.join(OUT, "democd_alias.iso"), bytes(image))


def record_at(image, name):
    """The offset of the directory record that holds name."""
    at = image.find(name)
    while image[at - 1] != len(name) or image[at - 33] < 33 + len(name):
        at = image.find(name, at + 1)
    return at - 33


def make_input_demos(tree):
    """The demo CD as inputs that must not install in part: DEMO's extent
    past the image's end (democd_bad.iso); a 4000-byte file in four extents
    (democd_multi.iso, the file in democd_whole.bin); the folder with two
    links to itself (democd_links); a sheet whose track 3 is a WAVE file
    (democd_formats.cue)."""
    with open(os.path.join(OUT, "democd.iso"), "rb") as f:
        iso = bytearray(f.read())
    rec = record_at(iso, b"DEMO")
    iso[rec + 2:rec + 10] = struct.pack("<I", len(iso) // 2048 + 50) + struct.pack(">I", len(iso) // 2048 + 50)
    write(os.path.join(OUT, "democd_bad.iso"), bytes(iso))

    multi = os.path.join(OUT, "democd_multi")
    if os.path.exists(multi):
        shutil.rmtree(multi)
    shutil.copytree(tree, multi)
    whole = random_bytes(4000, 77)
    write(os.path.join(OUT, "democd_whole.bin"), whole)
    for i in range(4):
        write(os.path.join(multi, "MULTI", "PART%d.DAT" % (i + 1)), whole[i * 1000:(i + 1) * 1000])
    image = bytearray(make_iso(multi, os.path.join(OUT, "democd_multi.iso")))
    shutil.rmtree(multi)
    for i in range(4):
        rec = record_at(image, b"PART%d.DAT;1" % (i + 1))
        image[rec + 25] = 0x80 if i < 3 else 0
        image[rec + 33:rec + 33 + 11] = b"WHOLE.DAT;1"
    write(os.path.join(OUT, "democd_multi.iso"), bytes(image))

    links = os.path.join(OUT, "democd_links")
    if os.path.exists(links):
        shutil.rmtree(links)
    shutil.copytree(tree, links)
    os.symlink(".", os.path.join(links, "L1"))
    os.symlink(".", os.path.join(links, "L2"))

    with open(os.path.join(OUT, "democd.iso"), "rb") as f:
        m1 = raw_mode1(f.read())
    with open(os.path.join(OUT, "democd_track02.pcm"), "rb") as f:
        track2 = f.read()
    with open(os.path.join(OUT, "democd_track03.pcm"), "rb") as f:
        track3 = f.read()
    write(os.path.join(OUT, "democd_formats.bin"), m1 + track2)
    wave = (b"RIFF" + struct.pack("<I", 36 + len(track3)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 2, 44100, 176400, 4, 16) + b"data" + struct.pack("<I", len(track3)) + track3)
    write(os.path.join(OUT, "democd_track03.wav"), wave)
    lines = ['FILE "democd_formats.bin" BINARY', "  TRACK 01 MODE1/2352", "    INDEX 01 00:00:00",
             "  TRACK 02 AUDIO", "    INDEX 01 " + frames(len(m1) // 2352),
             'FILE "democd_track03.wav" WAVE', "  TRACK 03 AUDIO", "    INDEX 01 00:00:00"]
    write(os.path.join(OUT, "democd_formats.cue"), ("\r\n".join(lines) + "\r\n").encode())


os.makedirs(OUT, exist_ok=True)
make_game_fixtures()
make_demo()
make_input_demos(os.path.join(OUT, "democd"))
