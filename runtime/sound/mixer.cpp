/* mixer.cpp: the SDL playback device and the mixer of the 32 sample voices.
 *
 * Arithmetic of one voice sample: G = master volume x voice volume, and
 * each side adds gain x ((sample x G) / 16129) / 127 in 64-bit signed
 * arithmetic with truncating divisions (16129 = 127 x 127), so full volume
 * passes a sample through unchanged before the pan gain. */
#include "mixer.h"

#include <SDL.h>
#include <emmintrin.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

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

/* One side of one sample: gain x ((sample x G) / 16129) / 127. */
static inline s32 scale(s32 sample, s64 gain, s64 g) { return (s32)(gain * ((sample * g) / 16129) / 127); }

/* Eight 16-bit lanes at once, in integers.  The truncating division
 * x * num / den equals floor(x * M / 2^k) with M = floor(num * 2^k / den) + 1,
 * plus one for negative x.  M / 2^k lies above num / den by more than 0 and
 * at most 1 / 2^k; with |x| <= 32768 and 32768 x den < 2^k the product moves
 * by less than 1 / den, the least distance of a quotient that is not whole
 * from a whole number, so floor keeps the exact quotient's floor for x >= 0;
 * for x < 0 it always lands one below the truncated quotient, whole or not.
 * k = 30 for G / 16129 and k = 22 for gain / 127.
 * M is split in 16-bit halves: floor(x * M / 2^16) is x * high +
 * (x * low) >> 16, one multiply-add of the pair (x, part) by (high, 1); the
 * plus one enters as 2^(k-16) added to part before the last shift. */
struct lane_ratio {
    __m128i low;  /* 16-bit lanes: low half of M */
    __m128i fix;  /* 16-bit lanes: low - 2^(k-16), taken off part for negative x */
    __m128i pair; /* 32-bit lanes: high half of M and 1 */
};

static void lane_ratio_set(lane_ratio *r, u32 num_even, u32 num_odd, u32 den, u32 k)
{
    u64 m_even = ((u64)num_even << k) / den + 1, m_odd = ((u64)num_odd << k) / den + 1;
    u16 lo_even = (u16)m_even, lo_odd = (u16)m_odd, plus = (u16)(1u << (k - 16));
    r->low = _mm_set_epi16((s16)lo_odd, (s16)lo_even, (s16)lo_odd, (s16)lo_even, (s16)lo_odd, (s16)lo_even,
                           (s16)lo_odd, (s16)lo_even);
    s16 fix_even = (s16)(u16)(lo_even - plus), fix_odd = (s16)(u16)(lo_odd - plus);
    r->fix = _mm_set_epi16(fix_odd, fix_even, fix_odd, fix_even, fix_odd, fix_even, fix_odd, fix_even);
    s32 pair_even = (s32)((u32)(m_even >> 16) | 0x10000u), pair_odd = (s32)((u32)(m_odd >> 16) | 0x10000u);
    r->pair = _mm_set_epi32(pair_odd, pair_even, pair_odd, pair_even);
}

/* x * num / den truncated, for the eight lanes of x: lanes 0-3 in *lo and
 * 4-7 in *hi as 32-bit values.  SHIFT is k - 16. */
template <int SHIFT>
static inline void divide_lanes(__m128i x, const lane_ratio *r, __m128i *lo, __m128i *hi)
{
    __m128i neg = _mm_srai_epi16(x, 15);
    __m128i part = _mm_sub_epi16(_mm_mulhi_epu16(x, r->low), _mm_and_si128(neg, r->fix));
    *lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(x, part), r->pair), SHIFT);
    *hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(x, part), r->pair), SHIFT);
}

struct voice_pass {
    u32 format, signed8, bpf;
    u64 step;
    s64 gl, gr, g;
    int lanes;          /* G and both gains lie in the range the lanes are exact for */
    int full_g;         /* G = 16129: the first division gives the sample back */
    int full_gains;     /* both gains 127: so does the second */
    lane_ratio by_g;    /* G / 16129 in every lane */
    lane_ratio by_gain; /* left gain / 127 in even lanes, right gain / 127 in odd lanes */
    __m128i bias8;      /* 8000h in every lane for unsigned 8-bit samples */
};

/* The first division of eight lanes, back in 16 bits. */
static inline __m128i scale_by_g(__m128i x, const voice_pass *vp)
{
    if (vp->full_g)
        return x;
    __m128i a, b;
    divide_lanes<14>(x, &vp->by_g, &a, &b);
    return _mm_packs_epi32(a, b);
}

/* The second division of eight lanes, added to acc[0..7]. */
static inline void add_scaled_lanes(s32 *acc, __m128i q, const voice_pass *vp)
{
    __m128i a, b;
    if (vp->full_gains) {
        a = _mm_srai_epi32(_mm_unpacklo_epi16(q, q), 16);
        b = _mm_srai_epi32(_mm_unpackhi_epi16(q, q), 16);
    } else {
        divide_lanes<6>(q, &vp->by_gain, &a, &b);
    }
    __m128i *out = (__m128i *)acc;
    _mm_storeu_si128(out, _mm_add_epi32(_mm_loadu_si128(out), a));
    _mm_storeu_si128(out + 1, _mm_add_epi32(_mm_loadu_si128(out + 1), b));
}

/* Adds the contributions of eight samples, left and right alternating (four
 * frames), to acc[0..7]. */
static inline void add_stereo_lanes(s32 *acc, __m128i x, const voice_pass *vp)
{
    add_scaled_lanes(acc, scale_by_g(x, vp), vp);
}

/* The same for eight mono samples (eight frames), to acc[0..15]. */
static inline void add_mono_lanes(s32 *acc, __m128i x, const voice_pass *vp)
{
    __m128i q = scale_by_g(x, vp);
    add_scaled_lanes(acc, _mm_unpacklo_epi16(q, q), vp);
    add_scaled_lanes(acc + 8, _mm_unpackhi_epi16(q, q), vp);
}

/* Frames taken into eight lanes at a time: four stereo or eight mono. */
#define LANE_FRAMES(FORMAT) (((FORMAT) & SND_FMT_STEREO) ? 4u : 8u)

static inline u32 load32(const u8 *p)
{
    u32 v;
    memcpy(&v, p, 4);
    return v;
}

static inline u16 load16(const u8 *p)
{
    u16 v;
    memcpy(&v, p, 2);
    return v;
}

/* 8-bit samples in the high byte of each lane, turned into 16-bit values. */
static inline __m128i widen8(__m128i bytes, const voice_pass *vp)
{
    return _mm_xor_si128(_mm_unpacklo_epi8(_mm_setzero_si128(), bytes), vp->bias8);
}

/* The lanes of the next LANE_FRAMES frames from consecutive frame indexes
 * starting at frame. */
template <u32 FORMAT>
static inline __m128i lanes_consecutive(const u8 *base, size_t frame, const voice_pass *vp)
{
    const u8 *p = base + frame * snd_bytes_per_frame(FORMAT);
    if (FORMAT & SND_FMT_16BIT)
        return _mm_loadu_si128((const __m128i *)p);
    return widen8(_mm_loadl_epi64((const __m128i *)p), vp);
}

/* The lanes of the next LANE_FRAMES frames at positions p, p + step, ... */
template <u32 FORMAT>
static inline __m128i lanes_stepped(const u8 *base, u64 p, u64 step, const voice_pass *vp)
{
    const u32 bpf = snd_bytes_per_frame(FORMAT);
    if (FORMAT == (SND_FMT_16BIT | SND_FMT_STEREO)) {
        __m128i f0 = _mm_cvtsi32_si128((s32)load32(base + (size_t)(p >> 32) * bpf));
        __m128i f1 = _mm_cvtsi32_si128((s32)load32(base + (size_t)((p + step) >> 32) * bpf));
        __m128i f2 = _mm_cvtsi32_si128((s32)load32(base + (size_t)((p + 2 * step) >> 32) * bpf));
        __m128i f3 = _mm_cvtsi32_si128((s32)load32(base + (size_t)((p + 3 * step) >> 32) * bpf));
        return _mm_unpacklo_epi64(_mm_unpacklo_epi32(f0, f1), _mm_unpacklo_epi32(f2, f3));
    }
    if (FORMAT == SND_FMT_16BIT) {
        __m128i x = _mm_setzero_si128();
        x = _mm_insert_epi16(x, load16(base + (size_t)(p >> 32) * bpf), 0);
        x = _mm_insert_epi16(x, load16(base + (size_t)((p + step) >> 32) * bpf), 1);
        x = _mm_insert_epi16(x, load16(base + (size_t)((p + 2 * step) >> 32) * bpf), 2);
        x = _mm_insert_epi16(x, load16(base + (size_t)((p + 3 * step) >> 32) * bpf), 3);
        x = _mm_insert_epi16(x, load16(base + (size_t)((p + 4 * step) >> 32) * bpf), 4);
        x = _mm_insert_epi16(x, load16(base + (size_t)((p + 5 * step) >> 32) * bpf), 5);
        x = _mm_insert_epi16(x, load16(base + (size_t)((p + 6 * step) >> 32) * bpf), 6);
        x = _mm_insert_epi16(x, load16(base + (size_t)((p + 7 * step) >> 32) * bpf), 7);
        return x;
    }
    if (FORMAT == SND_FMT_STEREO) {
        u64 w = (u64)load16(base + (size_t)(p >> 32) * bpf);
        w |= (u64)load16(base + (size_t)((p + step) >> 32) * bpf) << 16;
        w |= (u64)load16(base + (size_t)((p + 2 * step) >> 32) * bpf) << 32;
        w |= (u64)load16(base + (size_t)((p + 3 * step) >> 32) * bpf) << 48;
        return widen8(_mm_cvtsi64_si128((s64)w), vp);
    }
    u64 w = 0;
    for (u32 k = 0; k < 8; k++)
        w |= (u64)base[(size_t)((p + k * step) >> 32)] << (8 * k);
    return widen8(_mm_cvtsi64_si128((s64)w), vp);
}

template <u32 FORMAT>
static inline void add_lanes(s32 *acc, __m128i x, const voice_pass *vp)
{
    if (FORMAT & SND_FMT_STEREO)
        add_stereo_lanes(acc, x, vp);
    else
        add_mono_lanes(acc, x, vp);
}

/* Output frames that buffer position p can still play before the buffer's
 * count of frames ends, at most room.  The rounding up is done after the
 * division: end - p + step - 1 can pass 2^64 for a buffer of nearly 2^32
 * frames played faster than the output, and a count that wrapped to 0
 * would leave the mixer on the same frame for ever. */
static inline u32 frames_left(u64 p, u32 count, u64 step, u32 room)
{
    u64 end = (u64)count << 32;
    if (p >= end)
        return 0;
    if (step == 0)
        return room;
    u64 rest = end - p;
    u64 n = rest / step + (rest % step != 0);
    return n < room ? (u32)n : room;
}

/* A voice at a quarter of the output rate or slower (11025 Hz and below)
 * plays each of its frames four times or more: each frame the run reaches
 * is scaled once, eight lanes at a time from consecutive frames, into
 * frame_parts (a left and right pair per frame), and each output frame adds
 * the pair of the frame it plays.  Measured faster than gathering the frames
 * at a quarter rate, slower at half the rate.  Plays n output frames from
 * position p; returns the position after them. */
#define SLOW_STEP (1ull << 30)

static s32 frame_parts[2 * SND_MIX_FRAMES_MAX];

template <u32 FORMAT>
static u64 mix_slow_run(const voice_pass *vp, const u8 *base, s32 *acc, u32 n, u64 p)
{
    const u32 bpf = snd_bytes_per_frame(FORMAT), group = LANE_FRAMES(FORMAT);
    const u64 step = vp->step;
    u32 first = (u32)(p >> 32);
    u32 frames = (u32)((p + (u64)(n - 1) * step) >> 32) - first + 1; /* at most n, as step <= 1 */
    memset(frame_parts, 0, 2 * (size_t)frames * sizeof frame_parts[0]);
    u32 i = 0;
    for (; i + group <= frames; i += group)
        add_lanes<FORMAT>(frame_parts + 2 * i, lanes_consecutive<FORMAT>(base, (size_t)first + i, vp), vp);
    for (; i < frames; i++) {
        s32 ls, rs;
        read_frame_at<FORMAT>(base + ((size_t)first + i) * bpf, vp->signed8, &ls, &rs);
        frame_parts[2 * i] = scale(ls, vp->gl, vp->g);
        frame_parts[2 * i + 1] = scale(rs, vp->gr, vp->g);
    }
    u64 q = p - ((u64)first << 32);
    u32 k = 0;
    for (; k + 2 <= n; k += 2) {
        __m128i a = _mm_loadl_epi64((const __m128i *)(frame_parts + 2 * (size_t)(q >> 32)));
        __m128i b = _mm_loadl_epi64((const __m128i *)(frame_parts + 2 * (size_t)((q + step) >> 32)));
        q += 2 * step;
        __m128i *out = (__m128i *)(acc + 2 * k);
        _mm_storeu_si128(out, _mm_add_epi32(_mm_loadu_si128(out), _mm_unpacklo_epi64(a, b)));
    }
    if (k < n) {
        acc[2 * k] += frame_parts[2 * (size_t)(q >> 32)];
        acc[2 * k + 1] += frame_parts[2 * (size_t)(q >> 32) + 1];
    }
    return p + (u64)n * step;
}

/* Plays output frames j.. of a buffer of count frames at guest address addr
 * until the output or the buffer ends; returns the next output frame and
 * leaves the position in *pos.  A buffer below 4 GiB is read through one
 * host pointer, eight lanes at a time, the last few frames one by one. */
template <u32 FORMAT>
static u32 mix_run(const voice_pass *vp, u32 j, u32 frames, u32 addr, u32 count, u64 *pos)
{
    u64 p = *pos, step = vp->step;
    const u32 bpf = snd_bytes_per_frame(FORMAT);
    const u32 group = LANE_FRAMES(FORMAT);
    u32 n = frames_left(p, count, step, frames - j);
    s32 *acc = mix_acc + 2 * j;
    u32 k = 0;
    if (vp->g == 0 || (vp->gl == 0 && vp->gr == 0)) {
        /* silent: every contribution is zero */
        *pos = p + (u64)n * step;
        return j + n;
    }
    if ((u64)addr + (u64)count * bpf <= GUEST_SPACE_SIZE) {
        const u8 *base = guest_mem + addr;
        if (!vp->lanes) {
            /* settings outside 0..127 leave the lanes to the plain formula */
        } else if (step <= SLOW_STEP && step != 0 && n >= 32) {
            *pos = mix_slow_run<FORMAT>(vp, base, acc, n, p);
            return j + n;
        } else if (step == 1ull << 32) {
            for (; k + group <= n; k += group, p += (u64)group << 32)
                add_lanes<FORMAT>(acc + 2 * k, lanes_consecutive<FORMAT>(base, (size_t)(p >> 32), vp), vp);
        } else {
            for (; k + group <= n; k += group, p += group * step)
                add_lanes<FORMAT>(acc + 2 * k, lanes_stepped<FORMAT>(base, p, step, vp), vp);
        }
        for (; k < n; k++, p += step) {
            s32 ls, rs;
            read_frame_at<FORMAT>(base + (size_t)(p >> 32) * bpf, vp->signed8, &ls, &rs);
            acc[2 * k] += scale(ls, vp->gl, vp->g);
            acc[2 * k + 1] += scale(rs, vp->gr, vp->g);
        }
    } else {
        for (; k < n; k++, p += step) {
            s32 ls, rs;
            read_frame(addr + (u32)(p >> 32) * bpf, FORMAT, vp->signed8, &ls, &rs);
            acc[2 * k] += scale(ls, vp->gl, vp->g);
            acc[2 * k + 1] += scale(rs, vp->gr, vp->g);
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
    memset(&vp, 0, sizeof vp);
    vp.format = snd_get(&v->format) & 3u;
    vp.signed8 = snd_get(&v->signed8);
    vp.bpf = snd_bytes_per_frame(vp.format);
    vp.step = snd_get64(&v->step);
    pan_gains(snd_get(&v->pan), &vp.gl, &vp.gr);
    vp.g = (s64)master * snd_get(&v->volume);
    vp.lanes = vp.g >= 0 && vp.g <= 16129 && vp.gl >= 0 && vp.gl <= 127 && vp.gr >= 0 && vp.gr <= 127;
    vp.full_g = vp.g == 16129;
    vp.full_gains = vp.gl == 127 && vp.gr == 127;
    if (vp.lanes) {
        lane_ratio_set(&vp.by_g, (u32)vp.g, (u32)vp.g, 16129, 30);
        lane_ratio_set(&vp.by_gain, (u32)vp.gl, (u32)vp.gr, 127, 22);
    }
    vp.bias8 = _mm_set1_epi16(vp.signed8 ? 0 : (s16)0x8000);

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
        if (path && *path) {
            capture_file = fopen(path, "wb");
            if (!capture_file)
                rt_log("sound: cannot write XQ_WAVOUT=%s (%s); the mix is not captured\n", path, strerror(errno));
        }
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
