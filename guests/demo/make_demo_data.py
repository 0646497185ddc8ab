#!/usr/bin/env python3
"""Makes the demo's data files: every sound and picture is computed here.

    make_demo_data.py OUT STATIC_CD

OUT/cd/           the demo CD's files: STATIC_CD (the text files) and DEMO/ with
                  CHIME.WAV (the sample), TUNE.XMI (the music), SHIP.BMP and
                  RINGS.BMP (the pictures)
OUT/audio/        track02.pcm and track03.pcm, the CD audio tracks that follow the
                  data track on the demo CD image (raw 44.1 kHz 16-bit stereo)
OUT/install/      what an installation holds beside the programs and the CD:
                  hd/QUENDAR.CFG with the WASD key block, cdaudio/toc.txt and the
                  track files, in the installer's forms
"""
import math
import os
import shutil
import struct
import sys

OUT, STATIC_CD = sys.argv[1:3]
CD_RATE = 44100
TRACKS = ((2, 80, 440.0, 440.0), (3, 151, 330.0, 495.0))  # number, sectors, left and right Hz
DATA_SECTORS = 1000
KEYS_WASD = bytes([0x11, 0x1F, 0x4B, 0x4D, 0x1E, 0x20, 0x38, 0x1D, 0x10, 0x39, 0x12, 0x13, 0x21, 0x0E])


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except OSError:
        pass
    with open(path, "wb") as f:
        f.write(data)


def wav(rate, channels, samples):
    data = struct.pack("<%dh" % len(samples), *samples)
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * 2, channels * 2, 16)
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt +
            b"data" + struct.pack("<I", len(data)) + data)


def chime():
    """0.3 s of a bell at 880 Hz with a fifth above, 22050 Hz mono."""
    rate, n = 22050, 6615
    out = []
    for i in range(n):
        t = i / rate
        v = math.sin(2 * math.pi * 880 * t) + 0.5 * math.sin(2 * math.pi * 1320 * t)
        out.append(int(round(12000 * v * math.exp(-t * 9) / 1.5)))
    return wav(rate, 1, out)


def xmidi_tune():
    """An arpeggio of seven notes, a quarter of a second each (30 ticks of 120 Hz)."""
    events = bytearray([0xC0, 11, 0xB0, 7, 100])
    for key in (60, 64, 67, 72, 67, 64, 60):
        events += bytes([0x90, key, 100, 28, 30])
    events += bytes([0xFF, 0x2F, 0x00])
    if len(events) & 1:
        events += b"\x00"

    def chunk(tag, body):
        return tag + struct.pack(">I", len(body)) + body

    form = chunk(b"FORM", b"XMID" + chunk(b"EVNT", bytes(events)))
    xdir = chunk(b"FORM", b"XDIR" + chunk(b"INFO", struct.pack("<H", 1)))
    return xdir + chunk(b"CAT ", b"XMID" + form)


def bmp8(width, height, rows, palette):
    """rows top first; palette of (r, g, b) 8-bit."""
    pal = b"".join(bytes([b, g, r, 0]) for r, g, b in palette)
    pal += b"\x00" * (1024 - len(pal))
    pixels = b"".join(bytes(rows[y]) for y in reversed(range(height)))
    offset = 14 + 40 + 1024
    header = b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(pixels), 2835, 2835, 256, 0)
    return header + info + pal + pixels


def ship():
    art = [
        "......1111......",
        ".....122221.....",
        "....12233221....",
        "....12333321....",
        "...1223333221...",
        "...1222332221...",
        "..122222222221..",
        "..122211112221..",
        ".12221....12221.",
        ".1221......1221.",
        "1221........1221",
        "121....22....121",
        "11....2222....11",
        "1.....2..2.....1",
        "................",
        "................",
    ]
    rows = [[".123".index(c) for c in line] for line in art]
    return bmp8(16, 16, rows, [(0, 0, 0), (200, 200, 210), (220, 40, 40), (60, 220, 240)])


def rings():
    rows = []
    for y in range(200):
        row = []
        for x in range(320):
            dx, dy = x - 160, (y - 100) * 1.2
            r = math.hypot(dx, dy)
            a = math.atan2(dy, dx)
            row.append(1 + int(r * 1.5 + a * 38 / math.pi) % 239)
        rows.append(row)
    return bmp8(320, 200, rows, [(i, i, i) for i in range(256)])


def cd_track(sectors, left_hz, right_hz):
    frames = sectors * 588
    fade = CD_RATE // 100
    out = []
    for i in range(frames):
        t = i / CD_RATE
        g = min(1.0, i / fade, (frames - 1 - i) / fade)
        out.append(int(round(6000 * g * math.sin(2 * math.pi * left_hz * t))))
        out.append(int(round(6000 * g * math.sin(2 * math.pi * right_hz * t))))
    return struct.pack("<%dh" % len(out), *out)


def main():
    cd = os.path.join(OUT, "cd")
    for dirpath, dirs, files in os.walk(STATIC_CD):
        for name in files:
            full = os.path.join(dirpath, name)
            with open(full, "rb") as f:
                write(os.path.join(cd, os.path.relpath(full, STATIC_CD)), f.read())
    write(os.path.join(cd, "DEMO", "CHIME.WAV"), chime())
    write(os.path.join(cd, "DEMO", "TUNE.XMI"), xmidi_tune())
    write(os.path.join(cd, "DEMO", "SHIP.BMP"), ship())
    write(os.path.join(cd, "DEMO", "RINGS.BMP"), rings())

    install = os.path.join(OUT, "install")
    cfg = bytearray(b"QCFG" + bytes(range(60)))
    cfg[3:17] = KEYS_WASD
    write(os.path.join(install, "hd", "QUENDAR.CFG"), bytes(cfg))
    toc = ["# track start_lba sectors (track 1 = data)", "1 0 %d" % DATA_SECTORS]
    start = DATA_SECTORS
    for number, sectors, left, right in TRACKS:
        pcm = cd_track(sectors, left, right)
        write(os.path.join(OUT, "audio", "track%02d.pcm" % number), pcm)
        header = wav(CD_RATE, 2, [])[:40] + struct.pack("<I", len(pcm))
        header = header[:4] + struct.pack("<I", 36 + len(pcm)) + header[8:]
        write(os.path.join(install, "cdaudio", "track%02d.wav" % number), header + pcm)
        toc.append("%d %d %d" % (number, start, sectors))
        start += sectors
    toc.append("leadout %d" % start)
    write(os.path.join(install, "cdaudio", "toc.txt"), ("\r\n".join(toc) + "\r\n").encode())


main()
