/* mixer_rule.h: the mixing rule written out plainly, one output frame at a
 * time, every frame read through the wrapping guest helpers, in 64-bit
 * arithmetic.  The mixer's tests compare its output and voice records with
 * it, under Wine and in the native sanitizer build. */
#ifndef QUENDAR_MIXER_RULE_H
#define QUENDAR_MIXER_RULE_H

#include "sound/mixer.h"

#include <vector>

/* The contribution of one sample on one side. */
static inline s32 mixer_rule_side(s32 sample, s64 pan_gain, s64 volume, s64 master)
{
    s64 g = master * volume;
    s64 scaled = ((s64)sample * g) / 16129;
    return (s32)((pan_gain * scaled) / 127);
}

static inline void mixer_rule_gains(u32 pan, s64 *l, s64 *r)
{
    *l = pan <= 64 ? 127 : 254 - 2 * (s64)pan;
    *r = pan >= 64 ? 127 : 2 * (s64)pan;
}

/* One voice pass over frames output frames, added into acc (left, right). */
static inline void mixer_rule_voice(snd_sample *v, s64 *acc, u32 frames, s64 master)
{
    u32 bpf = snd_bytes_per_frame(v->format & 3);
    s64 gl, gr;
    mixer_rule_gains(v->pan, &gl, &gr);
    for (u32 j = 0; j < frames;) {
        u32 c = v->current_buffer & 1, o = c ^ 1;
        if (v->buffer_addr[c] && (v->position[c] >> 32) < v->buffer_len[c] / bpf) {
            u32 a = v->buffer_addr[c] + (u32)(v->position[c] >> 32) * bpf;
            s32 l, r;
            if (v->format & SND_FMT_16BIT) {
                l = (s16)guest_read16(a);
                r = (v->format & SND_FMT_STEREO) ? (s16)guest_read16(a + 2) : l;
            } else {
                u8 b0 = guest_read8(a), b1 = (v->format & SND_FMT_STEREO) ? guest_read8(a + 1) : b0;
                l = v->signed8 ? (s8)b0 * 256 : ((s32)b0 - 128) * 256;
                r = v->signed8 ? (s8)b1 * 256 : ((s32)b1 - 128) * 256;
            }
            acc[2 * j] += mixer_rule_side(l, gl, v->volume, master);
            acc[2 * j + 1] += mixer_rule_side(r, gr, v->volume, master);
            v->position[c] += v->step;
            j++;
            continue;
        }
        if (v->buffer_done[o] && v->buffer_addr[c] && v->buffer_len[c] / bpf >= 1 && v->loop_count != 1) {
            if (v->loop_count > 1)
                v->loop_count--;
            v->position[c] = 0;
            continue;
        }
        v->buffer_done[c] = 1;
        v->eob_pending = 1;
        if (v->buffer_done[o] || v->buffer_len[o] == 0) {
            v->status = SND_DONE;
            v->eos_pending = 1;
            return;
        }
        v->current_buffer = o;
    }
}

/* Whether the mixer left a voice's play state as the rule leaves it. */
static inline bool mixer_rule_same_state(const snd_sample &a, const snd_sample &b)
{
    return a.status == b.status && a.current_buffer == b.current_buffer && a.position[0] == b.position[0] &&
           a.position[1] == b.position[1] && a.buffer_done[0] == b.buffer_done[0] &&
           a.buffer_done[1] == b.buffer_done[1] && a.loop_count == b.loop_count && a.eob_pending == b.eob_pending &&
           a.eos_pending == b.eos_pending;
}

/* Every playing voice of the count mixed over frames, clamped to 16 bits. */
static inline std::vector<s16> mixer_rule_mix(snd_sample *voices, u32 count, u32 frames, s64 master)
{
    std::vector<s64> acc(2 * (size_t)frames, 0);
    for (u32 i = 0; i < count; i++)
        if (voices[i].allocated && voices[i].status == SND_PLAYING)
            mixer_rule_voice(&voices[i], acc.data(), frames, master);
    std::vector<s16> out(2 * (size_t)frames);
    for (size_t k = 0; k < out.size(); k++)
        out[k] = (s16)(acc[k] > 32767 ? 32767 : acc[k] < -32768 ? -32768 : acc[k]);
    return out;
}

#endif
