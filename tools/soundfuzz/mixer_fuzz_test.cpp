// The mixer on hostile voice records, built with the address and
// undefined-behaviour sanitizers.  Every voice buffer ends right before a
// page that may not be read, and starts right after one, so a read of a
// single byte outside a buffer stops the test; the output block of each
// callback is followed by bytes that must stay as they were.  Voices of
// every format with rates from 0 to the highest a voice can hold, lengths
// of 0, 1 and around the lane widths, positions inside, at and past the
// end, loop counts at their ends, streams, full-scale data in all 32
// voices: output and voice records must equal the mixing rule written out
// frame by frame.  Fixed seed: every run checks the same states.
#include "le_host.h"
#include "sound/mixer.h"
#include "mixer_rule.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

/* The SDL functions the mixer's source names; no device is opened here. */
SDL_mutex *SDL_CreateMutex(void) { return (SDL_mutex *)new std::mutex; }
int SDL_LockMutex(SDL_mutex *m)
{
    ((std::mutex *)m)->lock();
    return 0;
}
int SDL_UnlockMutex(SDL_mutex *m)
{
    ((std::mutex *)m)->unlock();
    return 0;
}
SDL_AudioDeviceID SDL_OpenAudioDevice(const char *, int, const SDL_AudioSpec *, SDL_AudioSpec *, int) { return 0; }
void SDL_PauseAudioDevice(SDL_AudioDeviceID, int) {}
const char *SDL_GetError(void) { return "no device in this test"; }

static u32 rnd_state = 25;
static u32 rnd(u32 n)
{
    rnd_state = rnd_state * 1103515245u + 12345u;
    return (rnd_state >> 8) % n;
}

/* Each voice buffer lives in a slot of its own: a guard page, the data
 * pages, a guard page.  A buffer ends exactly where the second guard
 * starts. */
#define SLOTS_BASE 0x01000000u
#define SLOT_SIZE 0x10000u
#define GUARD 0x1000u
#define SLOT_DATA (SLOT_SIZE - 2 * GUARD)

static u32 slot_addr(u32 slot) { return SLOTS_BASE + slot * SLOT_SIZE; }

static void guard_slots(u32 slots)
{
    for (u32 s = 0; s < slots; s++) {
        ASSERT_EQ(mprotect(guest_mem + slot_addr(s), GUARD, PROT_NONE), 0);
        ASSERT_EQ(mprotect(guest_mem + slot_addr(s) + SLOT_SIZE - GUARD, GUARD, PROT_NONE), 0);
    }
}

/* Fills a slot's data pages: random bytes, or the extreme values of every
 * format (7Fh, 80h, 7FFFh, 8000h) so that voices sum far past the clamp. */
static void fill_slot(u32 slot, int full_scale)
{
    u8 *p = guest_mem + slot_addr(slot) + GUARD;
    for (u32 k = 0; k < SLOT_DATA; k++)
        p[k] = full_scale ? (u8)((k & 2) ? 0x80 : (k & 1) ? 0x7F : 0xFF) : (u8)rnd(256);
    if (full_scale == 2)
        for (u32 k = 0; k < SLOT_DATA; k++)
            p[k] = (k & 1) ? 0x80 : 0x00; /* 8000h: the lowest 16-bit value */
}

/* A buffer of len bytes ending at the slot's second guard page. */
static u32 buffer_in_slot(u32 slot, u32 len) { return slot_addr(slot) + SLOT_SIZE - GUARD - len; }

static u64 hostile_step(void)
{
    static const u64 steps[] = {
        0,                  /* rate 0 as a raw step: the position never moves */
        1,                  /* the smallest step */
        97391,              /* 1 Hz */
        0x20000000ull,      /* an eighth */
        0x3FFFFFFFull,      /* just below a quarter */
        0x40000000ull,      /* a quarter */
        0x40000001ull,      /* just above a quarter */
        0xFFFFFFFFull,      /* just below one */
        1ull << 32,         /* one */
        (1ull << 32) + 1,   /* just above one */
        0x180000000ull,     /* one and a half */
        0x300000001ull,     /* three frames and a bit */
        0x7FFFFFFFull << 16 /* far past the buffers: one frame, then past the end */
    };
    return rnd(4) ? steps[rnd(sizeof steps / sizeof steps[0])] : snd_step_of((s32)(rnd(3) ? rnd(200000) : 0x7FFFFFFF - rnd(8)));
}

static u32 hostile_length(void)
{
    static const u32 lengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 1001, 4096, SLOT_DATA};
    return lengths[rnd(sizeof lengths / sizeof lengths[0])];
}

/* A position inside, at or past the end of a buffer of len bytes. */
static u64 hostile_position(u32 len, u32 bpf)
{
    u32 frames = len / bpf;
    switch (rnd(6)) {
    case 0: return (u64)rnd(frames + 1) << 32 | rnd(1u << 31);
    case 1: return (u64)frames << 32;                        /* at the end */
    case 2: return frames ? (u64)(frames - 1) << 32 | 0xFFFFFFFFu : 0; /* the last fraction */
    case 3: return ~0ull;                                      /* as far past as it goes */
    default: return 0;
    }
}

static const u32 hostile_loops[] = {0, 1, 2, 3, 0xFFFFFFFFu};

TEST(MixerFuzz, HostileVoicesFollowTheRuleAndStayInTheirBuffers)
{
    le_host_init();
    le_host_log_to(0);
    const u32 slots = 2 * SND_VOICES;
    guard_slots(slots);
    int states = 0;
    for (u32 round = 0; round < 400; round++) {
        int full = rnd(3) == 0 ? 1 + (int)rnd(2) : 0;
        for (u32 s = 0; s < slots; s++)
            if (round % 20 == 0 || full)
                fill_slot(s, full);
        memset(snd_samples, 0, sizeof snd_samples);
        u32 voices = rnd(4) == 0 ? SND_VOICES : 1 + rnd(6);
        snd_master_volume = rnd(3) ? 127 : rnd(128);
        for (u32 i = 0; i < voices; i++) {
            snd_sample *v = &snd_samples[i];
            v->allocated = rnd(8) != 0;
            v->status = rnd(8) ? SND_PLAYING : SND_STOPPED;
            v->format = rnd(4);
            v->signed8 = rnd(3);
            v->volume = full ? 127 : rnd(128);
            v->pan = full ? 64 : rnd(128);
            v->step = hostile_step();
            v->loop_count = hostile_loops[rnd(5)];
            u32 bpf = snd_bytes_per_frame(v->format);
            for (u32 b = 0; b < 2; b++) {
                u32 len = hostile_length();
                v->buffer_len[b] = len;
                v->buffer_addr[b] = rnd(10) ? buffer_in_slot(2 * i + b, len) : 0;
                v->buffer_done[b] = rnd(2);
                v->position[b] = hostile_position(len, bpf);
            }
            v->current_buffer = rnd(2);
        }
        std::vector<snd_sample> rule(snd_samples, snd_samples + SND_VOICES);
        for (u32 call = 0; call < 3; call++) {
            u32 len = rnd(3) ? 4096 : rnd(70000);
            const u8 canary = 0xA5;
            std::vector<u8> out(len + 64, canary);
            snd_mix(0, out.data(), (int)len);
            u32 frames = len > 65539 ? SND_MIX_FRAMES_MAX : len / 4;
            std::vector<s16> want = mixer_rule_mix(rule.data(), SND_VOICES, frames, snd_master_volume);
            int wrong = 0;
            for (u32 k = 0; k < 2 * frames; k++) {
                s16 got;
                memcpy(&got, out.data() + 2 * k, 2);
                wrong += got != want[k];
            }
            for (u32 k = 4 * frames; k < len; k++)
                wrong += out[k] != 0;
            for (u32 k = len; k < len + 64; k++)
                wrong += out[k] != canary;
            ASSERT_EQ(wrong, 0) << "round " << round << " call " << call << " length " << len;
            for (u32 i = 0; i < SND_VOICES; i++) {
                const snd_sample &a = snd_samples[i], &b = rule[i];
                ASSERT_TRUE(mixer_rule_same_state(a, b))
                    << "round " << round << " voice " << i;
            }
            states++;
        }
    }
    EXPECT_EQ(states, 1200);
}

/* A thread mixes while this one changes the voices the way the sound
 * natives do: buffers, positions of a new buffer and starts under the voice
 * lock; format, rate, pan, volume, loop count, stop and resume, and the
 * position of the buffer playing without it.  Whatever a pass sees, it
 * reads only inside the buffers (guard pages on both sides) and every
 * callback returns.  Counts of changes and callbacks, not a time. */
TEST(MixerFuzz, ChangesWhileTheAudioThreadMixes)
{
    le_host_init();
    le_host_log_to(0);
    const u32 slots = 2 * SND_VOICES;
    guard_slots(slots);
    for (u32 s = 0; s < slots; s++)
        fill_slot(s, 0);
    if (!snd_mutex)
        snd_mutex = SDL_CreateMutex();
    memset(snd_samples, 0, sizeof snd_samples);
    snd_master_volume = 127;
    for (u32 i = 0; i < SND_VOICES; i++) {
        snd_sample *v = &snd_samples[i];
        v->allocated = 1;
        v->status = SND_PLAYING;
        v->step = 1ull << 32;
        v->volume = 127;
        v->pan = 64;
        v->buffer_addr[0] = buffer_in_slot(2 * i, SLOT_DATA);
        v->buffer_len[0] = SLOT_DATA;
        v->buffer_done[1] = 1;
    }
    std::atomic<bool> stop(false);
    std::atomic<u32> callbacks(0);
    std::thread mixer([&] {
        std::vector<u8> out(4096);
        for (u32 n = 0; !stop; n++) {
            snd_mix(0, out.data(), n & 1 ? 4096 : 4093);
            callbacks++;
        }
    });
    u32 seed = 99;
    auto pick = [&seed](u32 n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (u32 round = 0; round < 300000 || callbacks < 500; round++) {
        snd_sample *v = &snd_samples[pick(SND_VOICES)];
        u32 i = (u32)(v - snd_samples);
        switch (pick(9)) {
        case 0: snd_put(&v->format, pick(4)); break;
        case 1: snd_put64(&v->step, hostile_step()); break;
        case 2: snd_put(&v->pan, pick(128)); break;
        case 3: snd_put(&v->volume, pick(128)); break;
        case 4: snd_put(&v->loop_count, hostile_loops[pick(5)]); break;
        case 5: snd_put(&v->status, pick(2) ? SND_STOPPED : SND_PLAYING); break;
        case 6: snd_put64(&v->position[snd_get(&v->current_buffer) & 1], (u64)pick(SLOT_DATA + 8) << 32); break;
        default: {
            u32 b = pick(2), len = hostile_length();
            snd_lock();
            v->buffer_addr[b] = pick(10) ? buffer_in_slot(2 * i + b, len) : 0;
            v->buffer_len[b] = len;
            v->buffer_done[b] = len == 0;
            v->position[b] = 0;
            if (len)
                v->status = SND_PLAYING;
            snd_unlock();
            break;
        }
        }
        if (round % 1000 == 0)
            std::this_thread::yield();
    }
    stop = true;
    mixer.join();
    EXPECT_GT(callbacks.load(), 0u);
}

/* Buffers that run across the top of the address space and on at address
 * 0, read through the wrapping helpers: guard pages below the top page and
 * after the first page, so the wrapped reading stays inside the buffer too,
 * and the output and records equal the rule's. */
TEST(MixerFuzz, BuffersAcrossTheTopFollowTheRule)
{
    le_host_init();
    le_host_log_to(0);
    const u32 top = 0xFFFFF000u;
    ASSERT_EQ(mprotect(guest_mem + top - GUARD, GUARD, PROT_NONE), 0);
    ASSERT_EQ(mprotect(guest_mem + 0x1000, GUARD, PROT_NONE), 0);
    for (u32 k = 0; k < 0x1000; k++) {
        guest_mem[top + k] = (u8)rnd(256);
        guest_mem[k] = (u8)rnd(256);
    }
    int states = 0;
    for (u32 round = 0; round < 300; round++) {
        memset(snd_samples, 0, sizeof snd_samples);
        snd_sample *v = &snd_samples[0];
        v->allocated = 1;
        v->status = SND_PLAYING;
        v->format = rnd(4);
        v->signed8 = rnd(2);
        v->volume = rnd(128);
        v->pan = rnd(128);
        v->step = hostile_step();
        v->loop_count = hostile_loops[rnd(5)];
        v->buffer_addr[0] = top + rnd(0x1000);
        v->buffer_len[0] = (0u - v->buffer_addr[0]) + rnd(0x1001); /* ends at most at 1000h */
        v->position[0] = hostile_position(v->buffer_len[0], snd_bytes_per_frame(v->format));
        v->buffer_done[1] = 1;
        std::vector<snd_sample> rule(snd_samples, snd_samples + 1);
        for (u32 call = 0; call < 3; call++) {
            std::vector<s16> out(2 * 1024);
            snd_mix(0, (u8 *)out.data(), 4096);
            std::vector<s64> acc(2 * 1024, 0);
            if (rule[0].status == SND_PLAYING)
                mixer_rule_voice(&rule[0], acc.data(), 1024, snd_master_volume);
            int wrong = 0;
            for (u32 k = 0; k < 2 * 1024; k++)
                wrong += out[k] != (acc[k] > 32767 ? 32767 : acc[k] < -32768 ? -32768 : acc[k]);
            ASSERT_EQ(wrong, 0) << "round " << round << " call " << call;
            ASSERT_TRUE(v->status == rule[0].status && v->position[0] == rule[0].position[0] &&
                        v->loop_count == rule[0].loop_count && v->eos_pending == rule[0].eos_pending)
                << "round " << round;
            states++;
        }
    }
    EXPECT_EQ(states, 900);
}
