/* Compiled frames for the frame-slot tests: leaf routines with more live
 * values than the guest has registers (the compiler keeps the rest in words
 * of the frame), an LZ77 item loop, volatile locals, a local array indexed by
 * a value, and locals whose address is handed to a callee.  run returns the
 * result table; built with gcc -O2, -Os and clang where it is installed. */
typedef unsigned int u32;
typedef unsigned char u8;

#define NOINLINE __attribute__((noinline))

static u32 results[16];
static u8 text[600];
static u8 packed[900];
static u32 hash_head[1024];

/* Ten running values in one loop: some live in words of the frame. */
static NOINLINE u32 many_live(const u8 *p, u32 n)
{
    u32 a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8, i2 = 9, j = 10;
    for (u32 i = 0; i < n; i++) {
        u32 x = p[i];
        a += x;
        b ^= a + x;
        c += b >> 3;
        d = d * 33 + c;
        e += d ^ x;
        f = (f << 1 | f >> 31) + e;
        g -= f;
        h += g * 5;
        i2 ^= h + i;
        j += i2 >> 1;
    }
    return a ^ b ^ c ^ d ^ e ^ f ^ g ^ h ^ i2 ^ j;
}

/* Greedy LZ77 items: a flag byte per eight, a match is two bytes. */
static NOINLINE u32 lz_items(const u8 *in, u32 n, u8 *out)
{
    u32 o = 0, i = 0;
    for (u32 k = 0; k < 1024; k++)
        hash_head[k] = 0xFFFFFFFFu;
    while (i < n) {
        u32 flag_at = o++, flags = 0;
        for (u32 item = 0; item < 8 && i < n; item++) {
            u32 best = 0, dist = 0;
            if (i + 3 <= n) {
                u32 hsh = ((u32)in[i] * 506832829u ^ (u32)in[i + 1] * 2654435761u ^ in[i + 2]) >> 22;
                u32 cand = hash_head[hsh];
                hash_head[hsh] = i;
                if (cand != 0xFFFFFFFFu && i - cand < 4096) {
                    u32 len = 0;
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

static NOINLINE u32 volatile_locals(u32 n)
{
    volatile u32 sum = 0, step = 3;
    for (u32 i = 0; i < n; i++) {
        sum += step * i;
        step ^= sum & 7;
    }
    return sum + step;
}

/* A local array indexed by a value not known when translating. */
static NOINLINE u32 indexed_local(u32 n)
{
    volatile u32 loc[8];
    for (u32 i = 0; i < 8; i++)
        loc[i] = n * (i + 1);
    loc[n & 7] += 100;
    return loc[n & 7] + loc[(n + 1) & 7];
}

static NOINLINE void put_three(u32 *p)
{
    p[0] += 3;
    p[1] ^= 0x55;
}

/* Locals whose address a callee writes through. */
static NOINLINE u32 address_taken(u32 n)
{
    u32 loc[2] = {n, n * 2};
    put_three(loc);
    return loc[0] * 7 + loc[1];
}

u32 *run(void)
{
    u32 seed = 12345;
    for (u32 i = 0; i < sizeof text; i++) {
        seed = seed * 1103515245u + 12345u;
        text[i] = (u8)("abcab cabbage "[(seed >> 16) % 14]);
    }
    results[0] = many_live(text, sizeof text);
    results[1] = lz_items(text, sizeof text, packed);
    u32 h = 2166136261u;
    for (u32 i = 0; i < results[1]; i++)
        h = (h ^ packed[i]) * 16777619u;
    results[2] = h;
    results[3] = volatile_locals(50);
    results[4] = indexed_local(5);
    results[5] = indexed_local(12);
    results[6] = address_taken(9);
    return results;
}
