/* explode.cpp: unpacks .SHR containers, whose one stream is compressed with
 * the DCL implode method, into memory. */
#include "setup.h"

#include <stdlib.h>
#include <string.h>

enum { MAXBITS = 13 };

/* The format's code lengths in compact form, one after the other: each byte
 * is a code length in its low four bits and a repeat count minus one in its
 * high four bits.  Distance codes (64), length codes (16), literal codes
 * (256). */
static const u8 DISTLEN[7 + 6 + 98] = {
    /* distances */
    2, 20, 53, 230, 247, 151, 248,
    /* lengths */
    2, 35, 36, 53, 38, 23,
    /* literals */
    11, 124, 8, 7, 28, 7, 188, 13, 76, 4, 10, 8, 12, 10, 12, 10, 8, 23, 8, 9, 7, 6, 7, 8, 7, 6, 55,
    8, 23, 24, 12, 11, 7, 9, 11, 12, 6, 7, 22, 5, 7, 24, 6, 11, 9, 6, 7, 22, 7, 11, 38, 7, 9, 8,
    25, 11, 8, 11, 9, 12, 8, 12, 5, 38, 5, 38, 5, 11, 7, 5, 6, 21, 6, 10, 53, 8, 7, 24, 10, 27, 44,
    253, 253, 253, 252, 252, 252, 13, 12, 45, 12, 45, 12, 61, 12, 45, 44, 173};

/* Base and extra bits of the 16 length symbols. */
static const u16 len_base[16] = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
static const u8 len_extra[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

enum { FAST = 8 };

/* A decoding table: the number of codes of each length, the symbols in code
 * order, and a table indexed by the next FAST input bits whose entries hold
 * symbol << 4 | length for codes of up to FAST bits (0: decode bit by bit). */
struct table {
    u16 count[MAXBITS + 1];
    u16 symbol[256];
    u16 fast[1 << FAST];
};

static table lit, len, dist;
static int ready;

struct state {
    const u8 *in;
    u64 in_size, in_pos;
    u32 bitbuf, bitcnt;
    int end;
};

static void build(table *t, const u8 *compact, int count)
{
    u8 length[256];
    int symbol = 0;
    for (int i = 0; i < count; i++) {
        int n = (compact[i] >> 4) + 1;
        while (n-- && symbol < 256)
            length[symbol++] = compact[i] & 15;
    }
    memset(t->count, 0, sizeof t->count);
    for (int s = 0; s < symbol; s++)
        t->count[length[s]]++;
    u16 offs[MAXBITS + 2];
    offs[1] = 0;
    for (int l = 1; l <= MAXBITS; l++)
        offs[l + 1] = (u16)(offs[l] + t->count[l]);
    for (int s = 0; s < symbol; s++)
        if (length[s] != 0)
            t->symbol[offs[length[s]]++] = (u16)s;

    /* the lookup table: a code's bits arrive first bit first, inverted */
    memset(t->fast, 0, sizeof t->fast);
    u32 code = 0;
    int index = 0;
    for (int l = 1; l <= FAST; l++) {
        for (int k = 0; k < t->count[l]; k++, code++, index++) {
            u32 in = 0;
            for (int b = 0; b < l; b++)
                in |= (((code >> (l - 1 - b)) & 1) ^ 1) << b;
            for (u32 i = in; i < (1u << FAST); i += 1u << l)
                t->fast[i] = (u16)(t->symbol[index] << 4 | l);
        }
        code <<= 1;
    }
}

/* Reads n bits (0..16), least significant first; sets end when the input
 * runs out. */
static inline u32 bits(state *s, u32 n)
{
    while (s->bitcnt < n) {
        if (s->in_pos >= s->in_size) {
            s->end = 1;
            return 0;
        }
        s->bitbuf |= (u32)s->in[s->in_pos++] << s->bitcnt;
        s->bitcnt += 8;
    }
    u32 v = s->bitbuf & ((1u << n) - 1);
    s->bitbuf >>= n;
    s->bitcnt -= n;
    return v;
}

/* Reads one code bit by bit, its bits stored inverted. */
static int decode_slow(state *s, const table *t)
{
    int code = 0, first = 0, index = 0;
    for (int l = 1; l <= MAXBITS; l++) {
        code |= (int)bits(s, 1) ^ 1;
        if (s->end)
            return 0;
        int count = t->count[l];
        if (code - count < first)
            return t->symbol[index + (code - first)];
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    s->end = 1;
    return 0;
}

/* Reads one code: through the lookup table when FAST bits are at hand. */
static inline int decode(state *s, const table *t)
{
    while (s->bitcnt < FAST && s->in_pos < s->in_size) {
        s->bitbuf |= (u32)s->in[s->in_pos++] << s->bitcnt;
        s->bitcnt += 8;
    }
    if (s->bitcnt >= FAST) {
        u16 entry = t->fast[s->bitbuf & ((1u << FAST) - 1)];
        if (entry) {
            u32 l = entry & 15;
            s->bitbuf >>= l;
            s->bitcnt -= l;
            return entry >> 4;
        }
    }
    return decode_slow(s, t);
}

u8 *explode(const u8 *stream, u64 length, u64 *out_length)
{
    if (!ready) {
        build(&dist, DISTLEN, 7);
        build(&len, DISTLEN + 7, 6);
        build(&lit, DISTLEN + 13, 98);
        ready = 1;
    }
    if (length < 2)
        return 0;
    u32 coded = stream[0], dict = stream[1];
    if (coded > 1 || dict < 4 || dict > 6)
        return 0;

    state s;
    memset(&s, 0, sizeof s);
    s.in = stream + 2;
    s.in_size = length - 2;

    /* the first estimate, held within the output cap */
    u64 cap = length > (EXPLODE_MAX_OUT - 65536) / 4 ? (u64)EXPLODE_MAX_OUT : 4 * length + 65536;
    u8 *out = (u8 *)malloc((size_t)cap);
    if (!out)
        return 0;
    u64 pos = 0;
    for (;;) {
        u32 is_copy = bits(&s, 1);
        if (s.end)
            break;
        if (!is_copy) {
            u32 byte = coded ? (u32)decode(&s, &lit) : bits(&s, 8);
            if (s.end)
                break;
            if (pos == cap) {
                if (cap >= EXPLODE_MAX_OUT)
                    break;
                u64 grown = 2 * cap > EXPLODE_MAX_OUT ? (u64)EXPLODE_MAX_OUT : 2 * cap;
                u8 *more = (u8 *)realloc(out, (size_t)grown);
                if (!more)
                    break;
                out = more;
                cap = grown;
            }
            out[pos++] = (u8)byte;
            continue;
        }
        int symbol = decode(&s, &len);
        u32 n = len_base[symbol] + bits(&s, len_extra[symbol]);
        if (s.end)
            break;
        if (n == 519) {
            *out_length = pos;
            return out;
        }
        u32 d = (u32)decode(&s, &dist);
        u32 low = n == 2 ? 2 : dict;
        u32 distance = (d << low) + bits(&s, low) + 1;
        if (s.end || distance > pos)
            break;
        if (n > cap - pos) {
            u64 grown = 2 * cap + n;
            if (grown > EXPLODE_MAX_OUT)
                grown = EXPLODE_MAX_OUT;
            if (n > grown - pos)
                break;
            u8 *more = (u8 *)realloc(out, (size_t)grown);
            if (!more)
                break;
            out = more;
            cap = grown;
        }
        u8 *to = out + pos;
        const u8 *from = to - distance;
        for (u32 i = 0; i < n; i++)
            to[i] = from[i];
        pos += n;
    }
    free(out);
    return 0;
}

u8 *shr_unpack(const u8 *data, u64 length, char *name, u64 name_capacity, u64 *out_length)
{
    if (length <= 225)
        return 0;
    if (name_capacity <= 1) {
        if (name_capacity == 1)
            name[0] = 0;
        return 0;
    }
    u64 limit = name_capacity - 1 < 136 ? name_capacity - 1 : 136;
    u64 i = 0;
    for (; i < limit && data[58 + i]; i++)
        name[i] = (char)data[58 + i];
    name[i] = 0;
    if (i == 0)
        return 0;
    u32 packed = data[194] | (u32)data[195] << 8 | (u32)data[196] << 16 | (u32)data[197] << 24;
    if (length - 226 < packed)
        return 0;
    return explode(data + 226, packed, out_length);
}
