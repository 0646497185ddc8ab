/* Loop-heavy guest: a compressor's round trip, two hashes and a sort over a
 * buffer of text-like bytes. */
#include "bench.h"

#define N 32768

/* A pass of only literals writes one byte per input byte plus a flag byte per eight, N + N / 8;
   the extra 64 is slack. */
static u8 text[N], packed[N + N / 8 + 64], unpacked[N];
static u32 keys[2048];
/* The last position seen for each 12-bit hash of three bytes; 0xFFFFFFFF means none yet. */
static u32 hash_head[4096];
static u32 results[BENCH_WORDS];
static u32 seed;

static u32 rnd(void)
{
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
}

static void make_text(void)
{
    static const char words[] = "the quick brown fox jumps over lazy dogs and cats while compressors run ";
    u32 i = 0;
    while (i < N) {
        /* start stays below sizeof words - 8 and len is at most 8, so the copy ends before the
           terminating NUL. */
        u32 start = rnd() % (sizeof words - 8), len = 3 + rnd() % 6;
        for (u32 k = 0; k < len && i < N; k++)
            text[i++] = (u8)words[start + k];
        if (i < N)
            text[i++] = (u8)(rnd() & 1 ? ' ' : 'a' + rnd() % 26);
    }
}

static u32 crc32(const u8 *p, u32 n)
{
    u32 c = 0xFFFFFFFFu;
    for (u32 i = 0; i < n; i++) {
        c ^= p[i];
        /* Bitwise reflected CRC-32; 0u - (c & 1) is all ones when the low bit is set, so the
           polynomial is xored only then. */
        for (int b = 0; b < 8; b++)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

static u32 fnv1a(const u8 *p, u32 n)
{
    u32 h = 2166136261u;
    for (u32 i = 0; i < n; i++)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

/* Greedy LZ77: a flag byte per eight items; a match is two bytes
 * (12-bit distance, 4-bit length - 3). */
static u32 compress(const u8 *in, u32 n, u8 *out)
{
    u32 o = 0, i = 0;
    for (u32 k = 0; k < 4096; k++)
        hash_head[k] = 0xFFFFFFFFu;
    while (i < n) {
        /* The flag byte is reserved here and written after up to eight items; bit k set means item
           k is a match. */
        u32 flag_at = o++, flags = 0;
        for (u32 item = 0; item < 8 && i < n; item++) {
            u32 best = 0, dist = 0;
            if (i + 3 <= n) {
                /* The shift keeps the top 12 bits, an index 0..4095 into `hash_head`. */
                u32 h = ((u32)in[i] * 506832829u ^ (u32)in[i + 1] * 2654435761u ^ in[i + 2]) >> 20;
                u32 cand = hash_head[h];
                /* Only positions where an item starts are recorded; positions inside a match are
                   skipped. */
                hash_head[h] = i;
                /* A distance below 4096 fits the 12-bit field. */
                if (cand != 0xFFFFFFFFu && i - cand < 4096) {
                    u32 len = 0;
                    /* The length is capped at 18, since 18 - 3 is the largest 4-bit value; cand +
                       len may run past i, which the byte-by-byte copy in `decompress` reproduces. */
                    while (len < 18 && i + len < n && in[cand + len] == in[i + len])
                        len++;
                    if (len >= 3) {
                        best = len;
                        dist = i - cand;
                    }
                }
            }
            if (best) {
                flags |= 1u << item;
                out[o++] = (u8)(dist & 0xFF);
                /* For dist 0x123 and length 5 the two bytes are 0x23 and 0x12: the high four
                   distance bits, then 5 - 3. */
                out[o++] = (u8)(((dist >> 8) << 4) | (best - 3));
                i += best;
            } else {
                out[o++] = in[i++];
            }
        }
        out[flag_at] = (u8)flags;
    }
    return o;
}

static u32 decompress(const u8 *in, u32 n, u8 *out)
{
    u32 i = 0, o = 0;
    while (i < n) {
        u32 flags = in[i++];
        for (u32 item = 0; item < 8 && i < n; item++) {
            if (flags & (1u << item)) {
                u32 dist = in[i] | (u32)(in[i + 1] >> 4) << 8, len = (in[i + 1] & 15u) + 3;
                i += 2;
                /* Copying forward one byte at a time lets a match with dist below len repeat bytes
                   it has just written. */
                for (u32 k = 0; k < len; k++, o++)
                    out[o] = out[o - dist];
            } else {
                out[o++] = in[i++];
            }
        }
    }
    return o;
}

static void shell_sort(u32 *a, u32 n)
{
    /* The gaps end in 1, so the last pass is a plain insertion sort that leaves the array fully
       ordered. */
    static const u32 gaps[] = {701, 301, 132, 57, 23, 10, 4, 1};
    for (u32 g = 0; g < sizeof gaps / sizeof gaps[0]; g++) {
        u32 gap = gaps[g];
        for (u32 i = gap; i < n; i++) {
            u32 v = a[i], j = i;
            while (j >= gap && a[j - gap] > v) {
                a[j] = a[j - gap];
                j -= gap;
            }
            a[j] = v;
        }
    }
}

u32 *run(void)
{
    u32 reps = BENCH_REPS;
    for (u32 k = 0; k < BENCH_WORDS; k++)
        results[k] = 0;
    seed = 1;
    for (u32 r = 0; r < reps; r++) {
        make_text();
        u32 packed_len = compress(text, N, packed);
        u32 back = decompress(packed, packed_len, unpacked);
        /* same stays 1 only if the lengths agree and every byte matches. */
        u32 same = back == N;
        for (u32 i = 0; i < N && same; i++)
            same = text[i] == unpacked[i];
        for (u32 i = 0; i < 2048; i++)
            keys[i] = rnd();
        shell_sort(keys, 2048);
        u32 sorted = 1;
        for (u32 i = 1; i < 2048; i++)
            sorted &= keys[i - 1] <= keys[i];
        results[0] += packed_len;
        results[1] += same;
        results[2] ^= crc32(text, N);
        results[3] ^= fnv1a(unpacked, N);
        results[4] += sorted;
        results[5] ^= keys[1024];
        results[6] += back;
    }
    results[7] = reps;
    return results;
}
