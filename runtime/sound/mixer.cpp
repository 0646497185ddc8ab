/* mixer.cpp: the SDL playback device and the mixer of the 32 sample voices.
 *
 * Arithmetic of one voice sample: G = master volume x voice volume, and
 * each side adds gain x ((sample x G) / 16129) / 127 in 64-bit signed
 * arithmetic with truncating divisions (16129 = 127 x 127), so full volume
 * passes a sample through unchanged before the pan gain. */
#include "mixer.h"

#include <SDL.h>
#include <stdlib.h>

snd_sample snd_samples[SND_VOICES];
u32 snd_device;
SDL_mutex *snd_mutex;
u32 snd_muted;
u32 snd_master_volume = 127;

static s32 mix_acc[2 * SND_MIX_FRAMES_MAX];
static FILE *capture_file;
static u32 capture_examined;

u64 snd_step_of(s32 rate_hz)
{
    if (rate_hz <= 0)
        return SND_STEP_DEFAULT;
    return (u64)((double)rate_hz / (double)SND_OUTPUT_HZ * 4294967296.0);
}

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
static void mix_voice(snd_sample *v, u32 frames, s64 master)
{
    u32 format = snd_get(&v->format) & 3u;
    u32 signed8 = snd_get(&v->signed8);
    u32 bpf = snd_bytes_per_frame(format);
    u64 step = snd_get64(&v->step);
    s64 gl, gr;
    pan_gains(snd_get(&v->pan), &gl, &gr);
    s64 g = master * (s64)snd_get(&v->volume);

    u32 j = 0;
    while (j < frames) {
        u32 c = snd_get(&v->current_buffer) & 1u;
        u32 addr = v->buffer_addr[c];
        u32 count = v->buffer_len[c] / bpf;
        u64 pos = snd_get64(&v->position[c]);
        if (addr && (pos >> 32) < count) {
            while (j < frames && (pos >> 32) < count) {
                s32 ls, rs;
                read_frame(addr + (u32)(pos >> 32) * bpf, format, signed8, &ls, &rs);
                mix_acc[2 * j] += (s32)(gl * ((ls * g) / 16129) / 127);
                mix_acc[2 * j + 1] += (s32)(gr * ((rs * g) / 16129) / 127);
                pos += step;
                j++;
            }
            snd_put64(&v->position[c], pos);
            continue;
        }
        /* Buffer c has ended. */
        u32 o = c ^ 1u;
        u32 loops = snd_get(&v->loop_count);
        if (v->buffer_done[o] && buffer_has_data(v, c, bpf) && loops != 1) {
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
    s64 master = snd_get(&snd_master_volume);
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
