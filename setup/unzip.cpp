/* unzip.cpp: extracts the stored and deflate entries of a zip file that a
 * filter accepts, flattened into one folder, with an inflater of its own.
 * Sizes and offsets come from the central directory; CRCs are not checked
 * (the caller checks what it needs).  Every size read from the file is
 * checked against the file before anything is allocated or read. */
#include "setup.h"

#include <stdlib.h>
#include <string.h>

/* ---- inflate ---- */

enum { MAXBITS = 15, MAXLCODES = 286, MAXDCODES = 30, FIXLCODES = 288, FAST = 10 };

/* A canonical code: the number of codes of each length, the symbols in code
 * order, and a table indexed by the next FAST input bits whose entries hold
 * symbol << 4 | length for codes of up to FAST bits (0: look further). */
struct huffman {
    u16 count[MAXBITS + 1];
    u16 symbol[FIXLCODES];
    u16 fast[1 << FAST];
};

struct inflate_state {
    const u8 *in;
    u64 in_size, in_pos;
    u64 bitbuf;
    u32 bitcnt;
    int eof;
    u8 *out;
    u64 out_pos, out_cap;
};

static const u16 order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
static const u16 lbase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static const u8 lext[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const u16 dbase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                              33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                              1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const u8 dext[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

static huffman lc, dc; /* the fixed codes */
static int done;

/* Fills the bit buffer to at least 56 bits while input lasts. */
static inline void refill(inflate_state *s)
{
    if (s->in_size - s->in_pos >= 8) {
        u64 w;
        memcpy(&w, s->in + s->in_pos, 8);
        s->bitbuf |= w << s->bitcnt;
        s->in_pos += (63 - s->bitcnt) >> 3;
        s->bitcnt |= 56;
        return;
    }
    while (s->bitcnt <= 56 && s->in_pos < s->in_size) {
        s->bitbuf |= (u64)s->in[s->in_pos++] << s->bitcnt;
        s->bitcnt += 8;
    }
}

/* Reads n (0..32) bits; sets eof and gives 0 when the input runs out. */
static inline u32 bits(inflate_state *s, u32 n)
{
    if (s->bitcnt < n) {
        refill(s);
        if (s->bitcnt < n) {
            s->eof = 1;
            return 0;
        }
    }
    u32 v = (u32)(s->bitbuf & ((1ull << n) - 1));
    s->bitbuf >>= n;
    s->bitcnt -= n;
    return v;
}

/* Builds a code from code lengths.  The result is 0 for a complete code,
 * negative for an over-subscribed one and positive (the codes left) for an
 * incomplete one. */
static int construct(huffman *h, const u16 *length, int n)
{
    memset(h->count, 0, sizeof h->count);
    for (int symbol = 0; symbol < n; symbol++)
        h->count[length[symbol]]++;
    if (h->count[0] == n) {
        memset(h->fast, 0, sizeof h->fast);
        return 0;
    }
    int left = 1;
    for (int len = 1; len <= MAXBITS; len++) {
        left <<= 1;
        left -= h->count[len];
        if (left < 0)
            return left;
    }
    u16 offs[MAXBITS + 1];
    offs[1] = 0;
    for (int len = 1; len < MAXBITS; len++)
        offs[len + 1] = (u16)(offs[len] + h->count[len]);
    for (int symbol = 0; symbol < n; symbol++)
        if (length[symbol] != 0)
            h->symbol[offs[length[symbol]]++] = (u16)symbol;

    /* the lookup table: walk the codes in canonical order */
    memset(h->fast, 0, sizeof h->fast);
    u32 code = 0;
    int index = 0;
    for (int len = 1; len <= FAST; len++) {
        for (int k = 0; k < h->count[len]; k++, code++, index++) {
            u32 rev = 0;
            for (int b = 0; b < len; b++)
                rev |= ((code >> b) & 1) << (len - 1 - b);
            u16 entry = (u16)(h->symbol[index] << 4 | len);
            for (u32 i = rev; i < (1u << FAST); i += 1u << len)
                h->fast[i] = entry;
        }
        code <<= 1;
    }
    return left;
}

/* Reads one code bit by bit; -1 when the input ends, -2 when no code
 * matches. */
static int decode_slow(inflate_state *s, const huffman *h)
{
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= MAXBITS; len++) {
        if (s->bitcnt == 0) {
            refill(s);
            if (s->bitcnt == 0) {
                s->eof = 1;
                return -1;
            }
        }
        code |= (int)(s->bitbuf & 1);
        s->bitbuf >>= 1;
        s->bitcnt--;
        int count = h->count[len];
        if (code - count < first)
            return h->symbol[index + (code - first)];
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    return -2;
}

/* Reads one code: the symbol, or negative on failure. */
static inline int decode(inflate_state *s, const huffman *h)
{
    if (s->bitcnt < MAXBITS)
        refill(s);
    u16 entry = h->fast[s->bitbuf & ((1u << FAST) - 1)];
    u32 len = entry & 15;
    if (len != 0) {
        if (len > s->bitcnt) {
            s->eof = 1;
            return -1;
        }
        s->bitbuf >>= len;
        s->bitcnt -= len;
        return entry >> 4;
    }
    return decode_slow(s, h);
}

/* Decodes the literal/length and distance codes of one block. */
static int codes(inflate_state *s, const huffman *lencode, const huffman *distcode)
{
    u8 *out = s->out;
    u64 pos = s->out_pos, cap = s->out_cap;
    for (;;) {
        int symbol = decode(s, lencode);
        if (symbol < 0)
            return 0;
        if (symbol < 256) {
            if (pos >= cap)
                return 0;
            out[pos++] = (u8)symbol;
            continue;
        }
        if (symbol == 256)
            break;
        symbol -= 257;
        if (symbol >= 29)
            return 0;
        u32 len = lbase[symbol] + bits(s, lext[symbol]);
        int dsym = decode(s, distcode);
        if (dsym < 0 || dsym >= 30)
            return 0;
        u32 dist = dbase[dsym] + bits(s, dext[dsym]);
        if (s->eof || dist > pos || len > cap - pos)
            return 0;
        u8 *to = out + pos;
        const u8 *from = to - dist;
        if (dist >= len) {
            memcpy(to, from, len);
        } else {
            for (u32 i = 0; i < len; i++)
                to[i] = from[i];
        }
        pos += len;
    }
    s->out_pos = pos;
    return 1;
}

static int stored(inflate_state *s)
{
    /* drop the bits of the current byte, give whole bytes back to the input */
    s->bitbuf >>= s->bitcnt & 7;
    s->bitcnt -= s->bitcnt & 7;
    s->in_pos -= s->bitcnt >> 3;
    s->bitbuf = 0;
    s->bitcnt = 0;
    if (s->in_size - s->in_pos < 4)
        return 0;
    u32 len = s->in[s->in_pos] | (u32)s->in[s->in_pos + 1] << 8;
    s->in_pos += 4; /* NLEN is not compared */
    if (len > s->in_size - s->in_pos || len > s->out_cap - s->out_pos)
        return 0;
    memcpy(s->out + s->out_pos, s->in + s->in_pos, len);
    s->in_pos += len;
    s->out_pos += len;
    return 1;
}

static int fixed(inflate_state *s)
{
    if (!done) {
        u16 lengths[FIXLCODES];
        int symbol = 0;
        for (; symbol < 144; symbol++)
            lengths[symbol] = 8;
        for (; symbol < 256; symbol++)
            lengths[symbol] = 9;
        for (; symbol < 280; symbol++)
            lengths[symbol] = 7;
        for (; symbol < FIXLCODES; symbol++)
            lengths[symbol] = 8;
        construct(&lc, lengths, FIXLCODES);
        for (symbol = 0; symbol < MAXDCODES; symbol++)
            lengths[symbol] = 5;
        construct(&dc, lengths, MAXDCODES);
        done = 1;
    }
    return codes(s, &lc, &dc);
}

static int dynamic(inflate_state *s)
{
    u16 lengths[MAXLCODES + MAXDCODES];
    huffman lencode, distcode;
    int nlen = (int)bits(s, 5) + 257;
    int ndist = (int)bits(s, 5) + 1;
    int ncode = (int)bits(s, 4) + 4;
    if (s->eof || nlen > MAXLCODES || ndist > MAXDCODES)
        return 0;
    int index = 0;
    for (; index < ncode; index++)
        lengths[order[index]] = (u16)bits(s, 3);
    for (; index < 19; index++)
        lengths[order[index]] = 0;
    if (s->eof || construct(&lencode, lengths, 19) != 0)
        return 0;

    index = 0;
    while (index < nlen + ndist) {
        int symbol = decode(s, &lencode);
        if (symbol < 0)
            return 0;
        if (symbol < 16) {
            lengths[index++] = (u16)symbol;
            continue;
        }
        u16 len = 0;
        if (symbol == 16) {
            if (index == 0)
                return 0;
            len = lengths[index - 1];
            symbol = 3 + (int)bits(s, 2);
        } else if (symbol == 17) {
            symbol = 3 + (int)bits(s, 3);
        } else {
            symbol = 11 + (int)bits(s, 7);
        }
        if (s->eof || index + symbol > nlen + ndist)
            return 0;
        while (symbol--)
            lengths[index++] = len;
    }
    if (lengths[256] == 0)
        return 0; /* no end-of-block code: the block could never end */

    int err = construct(&lencode, lengths, nlen);
    if (err < 0 || (err > 0 && nlen - lencode.count[0] != 1))
        return 0;
    err = construct(&distcode, lengths + nlen, ndist);
    if (err < 0 || (err > 0 && ndist - distcode.count[0] != 1))
        return 0;
    return codes(s, &lencode, &distcode);
}

int inflate_buf(const u8 *in, u64 in_size, u8 *out, u64 out_size)
{
    inflate_state s;
    memset(&s, 0, sizeof s);
    s.in = in;
    s.in_size = in_size;
    s.out = out;
    s.out_cap = out_size;
    int last;
    do {
        last = (int)bits(&s, 1);
        u32 type = bits(&s, 2);
        if (s.eof)
            return 0;
        int ok = type == 0 ? stored(&s) : type == 1 ? fixed(&s) : type == 2 ? dynamic(&s) : 0;
        if (!ok)
            return 0;
    } while (!last);
    return s.out_pos == out_size;
}

/* ---- the zip walk ---- */

static u32 get16(const u8 *p)
{
    return p[0] | (u32)p[1] << 8;
}

static u32 get32(const u8 *p)
{
    return p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

/* Reads count bytes at pos into a new buffer (at least one byte long). */
static u8 *read_block(void *f, u64 pos, u64 count)
{
    u8 *data = (u8 *)malloc(count ? (size_t)count : 1);
    if (data && count && !file_read_at(f, pos, data, (u32)count)) {
        free(data);
        return 0;
    }
    return data;
}

/* Unpacks one entry's bytes into a new buffer of its uncompressed size. */
static u8 *unpack_entry(void *f, u64 file_size, u64 data_pos, u32 method, u32 csize, u32 usize)
{
    if (data_pos > file_size || csize > file_size - data_pos || usize > ZIP_MAX_SIZE)
        return 0;
    if (method == 0) {
        if (csize != usize)
            return 0;
        return read_block(f, data_pos, csize);
    }
    if (method != 8 || (u64)usize > (u64)csize * ZIP_MAX_RATIO + 16)
        return 0;
    u8 *packed = read_block(f, data_pos, csize);
    if (!packed)
        return 0;
    u8 *data = (u8 *)malloc(usize ? usize : 1);
    int ok = data && inflate_buf(packed, csize, data, usize);
    free(packed);
    if (!ok) {
        free(data);
        return 0;
    }
    return data;
}

static int write_entry(const char *dest, const char *base, const u8 *data, u32 size)
{
    char target[SETUP_PATH];
    if (!path_format(target, "%s\\%s", dest, base))
        return 0;
    void *out = file_create(target);
    if (!out)
        return 0;
    int ok = size == 0 || file_write(out, data, size);
    file_close(out);
    return ok;
}

/* One accepted entry: where its central header lies, the bytes it spans in
 * the file (its local header, name, extra field and data), and whether
 * those overlap another accepted entry's. */
struct zip_item {
    u64 at;
    u64 start, end;
    int sound;
    int shared;
};

static int by_start(const void *a, const void *b)
{
    const zip_item *x = (const zip_item *)a, *y = (const zip_item *)b;
    return x->start < y->start ? -1 : x->start > y->start;
}

static int by_header(const void *a, const void *b)
{
    const zip_item *x = (const zip_item *)a, *y = (const zip_item *)b;
    return x->at < y->at ? -1 : x->at > y->at;
}

/* Marks every item whose bytes overlap another's: in order of start, an
 * item that starts before the furthest end so far overlaps the item that
 * holds that end. */
static void mark_shared(zip_item *items, u32 n)
{
    if (n < 2)
        return;
    qsort(items, n, sizeof *items, by_start);
    u64 far_end = 0;
    u32 holder = 0;
    for (u32 i = 0; i < n; i++) {
        if (!items[i].sound)
            continue;
        if (items[i].start < far_end) {
            items[i].shared = 1;
            items[holder].shared = 1;
        }
        if (items[i].end > far_end) {
            far_end = items[i].end;
            holder = i;
        }
    }
    qsort(items, n, sizeof *items, by_header);
}

/* The longest entry name that is taken; a longer one is refused whole. */
enum { ZIP_NAME_MAX = 259 };

/* 1 when the header's name cannot be taken as it stands. */
static int name_unusable(const u8 *h)
{
    u32 nlen = get16(h + 28);
    return nlen > ZIP_NAME_MAX || memchr(h + 46, 0, nlen) != 0;
}

/* The name of the central header at h and its base name (after the last
 * slash or backslash); 0 for a folder, an empty name, or a name that does
 * not fit or holds a NUL byte: such a name is never cut into another. */
static int header_name(const u8 *h, char *name, const char **base)
{
    u32 nlen = get16(h + 28);
    name[0] = 0;
    if (name_unusable(h))
        return 0;
    memcpy(name, h + 46, nlen);
    name[nlen] = 0;
    if (nlen == 0 || name[nlen - 1] == '/' || name[nlen - 1] == '\\')
        return 0;
    *base = name;
    for (const char *p = name; *p; p++)
        if (*p == '/' || *p == '\\')
            *base = p + 1;
    return 1;
}

/* The accepted entries of the central directory with their spans in the
 * file; none when there are none. */
static zip_item *accepted_items(void *f, const u8 *dir, u32 dir_size, u32 entries,
                                zip_filter_fn filter, void *context, int full_path, u32 tries,
                                u32 *count)
{
    zip_item *items = 0;
    u32 n = 0, capacity = 0, unusable = 0;
    u64 at = 0;
    for (u32 e = 0; e < entries && n < tries; e++) {
        if (dir_size - at < 46 || get32(dir + at) != 0x02014B50)
            break;
        const u8 *h = dir + at;
        u64 record = 46 + (u64)get16(h + 28) + get16(h + 30) + get16(h + 32);
        if (record > dir_size - at)
            break; /* the header's fields run past the directory */
        char name[ZIP_NAME_MAX + 1];
        const char *base = name;
        u64 here = at;
        at += record;
        if (name_unusable(h)) {
            unusable++;
            continue;
        }
        if (!header_name(h, name, &base) || !filter(full_path ? name : base, context))
            continue;
        if (!array_room((void **)&items, n, &capacity, sizeof *items))
            break;
        zip_item *it = &items[n++];
        u8 lh[30];
        u32 local = get32(h + 42);
        it->at = here;
        it->shared = 0;
        it->sound = file_read_at(f, local, lh, 30) && get32(lh) == 0x04034B50;
        it->start = local;
        it->end = it->sound ? (u64)local + 30 + get16(lh + 26) + get16(lh + 28) + get32(h + 20) : local;
    }
    if (unusable)
        setup_log("unzip: %u entries skipped whose names are longer than %d bytes or hold a NUL",
                  unusable, ZIP_NAME_MAX);
    *count = n;
    return items;
}

/* The body of the extraction.  Entries whose bytes overlap another's are
 * refused: a zip tool never shares data between entries, and a zip that
 * did would turn one small stream into any number of large files.  The
 * limits bound the bytes written (an entry that would pass them is
 * refused), the files written (the walk ends at that count) and the
 * accepted entries looked at. */
static int zip_walk(const char *zip_path, const char *dest, zip_filter_fn filter, void *context,
                    zip_progress_fn progress, int full_path, const zip_limits *limits)
{
    u64 max_total = limits ? limits->bytes : UINT64_MAX;
    u32 max_files = limits && limits->files ? limits->files : UINT32_MAX;
    u32 tries = limits && limits->tries ? limits->tries : UINT32_MAX;
    void *f = file_open_read(zip_path);
    if (!f) {
        setup_log("unzip: cannot open %s", zip_path);
        return -1;
    }
    u64 size = 0;
    if (!file_size_of(f, &size)) {
        file_close(f);
        return -1;
    }

    /* the end record: the last 22 bytes plus the longest comment */
    u64 tail_len = size < 65557 ? size : 65557;
    u8 *tail = read_block(f, size - tail_len, tail_len);
    if (!tail) {
        file_close(f);
        return -1;
    }
    const u8 *end = 0;
    if (tail_len >= 22) {
        for (u64 i = tail_len - 22 + 1; i-- > 0;) {
            if (tail[i] == 0x50 && tail[i + 1] == 0x4B && tail[i + 2] == 5 && tail[i + 3] == 6) {
                end = tail + i;
                break;
            }
        }
    }
    if (!end) {
        setup_log("unzip: %s is not a zip", zip_path);
        free(tail);
        file_close(f);
        return -1;
    }
    u32 entries = get16(end + 10), dir_size = get32(end + 12), dir_offset = get32(end + 16);
    free(tail);
    if ((u64)dir_offset + dir_size > size) {
        file_close(f);
        return -1;
    }
    u8 *dir = read_block(f, dir_offset, dir_size);
    if (!dir) {
        file_close(f);
        return -1;
    }

    u32 n = 0;
    zip_item *items =
        accepted_items(f, dir, dir_size, entries, filter, context, full_path, tries, &n);
    mark_shared(items, n);
    int count = 0;
    u64 written = 0;
    for (u32 i = 0; i < n && (u32)count < max_files; i++) {
        const u8 *h = dir + items[i].at;
        u32 method = get16(h + 10), csize = get32(h + 20), usize = get32(h + 24);
        char name[ZIP_NAME_MAX + 1];
        const char *base = name;
        header_name(h, name, &base);
        if (!items[i].sound) {
            setup_log("unzip: bad entry %s", name);
            continue;
        }
        if (items[i].shared) {
            setup_log("unzip: %s shares its bytes with another entry - skipped", name);
        } else if (!safe_name(base)) {
            setup_log("unzip: unsafe name %s skipped", name);
        } else if (usize > max_total - written) {
            setup_log("unzip: %s skipped - the files would pass %llu bytes", name,
                      (unsigned long long)max_total);
        } else {
            u64 data_pos = items[i].end - csize;
            u8 *data = unpack_entry(f, size, data_pos, method, csize, usize);
            if (data && write_entry(dest, base, data, usize)) {
                count++;
                written += usize;
            } else {
                setup_log("unzip: could not extract %s (method %u)", name, method);
            }
            free(data);
        }
        if (progress)
            progress(csize, context);
    }
    free(items);
    free(dir);
    file_close(f);
    return count;
}

int zip_extract_ex(const char *zip_path, const char *dest, zip_filter_fn filter, void *context,
                   zip_progress_fn progress, int full_path, const zip_limits *limits)
{
    return zip_walk(zip_path, dest, filter, context, progress, full_path, limits);
}

int zip_extract_path(const char *zip_path, const char *dest, zip_filter_fn filter, void *context,
                     zip_progress_fn progress)
{
    return zip_walk(zip_path, dest, filter, context, progress, 1, 0);
}
