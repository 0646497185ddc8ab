/* Hostile voices set up the way a guest does it, through the sound natives,
 * then mixed: rates at the ends of their range, buffers that hold no whole
 * frame, positions past the end, every voice at full scale at once.  Each
 * voice plays what its own buffer holds, ends when the rule says so, and
 * the sum of loud voices clips instead of wrapping. */
#include "sound_fixture.h"

#include <limits.h>

#define DATA 0x00800000u

static std::vector<s16> mix(u32 frames)
{
    std::vector<s16> out(2 * frames);
    snd_mix(0, (u8 *)out.data(), (int)(4 * frames));
    return out;
}

/* A voice through the natives: format, rate, loop count, buffer 0 loaded
 * (which starts it when it has bytes). */
static u32 native_voice(u32 format, u32 signed8, s32 rate, u32 loops, u32 addr, u32 len)
{
    u32 h = call_native(snd_sample_allocate, {});
    call_native(snd_sample_set_type, {h, format, signed8});
    call_native(snd_sample_set_rate, {h, (u32)rate});
    call_native(snd_sample_set_loop_count, {h, loops});
    call_native(snd_sample_load_buffer, {h, 0, addr, len});
    return h;
}

/* Frames 100, 200, 300, ... as 16-bit mono. */
static void numbered_frames(u32 count)
{
    for (u32 k = 0; k < count; k++)
        guest_write16(DATA + 2 * k, (u16)(100 * (k + 1)));
}

/* Which input frame each of the first output frames plays (-1: silence),
 * and whether the voice ended within the callback. */
TEST_F(Sound, RatesAtTheEndsOfTheirRange)
{
    struct {
        const char *name;
        s32 rate;
        u32 frames, loops;
        std::vector<int> plays;
        bool ends;
    } cases[] = {
        {"rate 0 plays at 11025 Hz", 0, 300, 1, {0, 0, 0, 0, 1, 1, 1, 1, 2}, false},
        {"a negative rate plays at 11025 Hz", -1, 300, 1, {0, 0, 0, 0, 1, 1, 1, 1, 2}, false},
        {"the most negative rate plays at 11025 Hz", INT_MIN, 300, 1, {0, 0, 0, 0, 1}, false},
        {"1 Hz holds its one frame for the whole callback", 1, 1, 1, std::vector<int>(1024, 0), false},
        {"the highest rate plays the first frame, then ends", INT_MAX, 16, 1, {0, -1, -1, -1}, true},
        {"the highest rate three times: the first frame thrice", INT_MAX, 16, 3, {0, 0, 0, -1, -1}, true},
        {"twice the output rate skips every other frame", 88200, 5, 1, {0, 2, 4, -1, -1}, true},
        {"just above the output rate", 44101, 3, 1, {0, 1, 2, -1}, true},
    };
    for (auto &c : cases) {
        snd_reset();
        numbered_frames(c.frames);
        u32 h = native_voice(SND_FMT_16BIT, 0, c.rate, c.loops, DATA, 2 * c.frames);
        snd_sample *v = &snd_samples[0];
        ASSERT_EQ(v->status, (u32)SND_PLAYING) << c.name;
        std::vector<s16> out = mix(1024);
        int wrong = 0;
        for (size_t j = 0; j < c.plays.size(); j++) {
            s16 want = c.plays[j] < 0 ? 0 : (s16)(100 * (c.plays[j] + 1));
            wrong += out[2 * j] != want || out[2 * j + 1] != want;
        }
        EXPECT_EQ(wrong, 0) << c.name;
        EXPECT_EQ(v->status, c.ends ? (u32)SND_DONE : (u32)SND_PLAYING) << c.name;
        EXPECT_EQ(v->eos_pending, c.ends ? 1u : 0u) << c.name;
        EXPECT_EQ(call_native(snd_sample_get_status, {h}), c.ends ? (u32)SND_DONE : (u32)SND_PLAYING) << c.name;
    }
}

/* A buffer shorter than one frame of its format starts the voice (it has
 * bytes) but holds nothing to play: the voice ends at once, silent, with
 * both flags; a trailing part frame is never read as a frame. */
TEST_F(Sound, BuffersWithoutAWholeFrame)
{
    struct {
        u32 format, len;
        u32 frames_played;
    } cases[] = {
        {SND_FMT_16BIT, 1, 0},
        {SND_FMT_16BIT | SND_FMT_STEREO, 3, 0},
        {SND_FMT_STEREO, 1, 0},
        {SND_FMT_16BIT | SND_FMT_STEREO, 7, 1},
        {SND_FMT_16BIT, 3, 1},
        {0, 1, 1},
    };
    for (auto &c : cases) {
        snd_reset();
        guest_fill(DATA, 0x40, 16); /* 4040h as 16 bits, 40h signed 8-bit */
        native_voice(c.format, 1, 44100, 1, DATA, c.len);
        snd_sample *v = &snd_samples[0];
        ASSERT_EQ(v->status, (u32)SND_PLAYING);
        std::vector<s16> out = mix(8);
        s16 loud = (c.format & SND_FMT_16BIT) ? 0x4040 : 0x4000;
        for (u32 j = 0; j < 8; j++) {
            s16 want = j < c.frames_played ? loud : 0;
            EXPECT_EQ(out[2 * j], want) << "format " << c.format << " length " << c.len << " frame " << j;
            EXPECT_EQ(out[2 * j + 1], want) << "format " << c.format << " length " << c.len << " frame " << j;
        }
        EXPECT_EQ(v->status, (u32)SND_DONE) << "format " << c.format << " length " << c.len;
        EXPECT_EQ(v->eob_pending, 1u);
        EXPECT_EQ(v->eos_pending, 1u);
    }
    /* no bytes at all: nothing starts */
    snd_reset();
    native_voice(SND_FMT_16BIT, 0, 44100, 0, DATA, 0);
    EXPECT_EQ(snd_samples[0].status, (u32)SND_DONE);
    mix(8);
    EXPECT_EQ(snd_samples[0].eos_pending, 0u);
}

/* A position the guest moves past the end: a voice played once ends in the
 * next callback without a sound; an endless one starts again from its
 * first frame in the same output frame. */
TEST_F(Sound, PositionsPastTheEnd)
{
    struct {
        u32 loops, position;
        s16 first;
        u32 status;
    } cases[] = {
        {1, 16, 0, SND_DONE},
        {1, 0xFFFFFFFFu, 0, SND_DONE},
        {0, 16, 100, SND_PLAYING},
        {0, 0xFFFFFFFEu, 100, SND_PLAYING},
        {2, 0xFFFFFFFEu, 100, SND_PLAYING},
        {1, 14, 800, SND_DONE}, /* the last frame still plays */
    };
    for (auto &c : cases) {
        snd_reset();
        numbered_frames(8);
        u32 h = native_voice(SND_FMT_16BIT, 0, 44100, c.loops, DATA, 16);
        call_native(snd_sample_set_position, {h, c.position});
        std::vector<s16> out = mix(4);
        EXPECT_EQ(out[0], c.first) << "loops " << c.loops << " position " << c.position;
        if (c.status == SND_PLAYING)
            EXPECT_EQ(out[6], c.first + 300) << "loops " << c.loops << " position " << c.position;
        else
            EXPECT_EQ(out[2], 0) << "loops " << c.loops << " position " << c.position;
        EXPECT_EQ(snd_samples[0].status, c.status) << "loops " << c.loops << " position " << c.position;
    }
}

/* All 32 voices at full scale, in every format: the sum clips at the ends
 * of the 16-bit range, and voices of opposite signs sum exactly before the
 * clamp.  A 33rd voice is refused and the 32 play on. */
TEST_F(Sound, EveryVoiceAtFullScale)
{
    struct {
        u32 format, signed8;
        u8 high_byte, low_byte; /* one frame's bytes, repeated */
    } loud[] = {
        {SND_FMT_16BIT, 0, 0x7F, 0xFF},
        {SND_FMT_16BIT | SND_FMT_STEREO, 0, 0x7F, 0xFF},
        {0, 1, 0x7F, 0x7F},
        {SND_FMT_STEREO, 0, 0xFF, 0xFF},
    }, quiet[] = {
        {SND_FMT_16BIT, 0, 0x80, 0x00},
        {SND_FMT_16BIT | SND_FMT_STEREO, 0, 0x80, 0x00},
        {0, 1, 0x80, 0x80},
        {SND_FMT_STEREO, 0, 0x00, 0x00},
    };
    struct {
        const char *name;
        u32 positive; /* voices 0..positive-1 loud, the rest at their lowest */
        s16 want;
    } cases[] = {
        {"all loud", 32, 32767},
        {"all at their lowest", 0, -32768},
        {"31 loud, one lowest", 31, 32767},
        {"one loud, 31 lowest", 1, -32768},
    };
    for (auto &c : cases) {
        snd_reset();
        for (u32 i = 0; i < SND_VOICES; i++) {
            auto &f = i < c.positive ? loud[i % 4] : quiet[i % 4];
            u32 addr = DATA + 0x100 * i;
            for (u32 k = 0; k < 0x100; k += 2) {
                guest_write8(addr + k, (f.format & SND_FMT_16BIT) ? f.low_byte : f.high_byte);
                guest_write8(addr + k + 1, f.high_byte);
            }
            ASSERT_NE(native_voice(f.format, f.signed8, 44100, 0, addr, 0x100), 0u);
        }
        EXPECT_EQ(call_native(snd_sample_allocate, {}), 0u) << "a 33rd voice";
        EXPECT_EQ(call_native(snd_active_sample_count, {}), 32u);
        std::vector<s16> out = mix(512);
        int wrong = 0;
        for (s16 s : out)
            wrong += s != c.want;
        EXPECT_EQ(wrong, 0) << c.name;
    }
    /* 16 voices at 7FFFh and 16 at 8000h: the exact sum, -16 */
    snd_reset();
    for (u32 i = 0; i < SND_VOICES; i++) {
        u32 addr = DATA + 0x100 * i;
        for (u32 k = 0; k < 0x100; k += 2)
            guest_write16(addr + k, i & 1 ? 0x8000 : 0x7FFF);
        native_voice(SND_FMT_16BIT, 0, 44100, 0, addr, 0x100);
    }
    std::vector<s16> out = mix(64);
    for (s16 s : out)
        ASSERT_EQ(s, -16);
}
