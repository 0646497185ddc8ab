/* mixer.cpp: the SDL playback device and the mixer of the 32 sample voices.
 *
 * Arithmetic of one voice sample: G = master volume x voice volume, and
 * each side adds gain x ((sample x G) / 16129) / 127 in 64-bit signed
 * arithmetic with truncating divisions (16129 = 127 x 127), so full volume
 * passes a sample through unchanged before the pan gain. */
#include "mixer.h"

#include <SDL.h>
#include <emmintrin.h>
#include <stdlib.h>

snd_sample snd_samples[SND_VOICES];
u32 snd_device;
SDL_mutex *snd_mutex;
u32 snd_muted;
u32 snd_master_volume = 127;

static s32 mix_acc[2 * SND_MIX_FRAMES_MAX];
static FILE *capture_file;
static u32 capture_examined;

void snd_lock(void)
{
    if (snd_mutex)
        SDL_LockMutex(snd_mutex);
}

void snd_unlock(void)
{
    if (snd_mutex)
        SDL_UnlockMutex(snd_mutex);
}

void snd_open_audio(void)
{
    if (snd_device)
        return;
    if (!snd_mutex)
        snd_mutex = SDL_CreateMutex();
    SDL_AudioSpec want, have;
    memset(&want, 0, sizeof want);
    want.freq = SND_OUTPUT_HZ;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 1024;
    want.callback = (SDL_AudioCallback)snd_mix;
    want.userdata = 0;
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(0, 0, &want, &have, 0);
    if (!dev) {
        rt_log("sound: cannot open audio: %s\n", SDL_GetError());
        return;
    }
    snd_muted = getenv("XQ_HIDDEN") ? 1 : 0;
    snd_device = dev;
    SDL_PauseAudioDevice(dev, 0);
    rt_log("sound: SDL audio %d Hz\n", have.freq);
}

/* ---- the mixing pass -------------------------------------------------------- */

/* Reads the frame at guest address a as a left and a right sample scaled to
 * 16 bits.  Exactly the frame's bytes are read, through addresses that wrap
 * at 4 GiB. */
static inline void read_frame(u32 a, u32 format, u32 signed8, s32 *left, s32 *right)
{
    if (format & SND_FMT_16BIT) {
        *left = (s16)guest_read16(a);
        *right = (format & SND_FMT_STEREO) ? (s16)guest_read16(a + 2) : *left;
        return;
    }
    u8 b0 = guest_read8(a);
    u8 b1 = (format & SND_FMT_STEREO) ? guest_read8(a + 1) : b0;
    if (signed8) {
        *left = (s8)b0 * 256;
        *right = (s8)b1 * 256;
    } else {
        *left = ((s32)b0 - 128) * 256;
        *right = ((s32)b1 - 128) * 256;
    }
}

/* The same from a host pointer to a buffer that does not wrap. */
template <u32 FORMAT>
static inline void read_frame_at(const u8 *p, u32 signed8, s32 *left, s32 *right)
{
    if (FORMAT & SND_FMT_16BIT) {
        s16 v[2];
        memcpy(v, p, (FORMAT & SND_FMT_STEREO) ? 4 : 2);
        *left = v[0];
        *right = (FORMAT & SND_FMT_STEREO) ? v[1] : v[0];
        return;
    }
    u32 b0 = p[0], b1 = (FORMAT & SND_FMT_STEREO) ? p[1] : p[0];
    u32 bias = signed8 ? 0 : 128;
    *left = (s32)(s8)(u8)(b0 - bias) * 256;
    *right = (s32)(s8)(u8)(b1 - bias) * 256;
}

/* One side of one sample: gain x ((sample x G) / 16129) / 127.  With G at
 * most 127 x 127 and gains at most 127 every product fits in 32 bits, so
 * 32-bit arithmetic gives exactly the 64-bit result. */
static inline s32 scale(s32 sample, s32 gain, s32 g) { return gain * ((sample * g) / 16129) / 127; }

/* Both sides at once in doubles.  A quotient of integers by 16129 (or 127)
 * that is not whole lies at least 1/16129 from the next whole number, while
 * the product with the rounded reciprocal is off by less than 1e-11; moving
 * it 1e-9 away from zero before truncating therefore gives exactly the
 * integer division's result, also when the quotient is whole. */
struct voice_pass {
    u32 format, signed8, bpf;
    u64 step;
    s32 gl, gr, g;
    __m128d by_g, by_gain, nudge, sign;
};

static inline __m128i truncate_nudged(__m128d t, const voice_pass *vp)
{
    return _mm_cvttpd_epi32(_mm_add_pd(t, _mm_or_pd(vp->nudge, _mm_and_pd(t, vp->sign))));
}

static inline void add_scaled(s32 *acc, s32 ls, s32 rs, const voice_pass *vp)
{
    __m128d s = _mm_cvtepi32_pd(_mm_unpacklo_epi32(_mm_cvtsi32_si128(ls), _mm_cvtsi32_si128(rs)));
    __m128i q = truncate_nudged(_mm_mul_pd(s, vp->by_g), vp);
    __m128i r = truncate_nudged(_mm_mul_pd(_mm_cvtepi32_pd(q), vp->by_gain), vp);
    __m128i a = _mm_loadl_epi64((const __m128i *)acc);
    _mm_storel_epi64((__m128i *)acc, _mm_add_epi32(a, r));
}

/* Plays frames j.. of buffer c until the output or the buffer ends; returns
 * the next output frame and leaves the position in *pos. */
/* Output frames that buffer position p can still play before the buffer's
 * count of frames ends, at most room. */
static inline u32 frames_left(u64 p, u32 count, u64 step, u32 room)
{
    u64 end = (u64)count << 32;
    if (p >= end)
        return 0;
    u64 n = (end - p + step - 1) / step;
    return n < room ? (u32)n : room;
}

template <u32 FORMAT>
static u32 mix_run(const voice_pass *vp, u32 j, u32 frames, u32 addr, u32 count, u64 *pos)
{
    u64 p = *pos, step = vp->step;
    s32 gl = vp->gl, gr = vp->gr, g = vp->g;
    const u32 bpf = snd_bytes_per_frame(FORMAT);
    u32 n = frames_left(p, count, step, frames - j);
    s32 *acc = mix_acc + 2 * j;
    if ((u64)addr + (u64)count * bpf <= GUEST_SPACE_SIZE) {
        const u8 *base = guest_mem + addr;
        for (u32 k = 0; k < n; k++, p += step) {
            s32 ls, rs;
            read_frame_at<FORMAT>(base + (u32)(p >> 32) * bpf, vp->signed8, &ls, &rs);
            add_scaled(acc + 2 * k, ls, rs, vp);
        }
    } else {
        for (u32 k = 0; k < n; k++, p += step) {
            s32 ls, rs;
            read_frame(addr + (u32)(p >> 32) * bpf, FORMAT, vp->signed8, &ls, &rs);
            acc[2 * k] += scale(ls, gl, g);
            acc[2 * k + 1] += scale(rs, gr, g);
        }
    }
    *pos = p;
    return j + n;
}

static void pan_gains(u32 pan, s64 *left, s64 *right)
{
    if (pan < 64) {
        *left = 127;
        *right = 2 * (s64)pan;
    } else if (pan == 64) {
        *left = *right = 127;
    } else {
        *left = 254 - 2 * (s64)pan;
        *right = 127;
    }
}

/* Buffer c of the voice holds at least one whole frame. */
static int buffer_has_data(const snd_sample *v, u32 c, u32 bpf)
{
    return v->buffer_addr[c] && v->buffer_len[c] / bpf >= 1;
}

/* Mixes one playing voice into frames 0..frames-1 of the accumulators.
 * Format, frame size and step are taken once, so a change of type or rate
 * in the middle of a pass never makes this pass read past a buffer. */
static void mix_voice(snd_sample *v, u32 frames, s32 master)
{
    voice_pass vp;
    vp.format = snd_get(&v->format) & 3u;
    vp.signed8 = snd_get(&v->signed8);
    vp.bpf = snd_bytes_per_frame(vp.format);
    vp.step = snd_get64(&v->step);
    s64 gl, gr;
    pan_gains(snd_get(&v->pan), &gl, &gr);
    vp.gl = (s32)gl;
    vp.gr = (s32)gr;
    vp.g = master * (s32)snd_get(&v->volume);
    vp.by_g = _mm_set1_pd((double)vp.g / 16129.0);
    vp.by_gain = _mm_set_pd((double)vp.gr / 127.0, (double)vp.gl / 127.0);
    vp.nudge = _mm_set1_pd(1e-9);
    vp.sign = _mm_set1_pd(-0.0);

    u32 j = 0;
    while (j < frames) {
        u32 c = snd_get(&v->current_buffer) & 1u;
        u32 addr = v->buffer_addr[c];
        u32 count = v->buffer_len[c] / vp.bpf;
        u64 pos = snd_get64(&v->position[c]);
        if (addr && (pos >> 32) < count) {
            switch (vp.format) {
            case 0: j = mix_run<0>(&vp, j, frames, addr, count, &pos); break;
            case 1: j = mix_run<1>(&vp, j, frames, addr, count, &pos); break;
            case 2: j = mix_run<2>(&vp, j, frames, addr, count, &pos); break;
            default: j = mix_run<3>(&vp, j, frames, addr, count, &pos); break;
            }
            snd_put64(&v->position[c], pos);
            continue;
        }
        /* Buffer c has ended. */
        u32 o = c ^ 1u;
        u32 loops = snd_get(&v->loop_count);
        if (v->buffer_done[o] && buffer_has_data(v, c, vp.bpf) && loops != 1) {
            if (loops > 1)
                snd_put(&v->loop_count, loops - 1);
            snd_put64(&v->position[c], 0);
            continue;
        }
        v->buffer_done[c] = 1;
        snd_put(&v->eob_pending, 1);
        if (v->buffer_done[o] || v->buffer_len[o] == 0) {
            snd_put(&v->status, SND_DONE);
            snd_put(&v->eos_pending, 1);
            return;
        }
        snd_put(&v->current_buffer, o);
    }
}

static void capture(const u8 *out, int len)
{
    if (!capture_examined) {
        capture_examined = 1;
        const char *path = getenv("XQ_WAVOUT");
        if (path && *path)
            capture_file = fopen(path, "wb");
    }
    if (capture_file) {
        fwrite(out, 1, (size_t)len, capture_file);
        fflush(capture_file);
    }
}

void snd_mix(void *user, u8 *out, int len)
{
    (void)user;
    if (len < 0)
        len = 0;
    u32 frames = (u32)len / 4;
    if ((u32)len > 65539u)
        frames = SND_MIX_FRAMES_MAX;
    memset(mix_acc, 0, 2 * frames * sizeof mix_acc[0]);

    snd_lock();
    s32 master = (s32)snd_get(&snd_master_volume);
    for (u32 i = 0; i < SND_VOICES; i++) {
        snd_sample *v = &snd_samples[i];
        if (snd_get(&v->allocated) && snd_get(&v->status) == SND_PLAYING)
            mix_voice(v, frames, master);
    }
    snd_unlock();

    for (u32 k = 0; k < 2 * frames; k++) {
        s32 s = mix_acc[k];
        s16 clamped = (s16)(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
        memcpy(out + 2 * k, &clamped, 2);
    }
    memset(out + 4 * frames, 0, (size_t)len - 4 * frames);

    capture(out, len);
    if (snd_get(&snd_muted))
        memset(out, 0, (size_t)len);
}

void snd_capture_reset(void)
{
    if (capture_file)
        fclose(capture_file);
    capture_file = 0;
    capture_examined = 0;
}
