/* xmidi_file.cpp: finds one sequence's events in an XMIDI image in guest
 * memory.  Chunk ids are four characters and sizes big-endian; a chunk's
 * data follows its 8-byte header and the next chunk starts after the data
 * rounded up to even.  Portable: the native fuzz tests build it too. */
#include "sequencer.h"

static int chunk_is(u32 a, const char *tag)
{
    char id[4];
    guest_read_block(id, a, 4);
    return memcmp(id, tag, 4) == 0;
}

static u32 read_be32(u32 a)
{
    u8 b[4];
    guest_read_block(b, a, 4);
    return (u32)b[0] << 24 | (u32)b[1] << 16 | (u32)b[2] << 8 | b[3];
}

/* Offset of the chunk after the one at off: header, data, pad to even. */
static u64 next_chunk(u32 a, u64 off)
{
    u32 size = read_be32((u32)(a + off + 4));
    return off + 8 + size + (size & 1u);
}

/* An image whose walk would need bytes past the program's memory is
 * refused without reading them. */
static int past_memory(u32 a)
{
    rt_log("music: XMIDI image %08x runs past the program's memory\n", a);
    return 0;
}

/* All offsets are 64-bit from the image start and every walk moves forward;
 * the FORM taken lies inside its region and its EVNT inside the FORM.  No
 * header or data is taken from beyond span bytes from a. */
int xmidi_find_events(u32 a, u32 n, xmidi_events *out, u64 span)
{
    u64 pos = 0;
    if (span < 12)
        return past_memory(a);
    if (chunk_is(a, "FORM") && chunk_is(a + 8, "XDIR"))
        pos = next_chunk(a, 0);
    if (pos + 12 > span)
        return past_memory(a);
    u64 start, end = pos + 8 + read_be32((u32)(a + pos + 4));
    start = chunk_is((u32)(a + pos), "CAT ") ? pos + 12 : pos;
    if (end < start || end - start < 12)
        return 0;

    u64 form = 0, form_end = 0;
    u32 count = 0;
    for (u64 cur = start;; cur = next_chunk(a, cur)) {
        if (cur > end || end - cur < 12)
            return 0;
        if (cur + 12 > span)
            return past_memory(a);
        u32 chunk = (u32)(a + cur);
        if (chunk_is(chunk, "FORM") && chunk_is(chunk + 8, "XMID")) {
            if (count == n) {
                form = cur;
                form_end = cur + 8 + read_be32(chunk + 4);
                break;
            }
            count++;
        }
    }
    if (form_end > end)
        return 0;

    u32 rbrn = 0, evnt = 0, evnt_len = 0;
    for (u64 sub = form + 12; sub + 8 <= form_end; sub = next_chunk(a, sub)) {
        if (sub + 8 > span)
            return past_memory(a);
        u32 chunk = (u32)(a + sub);
        if (chunk_is(chunk, "RBRN")) {
            rbrn = chunk + 8;
        } else if (chunk_is(chunk, "EVNT")) {
            u32 size = read_be32(chunk + 4);
            if (sub + 8 + size > form_end)
                return 0;
            if (sub + 8 + size > span)
                return past_memory(a);
            evnt = chunk + 8;
            evnt_len = size;
            break;
        }
    }
    if (!evnt)
        return 0;

    out->evnt_addr = evnt;
    out->evnt_len = evnt_len;
    out->rbrn_addr = rbrn;
    return 1;
}
