#!/usr/bin/env python3
"""Checks what the installed demo showed and played, against pictures and
sounds computed here from the demo's own scene code and data files.

    demo_check.py pictures EXPECT_TOOL LOG SHOTS CD_DIR HD_DIR WORK
        the screenshots (XQ_SHOT) against the still pictures of every state
        the log reports: the VESA scene (with each click and ship move), the
        mode 13h palette part, the movie frames and the end picture
    demo_check.py samples LOG CAPTURE CHIME.WAV CLICKS
        the mixer's capture (XQ_WAVOUT): the chime, and nothing else, at the
        start of the scene and after each scripted click
    demo_check.py cdaudio CAPTURE TRACK.WAV
        the CD audio device's output (SDL's disk writer): the track, whole

Prints one line per finding; the exit code is the number of failures.
"""
import os
import re
import struct
import subprocess
import sys

W, H = 320, 200
RATE = 44100
failures = 0


def fail(text):
    global failures
    failures += 1
    print("FAIL: " + text)


def note(text):
    print(text)


# ---- pictures -------------------------------------------------------------

def read_bmp(path):
    """The pixels of a 32-bit BMP as rows of little-endian u32 bytes, top first,
    alpha cleared; None for another form."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 54 or data[:2] != b"BM":
        return None
    offset, = struct.unpack_from("<I", data, 10)
    w, h, planes, bpp = struct.unpack_from("<iiHH", data, 18)
    if bpp != 32 or w <= 0 or h == 0:
        return None
    rows = []
    for y in range(abs(h)):
        src = y if h < 0 else abs(h) - 1 - y
        rows.append(data[offset + src * w * 4: offset + (src + 1) * w * 4])
    return w, abs(h), without_alpha(b"".join(rows))


def without_alpha(pixels):
    b = bytearray(pixels)
    b[3::4] = bytes(len(b) // 4)
    return bytes(b)


def movie_lines(pixels):
    """The frame as the runtime shows it with movie lines: an all-black odd row
    under a row with picture repeats that row."""
    row = W * 4
    rows = [pixels[y * row:(y + 1) * row] for y in range(H)]
    black = bytes(row)
    for y in range(1, H, 2):
        if rows[y] == black and rows[y - 1] != black:
            rows[y] = rows[y - 1]
    return b"".join(rows)


def log_states(log):
    """The pictures the log says were on screen, in order: (name, kind, args)."""
    states = []
    scheme, ship, pointer, part = 0, (152, 120), (160, 100), 0

    def scene():
        name = "%s scheme %d ship %d,%d pointer %d,%d" % (
            "end picture" if part == 3 else "scene", scheme, ship[0], ship[1], pointer[0], pointer[1])
        states.append((name, "scene", [scheme, ship[0], ship[1], pointer[0], pointer[1], 1 if part == 3 else 0]))

    for line in log.splitlines():
        click = re.search(r"quendar demo: click at (\d+),(\d+), scheme (\d+)", line)
        moved = re.search(r"quendar demo: ship at (\d+),(\d+)", line)
        pointed = re.search(r"quendar demo: pointer at (\d+),(\d+)", line)
        if "quendar demo: part 1," in line:
            part = 1
            scene()
        elif "quendar demo: part 2," in line:
            part = 2
            states.append(("palette part", "palette", []))
        elif "quendar demo: part 3," in line:
            part = 3
            scene()
        elif click or moved or pointed:
            if click:
                pointer, scheme = (int(click.group(1)), int(click.group(2))), int(click.group(3))
            elif pointed:
                pointer = (int(pointed.group(1)), int(pointed.group(2)))
            else:
                ship = (int(moved.group(1)), int(moved.group(2)))
            if part in (1, 3):
                scene()
    return states


def expected_pictures(tool, work, kind, args, cd, hd, first, last):
    """The pictures of ticks first..last (frames for the movie)."""
    out = os.path.join(work, "expect.raw")
    ticks = "%d-%d" % (first, last)
    if kind == "scene":
        cmd = [tool, "scene", out, ticks] + [str(a) for a in args] + [os.path.join(cd, "DEMO", "SHIP.BMP")]
    elif kind == "palette":
        cmd = [tool, "palette", out, ticks, os.path.join(hd, "QUENDAR.CFG"), os.path.join(cd, "DEMO", "RINGS.BMP")]
    else:
        cmd = [tool, "movie", out, ticks]
    subprocess.run(cmd, check=True)
    with open(out, "rb") as f:
        data = without_alpha(f.read())
    size = W * H * 4
    return {first + k: data[k * size:(k + 1) * size] for k in range(last - first + 1)}


def check_pictures(tool, log_path, shots_dir, cd, hd, work, hold_tick=60, movie_frames=60):
    log = open(log_path, errors="replace").read()
    states = log_states(log)
    if not states:
        fail("the log names no picture of the demo")
        return
    shots = {}
    for name in sorted(os.listdir(shots_dir)) if os.path.isdir(shots_dir) else []:
        got = read_bmp(os.path.join(shots_dir, name))
        if got and got[0] == W and got[1] == H:
            shots[name] = got[2]
    note("%d screenshots of 320x200, %d pictures named by the log" % (len(shots), len(states)))
    # Each state's picture at every tick of its animation (a part stands
    # still from the hold tick on; the ended picture is always at it).
    found = {}
    for name, kind, args in states:
        first = hold_tick if kind == "scene" and args[-1] else 0
        pictures = expected_pictures(tool, work, kind, args, cd, hd, first, hold_tick)
        hits = []
        for tick, picture in pictures.items():
            hits += ["%s (tick %d)" % (s, tick) for s, pixels in shots.items() if pixels == picture]
        found[name] = sorted(hits)
        note("%-52s %s" % (name, ", ".join(found[name]) if hits else "in no screenshot"))
    movie = set()
    for n, frame in expected_pictures(tool, work, "movie", [], cd, hd, 0, movie_frames - 1).items():
        for s, pixels in shots.items():
            if pixels == frame or pixels == movie_lines(frame):
                movie.add((n, s, pixels == movie_lines(frame) and pixels != frame))
    note("movie frames in screenshots: %s" % (", ".join("%d (%s%s)" % (n, s, ", lines" if l else "")
                                                      for n, s, l in sorted(movie)) or "none"))
    if "plavek demo: playing 'DEMO" in log and not any(lines for n, s, lines in movie):
        fail("no screenshot shows a frame of the movie with its movie lines filled")
    # What must have been seen: the scene as it stood last, a scene after a
    # click (the mouse handler's effect) and one after a key moved the ship,
    # the palette part and the end picture.
    scenes = [(n, a) for n, k, a in states if k == "scene" and not a[-1]]
    needed = [("the VESA scene", [n for n, a in scenes][-1:]),
              ("the scene after a click", [n for n, a in scenes if a[0] != 0][-1:]),
              ("the scene after a key moved the ship", [n for n, a in scenes if tuple(a[1:3]) != (152, 120)][-1:]),
              ("the mode 13h palette part", [n for n, k, a in states if k == "palette"][-1:]),
              ("the end picture", [n for n, k, a in states if k == "scene" and a[-1]][-1:])]
    for what, names in needed:
        if not names:
            fail("the log shows no state for %s" % what)
        elif not found[names[-1]]:
            fail("no screenshot shows %s (%s)" % (what, names[-1]))


# ---- sound ------------------------------------------------------------------

def wav_samples(path):
    """(rate, channels, list of s16) of a PCM WAVE file."""
    with open(path, "rb") as f:
        data = f.read()
    pos, fmt, pcm = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack_from("<HHI", body)
        elif tag == b"data":
            pcm = body
        pos += 8 + size + (size & 1)
    return fmt[2], fmt[1], list(struct.unpack("<%dh" % (len(pcm) // 2), pcm[:len(pcm) // 2 * 2]))


def played_frames(path):
    """The sample file as the mixer plays it at full volume and centre pan on a
    44100 Hz stereo output: each input frame repeated 44100 / rate times."""
    rate, channels, s = wav_samples(path)
    step = RATE // rate
    out = bytearray()
    for i in range(0, len(s), channels):
        left = s[i]
        right = s[i + 1] if channels == 2 else left
        out += struct.pack("<hh", left, right) * step
    return bytes(out)


def find_all(haystack, needle, align=4):
    at, hits = 0, []
    while True:
        at = haystack.find(needle, at)
        if at < 0:
            return hits
        if at % align == 0:
            hits.append(at)
        at += 1


def check_samples(log_path, capture_path, chime_path, clicks):
    capture = open(capture_path, "rb").read()
    chime = played_frames(chime_path)
    note("capture: %.2f s; chime: %.3f s" % (len(capture) / 4 / RATE, len(chime) / 4 / RATE))
    # the chime starts with silence-free frames after its first few
    lead = next(i for i in range(0, len(chime), 4) if chime[i:i + 4] != bytes(4))
    starts = [at - lead for at in find_all(capture, chime[lead:lead + 256])]
    note("chime starts at %s s" % ", ".join("%.3f" % (s / 4 / RATE) for s in starts))
    log = open(log_path, errors="replace").read()
    want = 1 + len(re.findall(r"quendar demo: click at", log))
    if len(starts) != want:
        fail("the chime starts %d times in the capture, the log asks for %d" % (len(starts), want))
    # each play whole, up to the next start, and silence everywhere else
    covered = 0
    for k, s in enumerate(starts):
        end = min(s + len(chime), starts[k + 1] if k + 1 < len(starts) else len(capture))
        if capture[s:end] != chime[:end - s]:
            fail("the chime at %.3f s differs from the sample file" % (s / 4 / RATE))
        if end - s < min(len(chime), len(capture) - s):
            note("the chime at %.3f s is cut after %.3f s by the next one" % (s / 4 / RATE, (end - s) / 4 / RATE))
        if capture[covered:s].strip(b"\x00"):
            fail("sound before the chime at %.3f s" % (s / 4 / RATE))
        covered = end
    if capture[covered:].strip(b"\x00"):
        fail("sound after the last chime")
    # after the first (the start of the scene) one chime per click the demo
    # took, as far apart as the scripted clicks that the log names
    script = [tuple(int(v) for v in e.split(",")) for e in clicks.split(";") if e.count(",") == 2] if clicks else []
    taken = []
    for m in re.finditer(r"quendar demo: click at (\d+),(\d+),", log):
        at = next((k for k, c in enumerate(script) if c[:2] == (int(m.group(1)), int(m.group(2)))
                   and k not in taken), None)
        if at is None:
            fail("the log names a click at %s,%s that the script does not have" % (m.group(1), m.group(2)))
            return
        taken.append(at)
    for k in range(1, min(len(taken), len(starts) - 1)):
        got = (starts[k + 1] - starts[k]) / 4 / RATE
        asked = (script[taken[k]][2] - script[taken[k - 1]][2]) / 1000
        if abs(got - asked) > 0.15:
            fail("the chimes of clicks %d and %d are %.3f s apart, the clicks %.3f s" % (k, k + 1, got, asked))
        else:
            note("the chimes of clicks %d and %d are %.3f s apart, the clicks %.3f s" % (k, k + 1, got, asked))


def check_cdaudio(capture_path, track_path):
    capture = open(capture_path, "rb").read()
    rate, channels, s = wav_samples(track_path)
    track = struct.pack("<%dh" % len(s), *s)
    lead = next(i for i in range(0, len(track), 4) if track[i:i + 4] != bytes(4))
    starts = [at - lead for at in find_all(capture, track[lead:lead + 256])]
    note("CD audio capture: %.2f s; the track (%.3f s) starts at %s s" % (
        len(capture) / 4 / RATE, len(track) / 4 / RATE, ", ".join("%.3f" % (x / 4 / RATE) for x in starts)))
    if len(starts) != 1:
        fail("the track starts %d times in the CD audio capture, not once" % len(starts))
        return
    at = starts[0]
    if capture[at:at + len(track)] != track:
        fail("the CD audio capture differs from the track file")
    if capture[:max(at, 0)].strip(b"\x00") or capture[at + len(track):].strip(b"\x00"):
        fail("sound in the CD audio capture outside the track")


def main():
    what = sys.argv[1]
    if what == "pictures":
        check_pictures(*sys.argv[2:8])
    elif what == "samples":
        check_samples(*sys.argv[2:6])
    elif what == "cdaudio":
        check_cdaudio(*sys.argv[2:4])
    else:
        fail("unknown check " + what)
    sys.exit(min(failures, 100))


main()
