/* Compiled frames that hand their words around: variable-length arrays and
 * alloca blocks filled by callees and released inside a loop, a variadic
 * sum walking its caller's argument words, locals whose addresses a callee
 * keeps in a global for a later callee, a struct returned through memory,
 * a recursive sort of a local array, callbacks writing through pointers to
 * locals, spills across calls, and a switch over dense and sparse values.
 * run returns the result table; built with gcc at -O0, -O2, -O3 and -Os and
 * with clang where it is installed.  A routine that hands an address of its
 * frame at a height not known to a callee (the variable-length arrays and
 * alloca blocks, the callbacks' loop) is translated without summaries, and
 * since it calls through a pointer no function keeps words: KEPT_FRAMES
 * leaves those three out, so that the others keep theirs. */
typedef unsigned int u32;
typedef __builtin_va_list va_list;
#define va_start(v, l) __builtin_va_start(v, l)
#define va_arg(v, t) __builtin_va_arg(v, t)
#define va_end(v) __builtin_va_end(v)

#define NOINLINE __attribute__((noinline))

static u32 results[16];
static u32 *kept_word; /* an address of a caller's local, written by a later callee */
static volatile u32 opaque = 1;

static NOINLINE void fill(u32 *p, u32 n, u32 seed)
{
    for (u32 i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        p[i] = seed >> 8;
    }
}

static NOINLINE u32 sum_words(const u32 *p, u32 n)
{
    u32 s = 0;
    for (u32 i = 0; i < n; i++)
        s = (s << 3 | s >> 29) ^ p[i];
    return s;
}

#ifndef KEPT_FRAMES
/* A block of n words per round, released at the end of each round. */
static NOINLINE u32 vla_rounds(u32 rounds)
{
    u32 total = 0;
    for (u32 r = 1; r <= rounds; r++) {
        u32 n = r * 3 + (opaque & 1);
        u32 block[n];
        fill(block, n, r);
        block[n / 2] += total;
        total += sum_words(block, n);
    }
    return total;
}

static NOINLINE u32 alloca_rounds(u32 rounds)
{
    u32 total = 0;
    for (u32 r = 1; r <= rounds; r++) {
        u32 *a = (u32 *)__builtin_alloca((r + opaque) * 4);
        fill(a, r + 1, total);
        total ^= sum_words(a, r + 1) + r;
    }
    return total;
}
#endif

static NOINLINE u32 vsum(u32 n, ...)
{
    va_list ap;
    va_start(ap, n);
    u32 s = 0;
    for (u32 i = 0; i < n; i++)
        s = s * 31 + va_arg(ap, u32);
    va_end(ap);
    return s;
}

static NOINLINE u32 variadic(u32 x)
{
    u32 a = x * 3, b = x ^ 0x55, c = x + 7;
    return vsum(6, a, b, c, x, a + b, b * c) + vsum(1, a) + vsum(0);
}

static NOINLINE void keep(u32 *p) { kept_word = p; }

static NOINLINE void write_kept(u32 v) { *kept_word += v; }

/* A local whose address a callee keeps and a later callee writes through. */
static NOINLINE u32 kept_local(u32 x)
{
    u32 local = x;
    u32 other = x * 2;
    keep(&local);
    write_kept(5);
    other += local;
    write_kept(other);
    return local * 3 + other;
}

struct triple {
    u32 a, b, c;
};

static NOINLINE struct triple make_triple(u32 x)
{
    struct triple t = {x, x * x, x ^ 0xF0F0};
    return t;
}

static NOINLINE u32 triples(u32 n)
{
    u32 s = 0;
    for (u32 i = 0; i < n; i++) {
        struct triple t = make_triple(i + s + opaque);
        s += t.a + t.b * 3 + t.c;
    }
    return s;
}

static NOINLINE void quick_sort(u32 *v, int lo, int hi)
{
    while (lo < hi) {
        u32 pivot = v[(lo + hi) / 2];
        int i = lo, j = hi;
        while (i <= j) {
            while (v[i] < pivot)
                i++;
            while (v[j] > pivot)
                j--;
            if (i <= j) {
                u32 t = v[i];
                v[i] = v[j];
                v[j] = t;
                i++;
                j--;
            }
        }
        if (j - lo < hi - i) {
            quick_sort(v, lo, j);
            lo = i;
        } else {
            quick_sort(v, i, hi);
            hi = j;
        }
    }
}

static NOINLINE u32 sorted_local(u32 seed)
{
    u32 v[40];
    fill(v, 40, seed);
    quick_sort(v, 0, 39);
    u32 s = 0;
    for (int i = 0; i < 40; i++)
        s = s * 7 + (v[i] >> 20);
    return s ^ sum_words(v, 40);
}

#ifndef KEPT_FRAMES
typedef void (*step_fn)(u32 *, u32);

static NOINLINE void add_step(u32 *p, u32 v) { *p += v; }
static NOINLINE void mix_step(u32 *p, u32 v) { *p = (*p ^ v) * 9; }

/* Callbacks through a table, writing a local through its address, with
 * values spilled across the calls. */
static NOINLINE u32 callbacks(u32 n)
{
    static step_fn const steps[2] = {add_step, mix_step};
    u32 acc = 1, a = n, b = n * 5, c = n ^ 9, d = 3;
    for (u32 i = 0; i < n; i++) {
        steps[i & 1](&acc, a + i);
        a += b >> 2;
        b ^= c + acc;
        c += d * i;
        d = d * 5 + 1;
    }
    return acc ^ a ^ b ^ c ^ d;
}
#endif

static NOINLINE u32 classify(u32 v)
{
    switch (v) {
    case 0: return 11;
    case 1: return 13;
    case 2: return v * 7;
    case 3: return 17;
    case 4: return 19;
    case 5: return v + 100;
    case 6: return 23;
    case 7: return 29;
    case 100: return 31;
    case 1000: return 37;
    case 50000: return 41;
    case 0x80000000u: return 43;
    default: return v & 0xFF;
    }
}

static NOINLINE u32 classify_all(void)
{
    static const u32 probes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 100, 1000, 50000, 0x80000000u, 0xFFFFFFFFu, 99};
    u32 s = 0;
    for (u32 i = 0; i < sizeof probes / sizeof probes[0]; i++)
        s = s * 3 + classify(probes[i]);
    return s;
}

u32 *run(void)
{
#ifndef KEPT_FRAMES
    results[0] = vla_rounds(12);
    results[1] = alloca_rounds(10);
    results[6] = callbacks(30);
#endif
    results[2] = variadic(0x1234);
    results[3] = kept_local(21);
    results[4] = triples(20);
    results[5] = sorted_local(77);
    results[7] = classify_all();
    return results;
}
