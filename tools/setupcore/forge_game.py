#!/usr/bin/env python3
"""Gives a program the game program's identity: pads it to 786,343 bytes and
closes it with the 4 bytes that make its CRC-32 1BD6D2C4h, so that the whole
file is 786,347 bytes long.  The LE loader reads only the program's own
objects, so the padded file still runs as the program.

    forge_game.py IN OUT

A file that already has the identity is copied unchanged."""
import os
import struct
import sys
import zlib

GAME_SIZE = 786347
GAME_CRC = 0x1BD6D2C4

# CRC-32 is linear, so 4 chosen bytes reach any value.
TABLE = []
for i in range(256):
    c = i
    for _ in range(8):
        c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
    TABLE.append(c)
TOP = {TABLE[i] >> 24: i for i in range(256)}


def forge(data, target):
    """data followed by the 4 bytes that make its CRC-32 equal target."""
    reg = target ^ 0xFFFFFFFF
    for _ in range(4):
        i = TOP[reg >> 24]
        reg = ((reg ^ TABLE[i]) << 8 & 0xFFFFFFFF) | i
    tail = struct.pack("<I", reg ^ (zlib.crc32(data) ^ 0xFFFFFFFF))
    out = data + tail
    assert zlib.crc32(out) == target
    return out


def has_identity(data):
    return len(data) == GAME_SIZE and zlib.crc32(data) == GAME_CRC


def game_program(base):
    """base padded to the game program's size with the game program's CRC-32."""
    if has_identity(base):
        return base
    if len(base) > GAME_SIZE - 4:
        raise SystemExit("the program is %d bytes, more than %d" % (len(base), GAME_SIZE - 4))
    return forge(base + b"\x00" * (GAME_SIZE - 4 - len(base)), GAME_CRC)


def main():
    src, dst = sys.argv[1:3]
    with open(src, "rb") as f:
        data = game_program(f.read())
    os.makedirs(os.path.dirname(os.path.abspath(dst)), exist_ok=True)
    tmp = dst + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, dst)


if __name__ == "__main__":
    main()
