/* sound_file.cpp: the sound-file images a voice can be loaded from, RIFF
 * WAVE and Creative Voice File, read from guest memory through the bounded
 * helpers.  Portable: the native fuzz tests build it too. */
#include "samples.h"

u64 snd_step_of(s32 rate_hz)
{
    if (rate_hz <= 0)
        return SND_STEP_DEFAULT;
    return (u64)((double)rate_hz / (double)SND_OUTPUT_HZ * 4294967296.0);
}

static int tag_is(u32 a, const char *tag)
{
    char id[4];
    guest_read_block(id, a, 4);
    return memcmp(id, tag, 4) == 0;
}

/* A file whose walk would need bytes past the program's memory is refused:
 * nothing beyond that memory is read, so a forged size can neither walk
 * gigabytes nor commit guest pages on the way. */
static int past_memory(u32 a)
{
    rt_log("sound: sound file at %08x runs past the program's memory\n", a);
    return 0;
}

/* RIFF WAVE.  Offsets from the image start are 64-bit and every chunk moves
 * the walk forward; the walk goes on while a chunk starts within the RIFF
 * size, and the data length is the "data" chunk's own size. */
static int parse_wave(snd_sample *v, u32 a, u64 span)
{
    u64 riff_size = guest_read32(a + 4);
    int have_fmt = 0;
    for (u64 off = 12; off <= riff_size;) {
        if (off + 8 > span)
            return past_memory(a);
        u32 chunk = (u32)(a + off);
        u32 size = guest_read32(chunk + 4);
        u32 data = chunk + 8;
        if (tag_is(chunk, "fmt ")) {
            if (off + 8 + 16 > span)
                return past_memory(a);
            u32 channels = guest_read16(data + 2);
            u32 bits = guest_read16(data + 14);
            s32 rate = (s32)guest_read32(data + 4);
            v->format = (channels == 2 ? SND_FMT_STEREO : 0) | (bits == 16 ? SND_FMT_16BIT : 0);
            v->signed8 = 0;
            v->rate_hz = rate;
            v->step = snd_step_of(rate);
            have_fmt = 1;
        } else if (have_fmt && tag_is(chunk, "data")) {
            if (off + 8 + size > span)
                return past_memory(a);
            v->buffer_addr[0] = data;
            v->buffer_len[0] = size;
            return 1;
        }
        off += 8 + (u64)size + (size & 1);
    }
    return 0;
}

/* Creative Voice File: the first sound-data block is taken. */
static int parse_voc(snd_sample *v, u32 a, u64 span)
{
    for (u64 off = guest_read16(a + 20);;) {
        if (off + 4 > span)
            return past_memory(a);
        u32 block = (u32)(a + off);
        u32 type = guest_read8(block);
        u32 len = guest_read32(block) >> 8;
        if (type == 0)
            return 0;
        if (type == 1) {
            if (len < 2)
                return 0;
            if (off + 4 + len > span)
                return past_memory(a);
            u32 tc = guest_read8(block + 4);
            v->buffer_addr[0] = block + 6;
            v->buffer_len[0] = len - 2;
            v->format = 0;
            v->signed8 = 0;
            v->rate_hz = (s32)(1000000u / (256u - tc));
            v->step = snd_step_of(v->rate_hz);
            return 1;
        }
        off += (u64)len + 4;
    }
}

/* The longer of the two headers: "RIFF" size "WAVE", and the Creative
 * Voice File text with the offset of its first block. */
#define SND_FILE_HEAD 22u

int snd_parse_file(snd_sample *v, u32 a, u64 span)
{
    if (span < SND_FILE_HEAD)
        return past_memory(a);
    if (tag_is(a, "RIFF") && tag_is(a + 8, "WAVE"))
        return parse_wave(v, a, span);
    char head[19];
    guest_read_block(head, a, sizeof head);
    if (memcmp(head, "Creative Voice File", sizeof head) == 0)
        return parse_voc(v, a, span);
    return 0;
}

