#!/usr/bin/env python3
"""gen_c.py: random, well-defined, freestanding C programs of the shapes a
game's code has, for the differential runs of the translator.

    gen_c.py SEED [--sections N] [--kinds KIND,...] [--no-div64] > prog.c

The same seed gives the same text.  A program is a set of sections, each a
routine `u32 secK(u32 seed)` built from one kind of construct with random
parameters: calls through tables of handlers and callbacks, recursion that
hands addresses of its locals to callees, varargs, alloca and variable-length
arrays, structs passed and returned by value, dense and sparse switches,
computed goto and threaded dispatch, Duff's devices, 64-bit arithmetic and
division by constants, floats and doubles, block copies and clears the
compiler inlines, bit tricks, many arguments and sibling calls.

main() runs every section and hands each result to fuzz_after_value(), then
the fold of all of them to fuzz_main_end() (the start file of the harness
keeps them as result words).  The program defines, weak, strlen, sqrt and
sqrtf, which a compiler may call on its own for these shapes; memcpy, memset,
memmove and memcmp come from the start file, the 64-bit divides and shifts of
a 32-bit target from guest/fuzz_libgcc.c.

No undefined behaviour: arithmetic is unsigned (signed values appear only in
conversions, comparisons, right shifts and divisions by constants other than
-1), shift counts are masked, every index is reduced modulo its array's
length, loops and recursion have constant bounds, every local is written
before it is read, and floating values are kept finite and brought into
range before any conversion to an integer.  Results do not depend on the
size of a pointer or of long, so the x86-64 build gives the same words,
except those of sections that compute with floating values (x87 extended
precision against SSE); their names end in `_fp` and `float_sections()` in
the text's first line lists them ("fp: 3 7").
"""
import argparse
import random

HEADER = r"""typedef unsigned int u32;
typedef int s32;
typedef unsigned short u16;
typedef short s16;
typedef unsigned char u8;
typedef signed char s8;
typedef unsigned long long u64;
typedef long long s64;
typedef __SIZE_TYPE__ size_t;

#define NOINL __attribute__((noinline))
#define WEAK __attribute__((weak))

void fuzz_after_value(u32 v);
void fuzz_main_end(u32 v);
void *memcpy(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
void *memmove(void *dst, const void *src, size_t n);
int memcmp(const void *a, const void *b, size_t n);

/* Routines a compiler may call for the shapes below; weak, so that a start
 * file or library that has them wins.  Volatile, so that the compiler does
 * not turn a loop back into a call of itself.  The 64-bit divide and shift
 * helpers are not here: a definition in this text would make the compiler
 * call them in the program's own convention (-mrtd: the callee releases the
 * arguments), while the harness's guest/fuzz_libgcc.c has them in the
 * standard one, as the compilers call them from a program that only uses
 * them. */
WEAK size_t strlen(const char *s)
{
    const volatile char *p = s;
    while (*p)
        p++;
    return (size_t)(p - s);
}

WEAK double sqrt(double x)
{
    /* only reached where a compiler keeps errno for a negative argument,
     * which the program never passes */
    double g = x > 1 ? x : 1;
    for (int i = 0; i < 60; i++)
        g = (g + x / g) / 2;
    return g;
}

WEAK float sqrtf(float x) { return (float)sqrt(x); }

static u32 mix(u32 h, u32 v)
{
    h ^= v + 0x9E3779B9u + (h << 6) + (h >> 2);
    return h * 0x01000193u;
}

static u32 mix64(u32 h, u64 v) { return mix(mix(h, (u32)v), (u32)(v >> 32)); }

/* A double brought into the range of s32 (finite values only) and folded. */
static u32 fold_d(double v)
{
    if (v != v)
        return 0x7FC00000u;
    int n = 0;
    while ((v > 1e9 || v < -1e9) && n < 2000) {
        v = v * 0.5;
        n++;
    }
    if (v > 1e9 || v < -1e9)
        return 0x7F800000u;
    return (u32)(s32)v ^ ((u32)(s32)(v * 4096.0 - (double)(s32)v * 4096.0) << 8) ^ (u32)n;
}

static u32 g_state[16];
static volatile double g_zero;

/* The bits of a double, read through a union. */
static u64 dbits(double v)
{
    union {
        double d;
        u64 u;
    } b;
    b.d = v;
    return b.u;
}
static volatile u32 g_never;

/* Called only where g_never is set, which nothing does: the code after its
 * calls is unreachable and the compiler may place another routine there. */
__attribute__((noreturn)) NOINL void die(u32 why)
{
    for (;;)
        g_state[why & 15u] += g_never;
}
"""


class Gen:
    def __init__(self, seed, sections, kinds=None, no_div64=False):
        self.r = random.Random(seed)
        self.seed = seed
        self.nsections = sections
        self.decls = []        # helper routines, in order
        self.counter = 0
        self.fp_sections = []
        self.kinds = kinds or self.KINDS
        self.no_div64 = no_div64

    # ---- small helpers ----------------------------------------------------

    def name(self, base):
        self.counter += 1
        return "%s%d" % (base, self.counter)

    def chance(self, p):
        return self.r.random() < p

    def pick(self, seq):
        return self.r.choice(seq)

    def const32(self):
        k = self.r.random()
        if k < 0.4:
            return "%du" % self.r.randint(0, 40)
        if k < 0.7:
            return "0x%Xu" % self.r.getrandbits(32)
        return "%du" % self.pick([0xFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 3, 5, 7, 10, 100, 1000, 255, 256])

    def divisor(self):
        return self.pick([3, 5, 6, 7, 9, 10, 12, 13, 25, 60, 100, 127, 255, 641, 1000, 3600, 65535, 65537,
                          0x7FFFFFFF, 2, 4, 16, 1024, self.r.randint(2, 100000)])

    def sdivisor(self):
        d = self.divisor()
        d = min(d, 0x7FFFFFFF)
        return -d if self.chance(0.4) else d

    # ---- integer expressions (every value u32) -----------------------------

    def leaf32(self, vs):
        if vs and self.chance(0.75):
            return self.pick(vs)
        return self.const32()

    def expr32(self, vs, depth=3):
        if depth <= 0 or self.chance(0.2):
            return self.leaf32(vs)
        a = self.expr32(vs, depth - 1)
        b = self.expr32(vs, depth - 1)
        k = self.r.randint(0, 29)
        if k == 28:
            return "(u32)__builtin_parity(%s)" % a
        if k == 29:
            return "(u32)__builtin_parityll((u64)%s << 7 ^ %s)" % (a, b)
        if k <= 5:
            return "(%s %s %s)" % (a, "+-*&|^"[k], b)
        if k == 6:
            return "(%s << (%s & 31u))" % (a, b)
        if k == 7:
            return "(%s >> (%s & 31u))" % (a, b)
        if k == 8:
            return "(%s << %d)" % (a, self.r.randint(0, 31))
        if k == 9:
            return "(u32)((s32)%s >> %d)" % (a, self.r.randint(0, 31))
        if k == 10:
            return "(%s / %du)" % (a, self.divisor())
        if k == 11:
            return "(%s %% %du)" % (a, self.divisor())
        if k == 12:
            return "(u32)((s32)%s / %d)" % (a, self.sdivisor())
        if k == 13:
            return "(u32)((s32)%s %% %d)" % (a, self.sdivisor())
        if k == 14:
            return "(%s / (%s | 1u))" % (a, b)
        if k == 15:
            return "(%s %% (%s | 1u))" % (a, b)
        if k == 16:
            return "(u32)(%s < %s)" % (a, b)
        if k == 17:
            return "(u32)((s32)%s <= (s32)%s)" % (a, b)
        if k == 18:
            return "(%s ? %s : %s)" % (self.cond(vs, depth - 1), a, b)
        if k == 19:
            return "(u32)(((u64)%s * %s) >> 32)" % (a, b)
        if k == 20:
            return "(u32)(%s)%s" % (self.pick(["u8", "s8", "u16", "s16"]), a)
        if k == 21:
            n = self.r.randint(1, 31)
            return "((%s << %d) | (%s >> %d))" % (a, n, a, 32 - n)
        if k == 22:
            return "(u32)__builtin_bswap32(%s)" % a
        if k == 23:
            return "(u32)__builtin_clz(%s | 1u)" % a
        if k == 24:
            return "(u32)__builtin_ctz(%s | 0x80000000u)" % a
        if k == 25:
            return "(~%s)" % a
        if k == 26:
            return "(0u - %s)" % a
        return "(u32)(%s * %du)" % (a, self.r.choice([3, 5, 9, 10, 24, 100, 641, 0x9E3779B1, 1000003]))

    def cond(self, vs, depth=2):
        a = self.expr32(vs, depth)
        b = self.expr32(vs, depth)
        k = self.r.randint(0, 6)
        if k == 0:
            return "(%s < %s)" % (a, b)
        if k == 1:
            return "((s32)%s > (s32)%s)" % (a, b)
        if k == 2:
            return "(%s == %s)" % (a, b)
        if k == 3:
            return "((%s & %s) != 0u)" % (a, self.const32())
        if k == 4:
            return "((s32)%s < 0)" % a
        if k == 5:
            return "(%s >= %s && %s != %s)" % (a, b, b, self.const32())
        return "(%s <= %s || (%s & 1u))" % (a, b, a)

    def expr64(self, vs32, vs64, depth=2):
        if depth <= 0 or self.chance(0.2):
            if vs64 and self.chance(0.6):
                return self.pick(vs64)
            if self.chance(0.5):
                return "(u64)%s" % self.leaf32(vs32)
            return "0x%XULL" % self.r.getrandbits(64)
        a = self.expr64(vs32, vs64, depth - 1)
        b = self.expr64(vs32, vs64, depth - 1)
        k = self.r.randint(0, 16)
        if self.no_div64 and 9 <= k <= 13:
            k = self.pick([0, 1, 2, 3, 4, 5, 6, 7, 8, 14, 15, 16])
        if k <= 5:
            return "(%s %s %s)" % (a, "+-*&|^"[k], b)
        if k == 6:
            return "(%s << (%s & 63u))" % (a, self.leaf32(vs32))
        if k == 7:
            return "(%s >> (%s & 63u))" % (a, self.leaf32(vs32))
        if k == 8:
            return "(u64)((s64)%s >> %d)" % (a, self.r.randint(0, 63))
        if k == 9:
            return "(%s / %dULL)" % (a, self.divisor())
        if k == 10:
            return "(%s %% %dULL)" % (a, self.divisor())
        if k == 11:
            return "(u64)((s64)%s / %dLL)" % (a, self.sdivisor())
        if k == 12:
            return "(%s / (%s | 1u))" % (a, b)
        if k == 13:
            return "(%s %% (%s | 0x100000000ULL))" % (a, b)
        if k == 14:
            return "(u64)((s64)(s32)%s * (s64)(s32)%s)" % (self.leaf32(vs32), self.leaf32(vs32))
        if k == 15:
            return "(u64)((s64)%s < (s64)%s)" % (a, b)
        return "(%s ? %s : %s)" % (self.cond(vs32, 1), a, b)

    def block32(self, vs, depth, n, ro=()):
        """Statements writing the u32 variables vs (all initialised) and
        reading those and ro (loop counters, never written)."""
        out = []
        rs = list(vs) + list(ro)
        for _ in range(n):
            k = self.r.randint(0, 9)
            v = self.pick(vs)
            if k <= 4 or depth <= 0:
                op = self.pick(["=", "+=", "^=", "-=", "*=", "|="])
                out.append("%s %s %s;" % (v, op, self.expr32(rs, 3)))
            elif k <= 6:
                out.append("if %s {" % self.cond(rs))
                out += ["    " + s for s in self.block32(vs, depth - 1, self.r.randint(1, 3), ro)]
                if self.chance(0.5):
                    out.append("} else {")
                    out += ["    " + s for s in self.block32(vs, depth - 1, self.r.randint(1, 3), ro)]
                out.append("}")
            elif k <= 8:
                i = self.name("i")
                out.append("for (u32 %s = 0; %s < %du; %s++) {" % (i, i, self.r.randint(1, 9), i))
                out += ["    " + s for s in self.block32(vs, depth - 1, self.r.randint(1, 3), list(ro) + [i])]
                out.append("}")
            elif self.chance(0.5):
                c = self.pick(rs)
                out.append("%s = %s ? %s : %s;" % (v, self.cond(rs, 1), self.expr32(rs, 2), c))
            else:
                # the overflow flag and the carry read by the compiler's jo/seto/jc
                op = self.pick(["add", "sub", "mul"])
                t = self.pick(["u32", "s32"])
                a, b = self.expr32(rs, 2), self.expr32(rs, 2)
                o = self.name("ov")
                out.append("{ %s %s; if (__builtin_%s_overflow((%s)%s, (%s)%s, &%s)) %s ^= (u32)%s; else %s += (u32)%s; }"
                           % (t, o, op, t, a, t, b, o, v, o, v, o))
        return out

    def helper(self, text):
        self.decls.append(text)

    @staticmethod
    def body(lines, indent="    "):
        return "\n".join(indent + s for s in lines)

    # ---- sections -----------------------------------------------------------

    def sec_arith(self, name):
        vs = ["a", "b", "c", "d"]
        lines = ["u32 a = seed, b = seed * 2654435761u, c = seed ^ 0x5A5A5A5Au, d = %s;" % self.const32(),
                 "u64 p = (u64)seed * 0x100000001ULL, q = %s;" % ("0x%XULL" % self.r.getrandbits(64))]
        lines += self.block32(vs, 2, self.r.randint(4, 10))
        for _ in range(self.r.randint(2, 5)):
            v = self.pick(["p", "q"])
            lines.append("%s %s %s;" % (v, self.pick(["=", "+=", "^="]), self.expr64(vs, ["p", "q"], 3)))
            lines += self.block32(vs, 1, 1)
        lines.append("return mix64(mix(mix(mix(a, b), c), d) ^ (u32)p, q ^ (p >> 7));")
        return "NOINL u32 %s(u32 seed)\n{\n%s\n}\n" % (name, self.body(lines))

    def handler_table(self, count, args):
        """count handlers u32 h(u32 a, u32 b) touching g_state; returns the table's name."""
        names = []
        for _ in range(count):
            h = self.name("h")
            names.append(h)
            lines = ["u32 t = %s;" % self.expr32(["a", "b"], 2)]
            if self.chance(0.5):
                lines.append("g_state[(a ^ b) & 15u] += t;")
            lines += self.block32(["a", "b", "t"], 1, self.r.randint(1, 3))
            lines.append("return t ^ a;")
            self.helper("static u32 %s(u32 a, u32 b)\n{\n%s\n}\n" % (h, self.body(lines)))
        t = self.name("tbl")
        self.helper("typedef u32 (*fn2)(u32, u32);\n" if not any("typedef u32 (*fn2)" in d for d in self.decls) else "")
        self.helper("static fn2 %s %s[%d] = {%s};\n" % ("const" if self.chance(0.5) else "", t, count, ", ".join(names)))
        return t

    def sec_handlers(self, name):
        n = self.r.randint(2, 9)
        t = self.handler_table(n, 2)
        steps = self.r.randint(8, 40)
        # a sibling call through the table: a computed JMP to function entries
        disp = self.name("dispatch")
        self.helper("NOINL u32 %s(u32 op, u32 a, u32 b)\n{\n    return %s[op %% %du](b, a ^ op);\n}\n" % (disp, t, n))
        lines = ["u32 acc = seed, x = seed * 7u + 1u;",
                 "for (u32 i = 0; i < %du; i++) {" % steps,
                 "    x = x * 1103515245u + 12345u;",
                 "    acc = %s[(x >> 16) %% %du](acc, x);" % (t, n),
                 "    acc = mix(acc, %s(x >> 9, acc, i));" % disp,
                 "    if (acc & %s) acc ^= %s[acc %% %du](x, acc);" % (self.const32(), t, n),
                 "}",
                 "for (u32 i = 0; i < 16u; i++) acc = mix(acc, g_state[i]);",
                 "return acc;"]
        return "NOINL u32 %s(u32 seed)\n{\n%s\n}\n" % (name, self.body(lines))

    def sec_recurse(self, name):
        f = self.name("rec")
        w = self.name("put")
        k = self.r.randint(1, 8)
        depth = self.r.randint(2, 8)
        self.helper("NOINL void %s(u32 *p, u32 v)\n{\n    *p = *p * 31u + v;\n    p[0] ^= %s;\n}\n"
                    % (w, self.expr32(["v"], 2)))
        lines = ["u32 loc[%d];" % k,
                 "u32 acc = x;",
                 "for (u32 i = 0; i < %du; i++)" % k,
                 "    loc[i] = x + i * %s;" % self.const32(),
                 "%s(&loc[x %% %du], depth);" % (w, k),
                 "%s(&acc, loc[0]);" % w,
                 "if (depth > 0) {",
                 "    acc ^= %s(depth - 1, &loc[(x >> 3) %% %du], %s);" % (f, k, self.expr32(["x", "acc"], 2)),
                 ]
        if self.chance(0.5):
            lines.append("    acc += %s(depth / 2u, &acc, x ^ loc[%d]);" % (f, k - 1))
        lines += ["}",
                  "*out += acc;",
                  "for (u32 i = 0; i < %du; i++)" % k,
                  "    acc = mix(acc, loc[i]);",
                  "return acc;"]
        self.helper("NOINL u32 %s(u32 depth, u32 *out, u32 x)\n{\n%s\n}\n" % (f, self.body(lines)))
        body = ["u32 r = seed;", "u32 s = %s(%du, &r, seed);" % (f, depth), "return mix(s, r);"]
        if self.chance(0.5):
            e = self.name("even")
            o = self.name("odd")
            self.helper("NOINL u32 %s(u32 n, u32 *acc);\n" % o)
            self.helper("NOINL u32 %s(u32 n, u32 *acc)\n{\n    *acc = *acc * 3u + n;\n    return n == 0 ? 1u : %s(n - 1, acc);\n}\n" % (e, o))
            self.helper("NOINL u32 %s(u32 n, u32 *acc)\n{\n    u32 l = n ^ *acc;\n    *acc += l;\n    if (n == 0)\n        return 0u;\n    u32 r = %s(n - 1, &l);\n    return r + l;\n}\n" % (o, e))
            body = ["u32 r = seed, m = 0;", "u32 s = %s(%du, &r, seed);" % (f, depth),
                    "s += %s(seed %% 200u, &m);" % e, "return mix(mix(s, r), m);"]
        return "NOINL u32 %s(u32 seed)\n{\n%s\n}\n" % (name, self.body(body))

    def sec_varargs(self, name):
        f = self.name("va")
        if not any("struct vpair" in d for d in self.decls):
            self.helper("struct vpair { u32 a; u16 b; u8 c; };\n")
        lines = ["__builtin_va_list ap;",
                 "__builtin_va_start(ap, kinds);",
                 "u32 h = 17u;",
                 "for (; *kinds; kinds++) {",
                 "    switch (*kinds) {",
                 "    case 'i': h = mix(h, (u32)__builtin_va_arg(ap, int)); break;",
                 "    case 'u': h = mix(h, __builtin_va_arg(ap, u32)); break;",
                 "    case 'q': h = mix64(h, __builtin_va_arg(ap, u64)); break;",
                 "    case 'd': h = mix(h, fold_d(__builtin_va_arg(ap, double))); break;",
                 "    case 's': { struct vpair v = __builtin_va_arg(ap, struct vpair); h = mix(mix(mix(h, v.a), v.b), v.c); break; }",
                 "    default: h = mix(h, (u32)__builtin_va_arg(ap, u32 *)[0]); break;",
                 "    }",
                 "}",
                 "__builtin_va_end(ap);",
                 "return h;"]
        self.helper("NOINL u32 %s(const char *kinds, ...)\n{\n%s\n}\n" % (f, self.body(lines)))
        fp = False
        calls = []
        for _ in range(self.r.randint(1, 4)):
            kinds = ""
            args = []
            for _ in range(self.r.randint(0, 7)):
                c = self.pick("iiuuqdsp")
                kinds += c
                e = self.expr32(["seed", "x"], 1)
                if c == "i":
                    args.append("(int)%s" % e)
                elif c == "u":
                    args.append(e)
                elif c == "q":
                    args.append("(u64)%s << %d" % (e, self.r.randint(0, 31)))
                elif c == "d":
                    fp = True
                    args.append("(double)(s32)%s * 0.125" % e)
                elif c == "s":
                    args.append("(struct vpair){%s, (u16)%s, (u8)x}" % (e, self.expr32(["seed"], 1)))
                else:
                    args.append("&x")
            calls.append("h = mix(h, %s(\"%s\"%s));" % (f, kinds, "".join(", " + a for a in args)))
        lines = ["u32 x = seed * 3u, h = 0;"] + calls + ["return h;"]
        return "NOINL u32 %s(u32 seed)\n{\n%s\n}\n" % (name, self.body(lines)), fp

    def sec_vla(self, name):
        f = self.name("vla")
        n = self.r.randint(2, 64)
        kind = self.pick(["vla", "alloca", "both"])
        lines = ["u32 n = 1u + x %% %du;" % n]
        if kind in ("vla", "both"):
            lines += ["u32 v[n];",
                      "for (u32 i = 0; i < n; i++) v[i] = x ^ (i * %s);" % self.const32()]
        if kind in ("alloca", "both"):
            lines += ["u8 *m = __builtin_alloca(n * 3u + 1u);",
                      "for (u32 i = 0; i < n * 3u + 1u; i++) m[i] = (u8)(x >> (i & 7u)) + (u8)i;"]
        lines.append("u32 h = x;")
        if kind in ("vla", "both"):
            lines += ["for (u32 i = 0; i < n; i++) h = mix(h, v[(i * 7u) % n]);"]
        if kind in ("alloca", "both"):
            lines += ["for (u32 i = 0; i < n * 3u + 1u; i++) h = h * 33u + m[i];"]
        if self.chance(0.6):
            lines += ["if (depth) h ^= %s(depth - 1u, h + %s);" % (f, self.const32())]
        lines.append("return h;")
        self.helper("NOINL u32 %s(u32 depth, u32 x)\n{\n%s\n}\n" % (f, self.body(lines)))
        body = ["u32 h = 0;",
                "for (u32 k = 0; k < %du; k++)" % self.r.randint(1, 4),
                "    h = mix(h, %s(%du, seed + k));" % (f, self.r.randint(0, 5)),
                "return h;"]
        return "NOINL u32 %s(u32 seed)\n{\n%s\n}\n" % (name, self.body(body))

    def struct_type(self):
        s = self.name("S")
        fields = []
        for i in range(self.r.randint(1, 6)):
            t = self.pick(["u8", "u16", "u32", "u32", "u64", "s16", "s8", "u8 arr", "bits"])
            if t == "u8 arr":
                fields.append(("u8", "f%d" % i, self.r.randint(1, 13)))
            elif t == "bits":
                # a run of unsigned bit-fields
                for j in range(self.r.randint(1, 4)):
                    fields.append(("u32", "f%d_%d : %d" % (i, j, self.r.randint(1, 17)), 0))
            else:
                fields.append((t, "f%d" % i, 0))
        text = "struct %s {\n%s\n};\n" % (s, "\n".join("    %s %s%s;" % (t, n, "[%d]" % k if k else "")
                                                    for t, n, k in fields))
        fields = [(t, n.split(" : ")[0], k) for t, n, k in fields]
        self.helper(text)
        return s, fields

    def struct_fill(self, var, fields, src):
        out = []
        for t, n, k in fields:
            if k:
                out.append("for (u32 j = 0; j < %du; j++) %s.%s[j] = (u8)(%s + j * %du);" % (k, var, n, src, self.r.randint(1, 99)))
            elif t == "u64":
                out.append("%s.%s = (u64)%s * 0x%XULL;" % (var, n, src, self.r.getrandbits(40)))
            else:
                out.append("%s.%s = (%s)(%s);" % (var, n, t, self.expr32([src], 1)))
        return out

    def struct_fold(self, var, fields, h):
        out = []
        for t, n, k in fields:
            if k:
                out.append("for (u32 j = 0; j < %du; j++) %s = mix(%s, %s.%s[j]);" % (k, h, h, var, n))
            elif t == "u64":
                out.append("%s = mix64(%s, %s.%s);" % (h, h, var, n))
            else:
                out.append("%s = mix(%s, (u32)%s.%s);" % (h, h, var, n))
        return out

    def struct_change(self, var, fields, x):
        out = []
        for t, n, k in fields:
            if self.chance(0.5):
                continue
            if k:
                out.append("%s.%s[%s %% %du] ^= (u8)%s;" % (var, n, x, k, x))
            elif t == "u64":
                out.append("%s.%s = %s.%s * 3u + %s;" % (var, n, var, n, x))
            else:
                out.append("%s.%s = (%s)((u32)%s.%s + %s);" % (var, n, t, var, n, self.expr32([x], 1)))
        return out

    def sec_structs(self, name):
        s, fields = self.struct_type()
        t, tfields = self.struct_type() if self.chance(0.5) else (s, fields)
        mk = self.name("make")
        tr = self.name("xform")
        fd = self.name("fold")
        self.helper("NOINL struct %s %s(u32 x)\n{\n    struct %s r;\n%s\n    return r;\n}\n"
                    % (s, mk, s, self.body(self.struct_fill("r", fields, "x"))))
        self.helper("NOINL u32 %s(struct %s v, u32 h)\n{\n%s\n    return h;\n}\n"
                    % (fd, t, self.body(self.struct_fold("v", tfields, "h"))))
        if t == s:
            body = self.struct_change("a", fields, "k") + ["return a;"]
            self.helper("NOINL struct %s %s(struct %s a, u32 k, struct %s b)\n{\n    k ^= %s(b, 3u);\n%s\n}\n"
                        % (s, tr, s, s, fd, self.body(body)))
            lines = ["struct %s a = %s(seed), b = %s(seed ^ 0x55u);" % (s, mk, mk),
                     "u32 h = 0;",
                     "for (u32 i = 0; i < %du; i++) {" % self.r.randint(1, 5),
                     "    a = %s(a, i + h, b);" % tr,
                     "    h = %s(a, h);" % fd]
            if self.chance(0.5):
                lines.append("    { struct %s t = a; a = b; b = t; }" % s)
            lines += ["}", "return %s(b, h);" % fd]
        else:
            body = ["struct %s r;" % t] + self.struct_fill("r", tfields, "k") + \
                   ["k = %s(r, k);" % fd] + self.struct_fold("a", fields, "k") + \
                   self.struct_change("r", tfields, "k") + ["return r;"]
            self.helper("NOINL struct %s %s(struct %s a, u32 k)\n{\n%s\n}\n" % (t, tr, s, self.body(body)))
            lines = ["struct %s a = %s(seed);" % (s, mk),
                     "u32 h = 0;",
                     "for (u32 i = 0; i < %du; i++) {" % self.r.randint(1, 5),
                     "    struct %s b = %s(a, i ^ h);" % (t, tr),
                     "    h = %s(b, h + i);" % fd]
            lines += ["    " + x for x in self.struct_change("a", fields, "h")]
            lines += ["}", "return h;"]
        if self.chance(0.4):
            # through a pointer to the routine
            lines = ["static struct %s (*volatile mkp)(u32) = %s;" % (s, mk)] + \
                    [ln.replace("%s(seed" % mk, "mkp(seed") for ln in lines]
        return "NOINL u32 %s(u32 seed)\n{\n%s\n}\n" % (name, self.body(lines))

    def sec_switch(self, name):
        f = self.name("sw")
        dense = self.chance(0.55)
        n = self.r.randint(3, 24)
        if dense:
            base = self.pick([0, 0, 1, -3, 100])
            values = [base + i for i in range(n) if self.chance(0.9)]
        else:
            values = sorted(set(self.r.randint(-5000, 100000) * self.pick([1, 1, 7, 64]) for _ in range(n)))
        lines = ["u32 r = x * 3u;", "switch ((s32)k) {"]
        for v in values:
            lines.append("case %d:" % v)
            lines += ["    " + s for s in self.block32(["r", "x"], 1, self.r.randint(1, 2))]
            if self.chance(0.75):
                lines.append("    break;")
        lines.append("default:")
        lines.append("    r ^= %s;" % self.expr32(["x", "r"], 2))
        lines.append("}")
        lines.append("return r;")
        self.helper("NOINL u32 %s(u32 k, u32 x)\n{\n%s\n}\n" % (f, self.body(lines)))
        probes = values + [self.r.randint(-6000, 110000) for _ in range(4)]
        self.r.shuffle(probes)
        lines = ["static const s32 probes[%d] = {%s};" % (len(probes), ", ".join(str(p) for p in probes)),
                 "u32 h = seed;",
                 "for (u32 i = 0; i < %du; i++)" % len(probes),
                 "    h = mix(h, %s((u32)probes[i], h));" % f]
        if dense:
            lines += ["for (u32 i = 0; i < 12u; i++)",
                      "    h = mix(h, %s((u32)%d + (h %% %du), i));" % (f, values[0] if values else 0, n + 2)]
        lines.append("return h;")
        return "NOINL u32 %s(u32 seed)\n{\n%s\n}\n" % (name, self.body(lines))

    def sec_threaded(self, name):
        n = self.r.randint(3, 10)
        length = self.r.randint(6, 40)
        lines = ["%svoid *%sops[%d] = {%s};" % (self.pick(["static ", ""]), self.pick(["const ", ""]), n + 1, ", ".join("&&op%d" % i for i in range(n)) + ", &&done"),
                 "u8 code[%d];" % (length + 1),
                 "u32 x = seed, acc = seed ^ 0x1234u, pc = 0, steps = 0;",
                 "for (u32 i = 0; i < %du; i++) {" % length,
                 "    x = x * 1664525u + 1013904223u;",
                 "    code[i] = (u8)((x >> 24) %% %du);" % n,
                 "}",
                 "code[%d] = %d;" % (length, n),
                 "goto *ops[code[pc++]];"]
        for i in range(n):
            lines.append("op%d:" % i)
            lines += ["    " + s for s in self.block32(["acc", "x"], 0, self.r.randint(1, 3), ["pc", "steps"])]
            lines.append("    steps++;")
            if self.chance(0.3):
                # a backward jump in the program, bounded by the step count
                lines.append("    if (steps < %du && (acc & 3u) == 0u) { pc = acc %% %du; goto *ops[code[pc++]]; }"
                             % (self.r.randint(10, 120), length))
            if self.chance(0.2):
                lines.append("    acc += steps;")
            lines.append("    goto *ops[code[pc++]];")
        lines += ["done:", "return mix(mix(acc, x), steps);"]
        return "NOINL u32 %s(u32 seed)\n{\n%s\n}\n" % (name, self.body(lines))

    def sec_states(self, name):
        n = self.r.randint(2, 7)
        lines = ["void *next = &&st0;",
                 "u32 x = seed, acc = seed * 5u, steps = 0;",
                 "goto *next;"]
        for i in range(n):
            lines.append("st%d:" % i)
            lines += ["    " + s for s in self.block32(["acc", "x"], 0, self.r.randint(1, 2), ["steps"])]
            lines.append("    if (++steps >= %du) goto out;" % self.r.randint(5, 60))
            a, b = self.r.randint(0, n - 1), self.r.randint(0, n - 1)
            lines.append("    next = (acc & %du) ? &&st%d : &&st%d;" % (1 << self.r.randint(0, 5), a, b))
            if self.chance(0.3):
                lines.append("    if (g_never) die(acc);")
            lines.append("    goto *next;")
        lines += ["out:", "return mix(mix(acc, x), steps);"]
        return "NOINL u32 %s(u32 seed)\n{\n%s\n}\n" % (name, self.body(lines))

    def sec_duff(self, name):
        f = self.name("duff")
        unroll = self.pick([4, 8, 8, 16])
        elem = self.pick(["u8", "u16", "u32"])
        size = self.r.randint(8, 200)
        cases = ["    case %d: *to++ = (%s)(*from++ %s);" % (i, elem, self.pick(["", "^ 1u", "+ 3u", "* 5u"]))
                 for i in range(unroll - 1, 0, -1)]
        body = ["u32 k = (n + %du) / %du;" % (unroll - 1, unroll),
                "switch (n %% %du) {" % unroll,
                "case 0: do { *to++ = *from++;"] + cases + ["    } while (--k > 0);", "}"]
        self.helper("NOINL void %s(%s *to, const %s *from, u32 n)\n{\n%s\n}\n" % (f, elem, elem, self.body(body)))
        lines = ["%s src[%d], dst[%d];" % (elem, size, size),
                 "for (u32 i = 0; i < %du; i++) { src[i] = (%s)(seed * (i + 1u) >> 3); dst[i] = (%s)i; }" % (size, elem, elem),
                 "u32 h = seed;",
                 "for (u32 r = 0; r < %du; r++) {" % self.r.randint(1, 6),
                 "    u32 n = 1u + (h + r) %% %du;" % (size - 1),
                 "    u32 off = (h >> 8) %% (%du - n + 1u);" % size,
                 "    %s(dst + off, src + (%du - n), n);" % (f, size),
                 "    for (u32 i = 0; i < %du; i++) h = mix(h, dst[i]);" % size,
                 "}",
                 "return h;"]
        return "NOINL u32 %s(u32 seed)\n{\n%s\n}\n" % (name, self.body(lines))

    # floating values: every double kept within +-1e6 after each statement
    def exprd(self, vs, depth=2):
        if depth <= 0 or self.chance(0.25):
            if self.chance(0.7):
                return self.pick(vs)
            return self.pick(["0.5", "1.25", "-3.0", "1e3", "0.001", "7.0", "-0.75", "3.14159", "2.0", "0.1"])
        a = self.exprd(vs, depth - 1)
        b = self.exprd(vs, depth - 1)
        k = self.r.randint(0, 7)
        if k <= 2:
            return "(%s %s %s)" % (a, "+-*"[k], b)
        if k == 3:
            return "(%s / (__builtin_fabs(%s) + 1.0))" % (a, b)
        if k == 4:
            return "(%s < %s ? %s : %s)" % (a, b, b, a)
        if k == 5:
            return "(-(%s))" % a
        if k == 6:
            return "__builtin_sqrt(__builtin_fabs(%s))" % a
        return "(double)(float)%s" % a

    def sec_float(self, name):
        vs = ["x", "y", "z"]
        f = self.name("fp")
        pt = self.name("P")
        self.helper("struct %s { float x, y; double w; };\n" % pt)
        self.helper("static double clampd(double v)\n{\n    return v > 1e6 || v < -1e6 ? v / (__builtin_fabs(v) + 1.0) * 1e5 : v;\n}\n"
                    if not any("clampd" in d for d in self.decls) else "")
        self.helper("NOINL struct %s %s(struct %s p, double t, float s)\n{\n"
                    "    struct %s r = {(float)clampd(p.x + (p.y - p.x) * t), (float)clampd(p.y * s - t), clampd(p.w * t + s)};\n"
                    "    return r;\n}\n" % (pt, f, pt, pt))
        dtab = self.name("dfn")
        dnames = []
        for _ in range(self.r.randint(1, 3)):
            dn = self.name("df")
            dnames.append(dn)
            self.helper("static double %s(double a, float b)\n{\n    return clampd(%s);\n}\n" % (dn, self.exprd(["a", "(double)b"], 2)))
        self.helper("static double (*const %s[%d])(double, float) = {%s};\n" % (dtab, len(dnames), ", ".join(dnames)))
        lines = ["double x = (double)(s32)seed * 1e-4, y = (double)(seed & 0xFFFFu) / 7.0, z = %s;" % self.pick(["0.0", "1.5", "-2.25"]),
                 "float s = (float)(seed % 1000u) * 0.01f;",
                 "struct %s p = {(float)(seed & 255u), -1.5f, 0.25};" % pt,
                 "u32 h = seed;",
                 "for (u32 i = 0; i < %du; i++) {" % self.r.randint(1, 8)]
        for _ in range(self.r.randint(2, 6)):
            v = self.pick(vs)
            lines.append("    %s = clampd(%s);" % (v, self.exprd(vs, 2)))
            if self.chance(0.3):
                lines.append("    if (%s < %s) %s = clampd(%s * 0.5 + %s);" % (self.pick(vs), self.pick(vs), self.pick(vs), self.pick(vs), self.pick(vs)))
        if self.chance(0.5):
            lines += ["    { long double e = (long double)x * y + (long double)z / 3.0L;",
                      "      e = e > 1e12L || e < -1e12L ? e / 1e6L : e;",
                      "      z = clampd((double)(e - (long double)(s64)e) + (double)(s64)(e / 1e3L)); }"]
        lines += ["    y = clampd(y + %s[(i + (u32)(s32)x) %% %du](x, s) * 0.5);" % (dtab, len(dnames)),
                  "    s = (float)clampd(s * (float)x - (float)y * 0.5f);",
                  "    p = %s(p, x / (__builtin_fabs(y) + 1.0), s);" % f,
                  "    h = mix(h, fold_d(x) ^ fold_d(y) * 3u ^ fold_d(z));",
                  "    h = mix(h, (u32)(s32)(p.x * 8.0f) ^ fold_d(p.w));",
                  "    x += (double)(h & 255u);",
                  "}",
                  "h = mix(h, (u32)(s64)(x * 1000.0));",
                  "h = mix64(h, dbits(x) ^ dbits(y * (double)s));"]
        if self.chance(0.5):
            # unordered compares, infinities and zeros of either sign, never converted to integers
            lines += ["{ double zero = g_zero, nan = zero / zero, inf = 1.0 / zero, nz = -zero * x;",
                      "  double t = %s;" % self.pick(["nan", "inf", "-inf", "nz", "x"]),
                      "  h = mix(h, (u32)(t < x) | (u32)(t == t) << 1 | (u32)(t != y) << 2 | (u32)(t >= z) << 3"
                      " | (u32)(x > t) << 4 | (u32)__builtin_isunordered(t, y) << 5 | (u32)(t <= inf) << 6"
                      " | (u32)(nz == 0.0) << 7 | (u32)(-t > t) << 8);",
                      "  h = mix64(h, dbits(t * 2.0) ^ dbits(nz) ^ dbits(x / inf) ^ dbits(nan + y)); }"]
        lines += [
                  "h = mix(h, (u32)(x < y) + 2u * (u32)(y == z) + 4u * (u32)(x >= z));",
                  "h = mix(h, (u32)(s32)(y * 3.0));" if self.chance(0.5) else "h = mix(h, (u32)(s32)(s * 100.0f));",
                  "return h;"]
        return "NOINL u32 %s(u32 seed)\n{\n%s\n}\n" % (name, self.body(lines)), True

    def sec_memops(self, name):
        s, fields = self.struct_type()
        big = self.r.randint(16, 300)
        a = self.r.randint(1, big)
        off1 = self.r.randint(0, big - a)
        off2 = self.r.randint(0, big - a)
        m = self.r.randint(1, big)
        moff = self.r.randint(0, big - m)
        lines = ["u8 buf[%d], out[%d];" % (big, big),
                 "u32 words[%d];" % (big // 4 + 1),
                 "for (u32 i = 0; i < %du; i++) buf[i] = (u8)(seed * (i + 7u) >> 5);" % big,
                 "__builtin_memset(out, %d, sizeof out);" % self.r.randint(0, 255),
                 "__builtin_memcpy(out + %d, buf + %d, %d);" % (off1, off2, a),
                 "__builtin_memset(out + %d, (int)(seed & 255u), %d);" % (moff, m),
                 "__builtin_memset(words, 0, sizeof words);",
                 "__builtin_memcpy(words, out, %d);" % self.r.randint(0, big),
                 "struct %s st[3];" % s,
                 "__builtin_memset(st, 0, sizeof st);"]
        lines += self.struct_fill("st[0]", fields, "seed")
        lines += ["st[1] = st[0];", "st[2] = st[1];"]
        lines += self.struct_change("st[2]", fields, "seed")
        lines += ["u32 h = 0;",
                  "for (u32 i = 0; i < %du; i++) h = h * 31u + out[i];" % big,
                  "for (u32 i = 0; i < %du; i++) h = mix(h, words[i]);" % (big // 4 + 1)]
        lines += self.struct_fold("st[1]", fields, "h") + self.struct_fold("st[2]", fields, "h")
        if self.chance(0.5):
            n = self.r.randint(1, big - 1)
            lines += ["__builtin_memmove(out + 1, out, %d);" % n,
                      "for (u32 i = 0; i < %du; i++) h = h * 7u + out[i];" % big]
        if self.chance(0.5):
            lines += ["h += (u32)(__builtin_memcmp(out, buf, %d) < 0);" % self.r.randint(1, big)]
        if self.chance(0.5):
            lines += ["char str[%d];" % (big + 1),
                      "for (u32 i = 0; i < %du; i++) str[i] = (char)('a' + (buf[i] %% 26u));" % big,
                      "str[%d] = 0;" % self.r.randint(0, big),
                      "h = mix(h, (u32)__builtin_strlen(str));"]
        lines.append("return h;")
        return "NOINL u32 %s(u32 seed)\n{\n%s\n}\n" % (name, self.body(lines))

    def sec_bits(self, name):
        lines = ["u32 x = seed, h = 0;",
                 "u64 w = (u64)seed << 17 ^ 0x%XULL;" % self.r.getrandbits(64),
                 "for (u32 i = 0; i < %du; i++) {" % self.r.randint(1, 12),
                 "    u32 pc = x - ((x >> 1) & 0x55555555u);",
                 "    pc = (pc & 0x33333333u) + ((pc >> 2) & 0x33333333u);",
                 "    pc = (((pc + (pc >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;",
                 "    u32 rev = x;",
                 "    rev = ((rev >> 1) & 0x55555555u) | ((rev & 0x55555555u) << 1);",
                 "    rev = ((rev >> 2) & 0x33333333u) | ((rev & 0x33333333u) << 2);",
                 "    rev = ((rev >> 4) & 0x0F0F0F0Fu) | ((rev & 0x0F0F0F0Fu) << 4);",
                 "    rev = __builtin_bswap32(rev);",
                 "    u32 low = x & (0u - x), next = x ? (x | (x - 1u)) + 1u : 0u;",
                 "    u32 par = x ^ (x >> 16); par ^= par >> 8; par ^= par >> 4; par = (0x6996u >> (par & 15u)) & 1u;",
                 "    u32 lg = 31u - (u32)__builtin_clz(x | 1u);",
                 "    u64 r64 = (w << (x & 63u)) | (w >> ((64u - (x & 63u)) & 63u));",
                 "    h = mix(h, pc + (rev << 1) + low + next + par + lg * 7u);",
                 "    h = mix64(h, r64 ^ (w >> (pc & 63u)) ^ (u64)((s64)w >> (lg & 63u)));",
                 "    x = %s;" % self.expr32(["x", "h", "pc", "rev"], 2),
                 "    w = w * 6364136223846793005ULL + x;",
                 "}",
                 "return h;"]
        return "NOINL u32 %s(u32 seed)\n{\n%s\n}\n" % (name, self.body(lines))

    def sec_callbacks(self, name):
        kind = self.pick(["sort", "objects", "apply"])
        if kind == "sort":
            srt = self.name("sort")
            self.helper("typedef int (*cmpf)(const void *, const void *);\n" if not any("cmpf)" in d for d in self.decls) else "")
            self.helper("NOINL void %s(void *base, u32 n, u32 size, cmpf cmp)\n{\n"
                        "    u8 *b = base;\n"
                        "    for (u32 i = 1; i < n; i++)\n"
                        "        for (u32 j = i; j > 0 && cmp(b + (j - 1) * size, b + j * size) > 0; j--)\n"
                        "            for (u32 k = 0; k < size; k++) {\n"
                        "                u8 t = b[(j - 1) * size + k];\n"
                        "                b[(j - 1) * size + k] = b[j * size + k];\n"
                        "                b[j * size + k] = t;\n"
                        "            }\n}\n" % srt)
            cmps = []
            for _ in range(self.r.randint(1, 3)):
                c = self.name("cmp")
                cmps.append(c)
                key = self.pick(["x", "x >> 4", "x & 0xFFu", "x ^ 0xA5A5u", "x %% 100u".replace("%%", "%")])
                sign = self.pick(["(s32)", ""])
                self.helper("static int %s(const void *a, const void *b)\n{\n"
                            "    u32 x = *(const u32 *)a; u32 ka = %s%s;\n"
                            "    x = *(const u32 *)b; u32 kb = %s%s;\n"
                            "    return %s;\n}\n" % (c, sign, key, sign, key,
                                                     "(s32)ka < (s32)kb ? -1 : (s32)ka > (s32)kb" if sign else "ka < kb ? -1 : ka > kb"))
            n = self.r.randint(2, 24)
            lines = ["static const cmpf cmps[%d] = {%s};" % (len(cmps), ", ".join(cmps)),
                     "u32 v[%d];" % n,
                     "u32 x = seed;",
                     "for (u32 i = 0; i < %du; i++) { x = x * 69069u + 1u; v[i] = x >> (i & 7u); }" % n,
                     "u32 h = 0;",
                     "for (u32 r = 0; r < %du; r++) {" % len(cmps),
                     "    %s(v, %du, sizeof v[0], cmps[r]);" % (srt, n),
                     "    for (u32 i = 0; i < %du; i++) h = mix(h, v[i]);" % n,
                     "}",
                     "return h;"]
        elif kind == "objects":
            o = self.name("obj")
            ops = self.name("ops")
            self.helper("struct %s;\nstruct %s { u32 (*step)(struct %s *, u32); u32 (*get)(const struct %s *); };\n"
                        "struct %s { const struct %s *ops; u32 a, b; u16 tag; };\n" % (o, ops, o, o, o, ops))
            impls = []
            for _ in range(self.r.randint(1, 4)):
                st = self.name("step")
                gt = self.name("get")
                self.helper("static u32 %s(struct %s *p, u32 v)\n{\n    p->a = %s;\n    p->b ^= %s;\n    p->tag++;\n    return p->a;\n}\n"
                            % (st, o, self.expr32(["p->a", "p->b", "v"], 2), self.expr32(["p->a", "v"], 2)))
                self.helper("static u32 %s(const struct %s *p) { return %s; }\n" % (gt, o, self.expr32(["p->a", "p->b", "(u32)p->tag"], 2)))
                impls.append("{%s, %s}" % (st, gt))
            n = self.r.randint(1, 6)
            lines = ["static const struct %s vt[%d] = {%s};" % (ops, len(impls), ", ".join(impls)),
                     "struct %s objs[%d];" % (o, n),
                     "for (u32 i = 0; i < %du; i++) { objs[i].ops = &vt[(seed + i) %% %du]; objs[i].a = seed + i; objs[i].b = i; objs[i].tag = 0; }" % (n, len(impls)),
                     "u32 h = seed;",
                     "for (u32 r = 0; r < %du; r++)" % self.r.randint(1, 10),
                     "    for (u32 i = 0; i < %du; i++) {" % n,
                     "        struct %s *p = &objs[(i + r) %% %du];" % (o, n),
                     "        h = mix(h, p->ops->step(p, h));",
                     "        h ^= p->ops->get(p);",
                     "        if (h & 1u) p->ops = &vt[h %% %du];" % len(impls),
                     "    }",
                     "return h;"]
        else:
            ap = self.name("apply")
            self.helper("NOINL u32 %s(u32 (*f)(u32, u32), u32 *v, u32 n, u32 k)\n{\n"
                        "    u32 h = k;\n    for (u32 i = 0; i < n; i++) { v[i] = f(v[i], k + i); h = h * 3u + v[i]; }\n    return h;\n}\n" % ap)
            cnt = self.r.randint(1, 5)
            t = self.handler_table(cnt, 2)
            n = self.r.randint(1, 16)
            lines = ["u32 v[%d];" % n,
                     "for (u32 i = 0; i < %du; i++) v[i] = seed ^ (i * 0x9E3779B9u);" % n,
                     "u32 h = 0;",
                     "for (u32 r = 0; r < %du; r++)" % self.r.randint(1, 6),
                     "    h += %s(%s[(h + r) %% %du], v, %du, h);" % (ap, t, cnt, n),
                     "return h;"]
        return "NOINL u32 %s(u32 seed)\n{\n%s\n}\n" % (name, self.body(lines))

    def convention(self):
        return self.pick(["", "", "__attribute__((regparm(1))) ", "__attribute__((regparm(2))) ",
                          "__attribute__((regparm(3))) ", "__attribute__((stdcall)) ", "__attribute__((fastcall)) ",
                          "__attribute__((cdecl)) "])

    def sec_manyargs(self, name):
        f = self.name("many")
        g = self.name("tail")
        cf = self.convention()
        cg = self.convention()
        types = [self.pick(["u32", "u8", "s16", "u64", "u16", "s8", "u32"]) for _ in range(self.r.randint(3, 9))]
        params = ", ".join("%s p%d" % (t, i) for i, t in enumerate(types))
        fold = " + ".join("(u32)p%d * %du" % (i, 2 * i + 1) if t != "u64" else "(u32)(p%d ^ (p%d >> 32))" % (i, i)
                          for i, t in enumerate(types))
        self.helper("NOINL %su32 %s(%s)\n{\n    if (g_never) die(%s);\n    return %s;\n}\n" % (cf, f, params, "p0" if types[0] != "u64" else "1u", fold))
        # a sibling call: the same arguments shuffled (same types)
        perm = list(range(len(types)))
        self.r.shuffle(perm)
        perm = [j if types[j] == types[i] else i for i, j in enumerate(perm)]
        self.helper("NOINL %su32 %s(%s)\n{\n    if (p0 & 1u) return %s(%s);\n    return %s(%s) ^ 1u;\n}\n"
                    % (cg, g, params, f, ", ".join("p%d" % j for j in perm), f,
                       ", ".join("(%s)(p%d + 1u)" % (t, i) for i, t in enumerate(types))))
        args = ", ".join("(%s)%s" % (t, self.expr32(["seed", "h"], 1)) for t in types)
        lines = ["static u32 (%s*volatile fp)(%s) = %s;" % (cg, ", ".join(types), g),
                 "u32 h = seed;",
                 "for (u32 i = 0; i < %du; i++) {" % self.r.randint(1, 4),
                 "    h = mix(h, %s(%s));" % (g, args),
                 "    h = mix(h, fp(%s));" % args,
                 "    h = mix(h, %s(%s));" % (f, args),
                 "}",
                 "return h;"]
        return "NOINL u32 %s(u32 seed)\n{\n%s\n}\n" % (name, self.body(lines))

    def nexpr(self, leaves, depth=2):
        """An int expression of narrow values whose magnitude stays below
        2^20 (no signed overflow): leaves are u8, s8, u16 or s16 values."""
        if depth <= 0 or self.chance(0.25):
            if self.chance(0.8):
                return self.pick(leaves)
            return str(self.r.randint(-128, 255))
        a = self.nexpr(leaves, depth - 1)
        b = self.nexpr(leaves, depth - 1)
        k = self.r.randint(0, 10)
        if k <= 1:
            return "(%s %s %s)" % (a, "+-"[k], b)
        if k <= 4:
            return "(%s %s %s)" % (a, "&|^"[k - 2], b)
        if k == 5:
            return "(int)(((u32)%s * (u32)%s) & 0xFFFFu)" % (a, b)
        if k == 6:
            return "(%s >> %d)" % (a, self.r.randint(0, 7))
        if k == 7:
            return "(int)(((u32)%s << %d) & 0x3FFFFu)" % (a, self.r.randint(0, 7))
        if k == 8:
            return "(%s / %d)" % (a, self.pick([2, 3, 7, 10, -4, 255, 256, -9]))
        if k == 9:
            return "(%s < %s ? %s : %s)" % (a, b, b, a)
        return "(%s %% %d)" % (a, self.pick([2, 3, 10, 16, 100, -7]))

    def sec_narrow(self, name):
        k = self.r.randint(2, 24)
        types = [("a", "u16"), ("b", "s16"), ("c", "u8"), ("d", "s8")]
        lines = ["u16 a[%d]; s16 b[%d]; u8 c[%d]; s8 d[%d];" % (k, k, k, k),
                 "for (u32 i = 0; i < %du; i++) {" % k,
                 "    a[i] = (u16)(seed >> (i & 15u)); b[i] = (s16)(seed * (i + 1u));",
                 "    c[i] = (u8)(seed + i * 7u); d[i] = (s8)(seed ^ i);",
                 "}",
                 "u32 h = seed;",
                 "for (u32 r = 0; r < %du; r++) {" % self.r.randint(1, 6),
                 "    for (u32 i = 0; i < %du; i++) {" % k,
                 "        u32 j = (i + r + 1u) %% %du;" % k]
        leaves = ["a[i]", "b[i]", "c[i]", "d[i]", "a[j]", "b[j]", "c[j]", "d[j]"]
        for _ in range(self.r.randint(2, 6)):
            v, t = self.pick(types)
            idx = self.pick(["i", "j"])
            if self.chance(0.2):
                lines.append("        if (%s %s %s) %s[%s] = (%s)%s;" % (self.pick(leaves), self.pick(["<", ">", "==", "!="]),
                             self.pick(leaves), v, idx, t, self.nexpr(leaves, 2)))
            else:
                lines.append("        %s[%s] = (%s)%s;" % (v, idx, t, self.nexpr(leaves, 2)))
        lines += ["        h = mix(h, (u32)a[i] ^ (u32)b[i] << 8 ^ (u32)c[i] << 3 ^ (u32)d[i]);",
                  "    }",
                  "}",
                  "return h;"]
        return "NOINL u32 %s(u32 seed)\n{\n%s\n}\n" % (name, self.body(lines))

    # ---- the program --------------------------------------------------------

    KINDS = ["states", "narrow", "arith", "handlers", "recurse", "varargs", "vla", "structs", "switch", "threaded", "duff",
             "float", "memops", "bits", "callbacks", "manyargs"]

    def program(self):
        kinds = list(self.kinds)
        self.r.shuffle(kinds)
        chosen = kinds[:min(self.nsections, len(kinds))]
        while len(chosen) < self.nsections:
            chosen.append(self.pick(self.kinds))
        sections = []
        for i, k in enumerate(chosen):
            name = "sec%d_%s" % (i, k)
            res = getattr(self, "sec_" + k)(name)
            fp = False
            if isinstance(res, tuple):
                res, fp = res
            if fp:
                self.fp_sections.append(i)
            sections.append((name, res))
        seeds = [self.r.getrandbits(32) for _ in sections]
        out = ["/* gen_c.py seed %d; fp: %s */" % (self.seed, " ".join(str(i) for i in self.fp_sections)),
               HEADER]
        out += [d for d in self.decls if d]
        out += [text for _, text in sections]
        main = ["int main(int argc, char **argv)", "{", "    (void)argc;", "    (void)argv;",
                "    u32 total = 0;"]
        for (name, _), s in zip(sections, seeds):
            main.append("    { u32 v = %s(0x%08Xu); fuzz_after_value(v); total = mix(total, v); }" % (name, s))
        main += ["    fuzz_main_end(total);", "    return 0;", "}"]
        out.append("\n".join(main) + "\n")
        return "\n".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("seed", type=int)
    ap.add_argument("--sections", type=int, default=10, help="how many sections (at most 28)")
    ap.add_argument("--kinds", default="", help="the kinds of section to draw from, separated by commas: "
                    + ",".join(Gen.KINDS))
    ap.add_argument("--no-div64", action="store_true",
                    help="no 64-bit division (a call of a helper, which gcc -mrtd makes in its own convention)")
    a = ap.parse_args()
    kinds = [k for k in a.kinds.split(",") if k]
    bad = [k for k in kinds if k not in Gen.KINDS]
    if bad or not 1 <= a.sections <= 28:
        ap.error("no kind %s" % ",".join(bad) if bad else "--sections takes 1 to 28")
    print(Gen(a.seed, a.sections, kinds, a.no_div64).program(), end="")


if __name__ == "__main__":
    main()
