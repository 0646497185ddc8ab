/* mixer.h: the digital audio device and its 32-voice mixer.
 *
 * The sound natives fill in voice records; snd_mix, the SDL audio callback,
 * mixes every playing voice into 16-bit stereo at 44100 Hz on SDL's audio
 * thread.  The mixer never calls guest code: it raises eob_pending and
 * eos_pending, which the sound service pump turns into guest callbacks on
 * the main thread. */
#ifndef QUENDAR_MIXER_H
#define QUENDAR_MIXER_H

#include "../core/rt.h"

#define SND_VOICES 32
#define SND_OUTPUT_HZ 44100
#define SND_MIX_FRAMES_MAX 16384u
#define SND_STEP_DEFAULT 0x40000000ull /* 11025 Hz: a quarter frame per output frame */

enum {
    SND_FREE = 1,
    SND_DONE = 2,
    SND_PLAYING = 4,
    SND_STOPPED = 8,
};

/* format bits */
#define SND_FMT_16BIT 1u
#define SND_FMT_STEREO 2u

/* One voice.  Buffers (address, length, done flag, position, current
 * buffer) change under snd_mutex; the single-word settings are written by
 * the main thread without it, always through snd_get/snd_put. */
struct snd_sample {
    u32 allocated;
    u32 status;
    u32 buffer_addr[2];
    u32 buffer_len[2];
    u32 buffer_done[2];
    u64 position[2]; /* 32.32 fixed point, in sample frames */
    u32 current_buffer;
    s32 ready_marker;
    u32 format;
    u32 signed8;
    s32 rate_hz;
    u32 volume;
    u32 pan;
    u32 loop_count;
    u64 step; /* 32.32 fixed point */
    u32 eos_callback;
    u32 spare_callback;
    u32 eob_callback;
    u32 eos_pending;
    u32 eob_pending;
    u32 user_data[8];
};

extern snd_sample snd_samples[SND_VOICES];
extern u32 snd_device;
extern struct SDL_mutex *snd_mutex;
extern u32 snd_muted;
extern u32 snd_master_volume;

/* Word access shared between the main thread and the audio thread. */
static inline u32 snd_get(const u32 *p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
static inline void snd_put(u32 *p, u32 v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }
static inline u64 snd_get64(const u64 *p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
static inline void snd_put64(u64 *p, u64 v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }
static inline u32 snd_take(u32 *p) { return __atomic_exchange_n(p, 0u, __ATOMIC_ACQ_REL); }

/* Bytes of one sample frame for a format: 1, 2 or 4. */
static inline u32 snd_bytes_per_frame(u32 format)
{
    return ((format & SND_FMT_16BIT) ? 2u : 1u) * ((format & SND_FMT_STEREO) ? 2u : 1u);
}

/* Frames to advance per output frame, 32.32: rate / 44100 x 2^32. */
u64 snd_step_of(s32 rate_hz);

/* The voice lock; both do nothing before the device was first opened. */
void snd_lock(void);
void snd_unlock(void);

/* Opens the playback device once; a failed open is tried again next time. */
void snd_open_audio(void);

/* The SDL audio callback: mixes len bytes of 16-bit stereo into out. */
void snd_mix(void *user, u8 *out, int len);

/* Forgets the capture file and whether XQ_WAVOUT was looked at (tests). */
void snd_capture_reset(void);

#endif
