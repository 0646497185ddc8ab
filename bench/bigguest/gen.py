#!/usr/bin/env python3
"""Writes the C source of a large benchmark guest: ROUTINES small routines of
the kinds a game's code is made of (dense switches that become jump tables,
loops over arrays, direct calls of other routines, calls through pointer
tables, several returns that share an epilogue, byte loops), spread over
FILES files, plus run(), which calls every routine through the table of all
of them and returns a result table.

    gen.py ROUTINES FILES OUTDIR [SEED]
"""
import os
import random
import sys


def routine(i, rnd, n):
    name = f"r{i}"
    kind = i % 6
    lower = [rnd.randrange(i) for _ in range(3)] if i > 3 else []
    c1, c2, c3 = (rnd.randrange(1, 1 << 16) for _ in range(3))
    lines = [f"u32 {name}(u32 x, u32 y)", "{"]
    if kind == 0:
        lines.append("    u32 r = y;")
        lines.append("    switch (x & 15) {")
        for k in range(12):
            op = rnd.choice(["+", "^", "-", "|"])
            lines.append(f"    case {k}: r = (r {op} {rnd.randrange(1, 1 << 20)}u) * {2 * k + 3}u; break;")
        lines.append(f"    default: r = x * {c1}u + y;")
        lines.append("    }")
        lines.append("    return r ^ (r >> 7);")
    elif kind == 1:
        lines.append("    u32 s = x;")
        lines.append(f"    for (u32 k = 0; k < (y & 15) + 4; k++)")
        lines.append(f"        s = s * {c1}u + data[(x + k * {c2 % 97 + 1}u) & 1023];")
        lines.append(f"    data[(s >> 3) & 1023] ^= s;")
        lines.append("    return s;")
    elif kind == 2:
        if lower:
            a, b, c = lower
            lines.append(f"    if (depth > 24) return x + {c1}u;")
            lines.append("    depth++;")
            lines.append(f"    u32 v = r{a}(x ^ {c2}u, y) + r{b}(y, x >> 1);")
            lines.append(f"    if (v & 1) v ^= r{c}(v, {c3}u);")
            lines.append("    depth--;")
            lines.append("    return v;")
        else:
            lines.append(f"    return x * {c1}u ^ y;")
    elif kind == 3:
        lines.append(f"    if (depth > 24) return y - {c1}u;")
        lines.append("    depth++;")
        lines.append(f"    u32 v = table[(x + {c2}u) % {n}u](y, x) + {c3}u;")
        lines.append("    depth--;")
        lines.append("    return v;")
    elif kind == 4:
        lines.append(f"    if (x < {c1}u) return y + {c2}u;")
        lines.append(f"    if (y > {c3}u) {{ data[x & 1023] = y; return x - y; }}")
        lines.append(f"    if ((x ^ y) & 4) return data[(x >> 2) & 1023] * {c1 | 1}u;")
        lines.append(f"    data[y & 1023] += x;")
        lines.append(f"    return (x << 3) | (y >> 29);")
    else:
        lines.append("    u8 *p = bytes + (x & 511);")
        lines.append("    u32 h = y;")
        lines.append(f"    for (u32 k = 0; k < 24; k++)")
        lines.append(f"        h = (h ^ p[k]) * {c1 | 1}u;")
        lines.append(f"    p[h & 15] = (u8)h;")
        lines.append("    return h;")
    lines.append("}")
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    n, files, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    rnd = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)
    os.makedirs(out, exist_ok=True)
    head = ("typedef unsigned int u32;\ntypedef unsigned char u8;\n"
            "typedef u32 (*routine)(u32, u32);\n"
            "extern u32 data[1024];\nextern u8 bytes[1024];\nextern u32 depth;\n"
            f"extern routine const table[{n}];\n")
    head += "".join(f"u32 r{i}(u32 x, u32 y);\n" for i in range(n))
    with open(os.path.join(out, "big.h"), "w") as f:
        f.write(head)
    per = (n + files - 1) // files
    for k in range(files):
        with open(os.path.join(out, f"big{k}.c"), "w") as f:
            f.write('#include "big.h"\n\n')
            for i in range(k * per, min(n, (k + 1) * per)):
                f.write(routine(i, rnd, n) + "\n")
    with open(os.path.join(out, "main.c"), "w") as f:
        f.write('#include "big.h"\n\n')
        f.write("u32 data[1024];\nu8 bytes[1024];\nu32 depth;\nstatic u32 results[8];\n")
        f.write(f"routine const table[{n}] = {{\n")
        f.write("".join(f"    r{i},\n" for i in range(n)))
        f.write("};\n\n")
        f.write("u32 *run(void)\n{\n    u32 h = 1;\n")
        f.write(f"    for (u32 i = 0; i < {n}u; i++) {{\n")
        f.write("        depth = 0;\n        h = h * 33u + table[i](h, i);\n    }\n")
        f.write("    results[0] = h;\n    results[1] = data[5];\n    return results;\n}\n")


main()
