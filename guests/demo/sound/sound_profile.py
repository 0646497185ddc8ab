#!/usr/bin/env python3
"""Writes the demo game's profile: its sound library entries (the names of
demo_sound.asm) bound to the runtime's natives of the same names, at the
addresses the linker gave them.

    sound_profile.py LIBRARY_ASM SYMS OUT
"""
import re
import sys

asm, syms, out = sys.argv[1:4]
names = re.findall(r"^\s*entry\s+(\w+)", open(asm).read(), re.M)
addresses = {}
for line in open(syms):
    parts = line.split()
    if len(parts) == 3:
        addresses[parts[2]] = int(parts[0], 16)
lines = ["# The demo game program: its sound library's entries bound to the natives."]
for name in names:
    if name not in addresses:
        sys.exit("sound_profile.py: %s is not in %s" % (name, syms))
    lines.append("native %x %s" % (addresses[name], name))
text = "\n".join(lines) + "\n"
try:
    if open(out).read() == text:
        sys.exit(0)
except OSError:
    pass
with open(out, "w") as f:
    f.write(text)
