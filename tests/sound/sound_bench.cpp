/* sound_bench: the mixer's speed with 32 voices and 1024-frame callbacks,
 * against real time and against a plain loop that only sums the same
 * samples with clamping.  A benchmark, not a test: bench/sound.sh runs it. */
#include "rt.h"
#include "services/mem.h"
#include "sound/mixer.h"
#include "sound/samples.h"

#include <windows.h>

#define VOICES 32
#define FRAMES 1024
#define CALLBACKS 1000
#define ROUNDS 8
#define DATA 0x00800000u
#define DATA_FRAMES 65536u

static double seconds(void)
{
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    return (double)c.QuadPart / (double)f.QuadPart;
}

static s16 out[2 * FRAMES];
static s32 acc[2 * FRAMES];

/* The plain loop: every voice's 16-bit stereo frames summed and clamped. */
static void reference_pass(u32 callback)
{
    memset(acc, 0, sizeof acc);
    for (u32 v = 0; v < VOICES; v++) {
        const s16 *src = (const s16 *)guest_ptr(DATA + v * DATA_FRAMES * 4);
        u32 first = (callback * FRAMES) % (DATA_FRAMES - FRAMES);
        for (u32 j = 0; j < FRAMES; j++) {
            acc[2 * j] += src[2 * (first + j)];
            acc[2 * j + 1] += src[2 * (first + j) + 1];
        }
    }
    for (u32 k = 0; k < 2 * FRAMES; k++) {
        s32 s = acc[k];
        out[k] = (s16)(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
    }
}

int main(void)
{
    rt_reserve_guest_memory();
    rt_exception_handler_install();
    mem_init();
    u32 seed = 1;
    for (u32 i = 0; i < VOICES * DATA_FRAMES * 2; i++) {
        seed = seed * 1103515245u + 12345u;
        guest_write16(DATA + 2 * i, (u16)((seed >> 16) & 0x1FFF));
    }
    for (u32 v = 0; v < VOICES; v++) {
        snd_sample *s = &snd_samples[v];
        snd_voice_defaults(s);
        s->buffer_addr[0] = DATA + v * DATA_FRAMES * 4;
        s->buffer_len[0] = DATA_FRAMES * 4;
        s->format = SND_FMT_16BIT | SND_FMT_STEREO;
        s->step = snd_step_of(44100 - (s32)v * 700); /* rates differ as in a game */
        s->pan = v * 4;
        s->volume = 100;
        s->loop_count = 0;
        s->status = SND_PLAYING;
    }
    /* Rounds of both sides in turn; the fastest round of each counts, so a
     * burst of other work on a shared machine does not land on one side. */
    double mixer = 1e30, plain = 1e30;
    for (u32 round = 0; round < ROUNDS; round++) {
        double t0 = seconds();
        for (u32 c = 0; c < CALLBACKS; c++)
            snd_mix(0, (u8 *)out, sizeof out);
        double t = seconds() - t0;
        mixer = t < mixer ? t : mixer;
        t0 = seconds();
        for (u32 c = 0; c < CALLBACKS; c++)
            reference_pass(c);
        t = seconds() - t0;
        plain = t < plain ? t : plain;
    }
    double frames = (double)CALLBACKS * FRAMES;
    double audio_seconds = frames / 44100.0;
    printf("sound mixer: %d voices, %d-frame callbacks, %d callbacks, fastest of %d rounds\n", VOICES, FRAMES,
           CALLBACKS, ROUNDS);
    printf("  voice samples mixed per second: %.0f\n", frames * VOICES / mixer);
    printf("  real time: %.1fx (target >= 100x)\n", audio_seconds / mixer);
    printf("  time against the plain summing loop: %.2fx (target <= 4x)\n", mixer / plain);
    return 0;
}
