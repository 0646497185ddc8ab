/* Unrolled-loop guest: routines that enter an eight-times unrolled loop in
 * its middle, chosen by the length's remainder: Duff's device (a switch
 * whose cases lie inside a do-while) for a rolling hash and a copy, and a
 * fill entered through a table of label addresses.  They run over many short
 * lengths, so the entry jump is taken often. */
#include "bench.h"

/* falling from one case into the next is what Duff's device is */
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"

static u32 results[BENCH_WORDS];

#define BUF 512
static u8 src[BUF + 64], dst[BUF + 64];
static u32 words[BUF];

/* h = h * 31 + byte over n > 0 bytes */
static NOINLINE u32 duff_hash(const u8 *p, u32 n, u32 h)
{
    u32 k = (n + 7) / 8;
    switch (n % 8) {
    case 0: do { h = h * 31 + *p++;
    case 7:      h = h * 31 + *p++;
    case 6:      h = h * 31 + *p++;
    case 5:      h = h * 31 + *p++;
    case 4:      h = h * 31 + *p++;
    case 3:      h = h * 31 + *p++;
    case 2:      h = h * 31 + *p++;
    case 1:      h = h * 31 + *p++;
            } while (--k > 0);
    }
    return h;
}

/* copies n > 0 bytes, each xored with a key that turns */
static NOINLINE void duff_copy(u8 *d, const u8 *s, u32 n, u32 key)
{
    u32 k = (n + 7) / 8;
    switch (n % 8) {
    case 0: do { *d++ = *s++ ^ (u8)key; key = key << 1 | key >> 31;
    case 7:      *d++ = *s++ ^ (u8)key; key = key << 1 | key >> 31;
    case 6:      *d++ = *s++ ^ (u8)key; key = key << 1 | key >> 31;
    case 5:      *d++ = *s++ ^ (u8)key; key = key << 1 | key >> 31;
    case 4:      *d++ = *s++ ^ (u8)key; key = key << 1 | key >> 31;
    case 3:      *d++ = *s++ ^ (u8)key; key = key << 1 | key >> 31;
    case 2:      *d++ = *s++ ^ (u8)key; key = key << 1 | key >> 31;
    case 1:      *d++ = *s++ ^ (u8)key; key = key << 1 | key >> 31;
            } while (--k > 0);
    }
}

/* fills n > 0 words with v, v + 3, ..., entered through a table of labels */
static NOINLINE void duff_fill(u32 *d, u32 v, u32 n)
{
    static const void *const entry[8] = {&&e0, &&e1, &&e2, &&e3, &&e4, &&e5, &&e6, &&e7};
    u32 k = (n + 7) >> 3;
    goto *entry[n & 7];
e0: do { *d++ = v; v += 3;
e7:      *d++ = v; v += 3;
e6:      *d++ = v; v += 3;
e5:      *d++ = v; v += 3;
e4:      *d++ = v; v += 3;
e3:      *d++ = v; v += 3;
e2:      *d++ = v; v += 3;
e1:      *d++ = v; v += 3;
    } while (--k);
}

u32 *run(void)
{
    u32 reps = BENCH_REPS;
    for (u32 k = 0; k < BENCH_WORDS; k++)
        results[k] = 0;
    u32 seed = 12345;
    for (u32 k = 0; k < sizeof src; k++) {
        seed = seed * 1103515245u + 12345u;
        src[k] = (u8)(seed >> 16);
    }
    for (u32 r = 0; r < reps; r++) {
        u32 h = r;
        for (u32 n = 1; n <= 61; n += 3) {
            u32 off = (n * 7 + r) & 255;
            h = duff_hash(src + off, n, h);
            duff_copy(dst + (off & 63), src + off, n + (r & 3), h);
            duff_fill(words + (off & 127), h, n);
        }
        results[0] += h;
        results[1] ^= duff_hash(dst, BUF, 0);
        results[2] += words[(r * 13) & (BUF - 1)];
    }
    for (u32 k = 0; k < BUF; k++)
        results[3] = results[3] * 31 + words[k];
    results[7] = reps;
    return results;
}
