/* samples.cpp: the handle block, sound-file decoding and the natives of the
 * digital part of the sound library.  Every native takes its arguments from
 * the guest stack (guest_arg), puts a result in eax when it has one and pops
 * its own return address. */
#include "samples.h"
#include "../core/regs.h"
#include "../services/mem.h"

#include <SDL.h>
#include <stddef.h>
#include <stdlib.h>

u32 snd_block_base;

/* ---- handle block ------------------------------------------------------------ */

/* Set once the heap had no room for the block in this program run, so
 * that the refusal is logged once. */
static u32 snd_block_refused;

u32 snd_block(void)
{
    if (!snd_block_base) {
        u32 base = mem_sbrk(SND_BLOCK_SIZE);
        if (!base) {
            /* No block: writing it at address 0 would overwrite the
             * real-mode vectors.  Every handle is refused instead. */
            if (!snd_block_refused)
                rt_log("sound: no guest memory for the sound handles\n");
            snd_block_refused = 1;
            return 0;
        }
        snd_block_base = base;
        guest_write_block(snd_block_base, "!GID", 4);
        guest_write_block(snd_block_base + 64, "!MDI", 4);
    }
    return snd_block_base;
}

void snd_block_forget(void)
{
    snd_block_base = 0;
    snd_block_refused = 0;
}

u32 snd_handle_addr(u32 kind, u32 index)
{
    u32 block = snd_block();
    return block ? block + SND_BLOCK_SAMPLES + 2048u * kind + SND_HANDLE_STEP * index : 0;
}

u64 snd_memory_span(u32 a) { return a < heap_top ? (u64)heap_top - a : 0; }

int snd_handle_index(u32 kind, u32 handle)
{
    if (!snd_block())
        return -1;
    u64 first = (u64)snd_handle_addr(kind, 0);
    u64 count = kind == SND_KIND_SAMPLE ? SND_VOICES : 8;
    if (handle < first)
        return -1;
    u64 d = handle - first;
    if (d >= count * SND_HANDLE_STEP || d % SND_HANDLE_STEP)
        return -1;
    return (int)(d / SND_HANDLE_STEP);
}

snd_sample *snd_sample_from_arg(void)
{
    int i = snd_handle_index(SND_KIND_SAMPLE, guest_arg(1));
    return i < 0 ? 0 : &snd_samples[i];
}

void snd_voice_defaults(snd_sample *v)
{
    memset(v, 0, sizeof *v);
    v->allocated = 1;
    v->status = SND_DONE;
    v->rate_hz = 11025;
    v->step = SND_STEP_DEFAULT;
    v->volume = 127;
    v->pan = 64;
    v->loop_count = 1;
    v->buffer_done[1] = 1;
    v->ready_marker = -2;
}

/* ---- double buffering ---------------------------------------------------------- */

s32 snd_voice_buffer_ready(snd_sample *v)
{
    if (v->ready_marker == -2) {
        v->ready_marker = -1;
        return 0;
    }
    u32 cur = snd_get(&v->current_buffer);
    if (v->ready_marker == -1) {
        v->ready_marker = (s32)cur;
        return 1;
    }
    if ((u32)v->ready_marker == cur)
        return -1;
    v->ready_marker = (s32)cur;
    return (s32)(cur ^ 1u);
}

void snd_voice_load_buffer(snd_sample *v, u32 buffer, u32 addr, u32 len)
{
    u32 b = buffer & 1u;
    snd_put64(&v->position[b], 0);
    v->buffer_done[b] = len == 0;
    v->buffer_len[b] = len;
    v->buffer_addr[b] = addr;
    /* Only a voice the guest holds is started: the mixer passes over the
     * others, which would answer "playing" for ever. */
    if (len && v->allocated && snd_get(&v->status) != SND_PLAYING)
        snd_put(&v->status, SND_PLAYING);
}

/* ---- natives ------------------------------------------------------------------- */

static void result(u32 v)
{
    cpu.eax = v;
    native_return();
}

static u32 clamp127(u32 arg)
{
    s32 v = (s32)arg;
    return v < 0 ? 0 : v > 127 ? 127 : (u32)v;
}

void snd_driver_install(void)
{
    if (getenv("XQ_NODIG")) {
        result(1);
        return;
    }
    snd_open_audio();
    u32 block = snd_block();
    if (!block) {
        result(1); /* the driver's failure answer */
        return;
    }
    /* A handle that cannot be stored where the guest asked is no install:
     * the guest would go on with whatever its variable held. */
    u32 out = guest_arg(1);
    if (out && !mem_buffer_in_program("sound", out, 4)) {
        result(1);
        return;
    }
    if (out)
        guest_write32(out, block);
    rt_log("sound: digital driver installed (native)\n");
    result(0);
}

void snd_driver_open(void)
{
    snd_open_audio();
    result(snd_block());
}

void snd_sample_release_all(void)
{
    snd_lock();
    for (u32 i = 0; i < SND_VOICES; i++) {
        snd_put(&snd_samples[i].allocated, 0);
        /* the mixer no longer plays it: a playing voice is done */
        if (snd_samples[i].status == SND_PLAYING)
            snd_put(&snd_samples[i].status, SND_DONE);
    }
    snd_unlock();
    native_return();
}

void snd_sample_allocate(void)
{
    u32 handle = 0;
    if (!snd_block()) {
        result(0);
        return;
    }
    snd_lock();
    for (u32 i = 0; i < SND_VOICES; i++) {
        if (!snd_samples[i].allocated) {
            snd_voice_defaults(&snd_samples[i]);
            handle = snd_handle_addr(SND_KIND_SAMPLE, i);
            break;
        }
    }
    snd_unlock();
    result(handle);
}

void snd_sample_release(void)
{
    snd_sample *v = snd_sample_from_arg();
    if (v) {
        snd_lock();
        v->allocated = 0;
        v->status = SND_FREE;
        snd_unlock();
    }
    native_return();
}

void snd_sample_init(void)
{
    snd_sample *v = snd_sample_from_arg();
    if (v) {
        snd_lock();
        snd_voice_defaults(v);
        snd_unlock();
    }
    native_return();
}

/* Buffer 0 from a file image, buffer 1 marked done.  The file is read
 * into a copy of the fields it sets, without the voice lock, so that the
 * mixer never waits for a walk through a file; the voice takes the result
 * under the lock (fields a partial read set stay set).  The main thread is
 * the only writer of these fields. */
static int load_file(snd_sample *v, u32 image)
{
    snd_sample parsed;
    memset(&parsed, 0, sizeof parsed);
    parsed.format = snd_get(&v->format);
    parsed.signed8 = snd_get(&v->signed8);
    parsed.rate_hz = (s32)snd_get((const u32 *)&v->rate_hz);
    parsed.step = snd_get64(&v->step);
    parsed.buffer_addr[0] = v->buffer_addr[0];
    parsed.buffer_len[0] = v->buffer_len[0];
    int ok = snd_parse_file(&parsed, image, snd_memory_span(image));

    snd_lock();
    snd_put(&v->format, parsed.format);
    snd_put(&v->signed8, parsed.signed8);
    snd_put((u32 *)&v->rate_hz, (u32)parsed.rate_hz);
    snd_put64(&v->step, parsed.step);
    v->buffer_addr[0] = parsed.buffer_addr[0];
    v->buffer_len[0] = parsed.buffer_len[0];
    v->current_buffer = 0;
    v->position[0] = 0;
    v->buffer_done[0] = 0;
    v->buffer_done[1] = 1;
    snd_unlock();
    return ok;
}

void snd_sample_set_file(void)
{
    snd_sample *v = snd_sample_from_arg();
    if (!v) {
        result(0);
        return;
    }
    result((u32)load_file(v, guest_arg(2)));
}

void snd_sample_allocate_file(void)
{
    u32 image = guest_arg(2);
    u32 handle = 0;
    if (!snd_block()) {
        result(0);
        return;
    }
    snd_sample *v = 0;
    snd_lock();
    for (u32 i = 0; i < SND_VOICES && !v; i++) {
        if (!snd_samples[i].allocated) {
            v = &snd_samples[i];
            snd_voice_defaults(v); /* taken, and done: the mixer leaves it alone */
        }
    }
    snd_unlock();
    if (v) {
        if (load_file(v, image)) {
            handle = snd_handle_addr(SND_KIND_SAMPLE, (u32)(v - snd_samples));
        } else {
            snd_lock();
            v->allocated = 0;
            snd_unlock();
        }
    }
    result(handle);
}

/* A buffer the mixer may read lies wholly in the program's memory; one that
 * does not (past the heap top, or wrapping at 4 GiB) is taken as no buffer,
 * with a log line, so that the audio thread never reads, nor commits, memory
 * the program was never given. */
static void buffer_in_memory(u32 *addr, u32 *len)
{
    if (!mem_buffer_in_program("sound", *addr, *len)) {
        *addr = 0;
        *len = 0;
    }
}

void snd_sample_set_address(void)
{
    snd_sample *v = snd_sample_from_arg();
    if (v) {
        u32 addr = guest_arg(2), len = guest_arg(3);
        buffer_in_memory(&addr, &len);
        snd_lock();
        v->buffer_addr[0] = addr;
        v->buffer_len[0] = len;
        v->buffer_addr[1] = 0;
        v->buffer_len[1] = 0;
        v->position[0] = 0;
        v->current_buffer = 0;
        v->buffer_done[0] = 0;
        v->buffer_done[1] = 1;
        snd_unlock();
    }
    native_return();
}

void snd_sample_set_type(void)
{
    snd_sample *v = snd_sample_from_arg();
    if (v) {
        snd_put(&v->format, guest_arg(2) & 3u);
        snd_put(&v->signed8, guest_arg(3) & 1u);
    }
    native_return();
}

void snd_sample_start(void)
{
    snd_sample *v = snd_sample_from_arg();
    if (v && v->allocated && snd_get(&v->status) != SND_FREE) {
        snd_lock();
        u32 c = v->current_buffer & 1u;
        if (v->buffer_addr[c] && v->buffer_len[c]) {
            v->position[c] = 0;
            v->eos_pending = 0;
            v->status = SND_PLAYING;
        }
        snd_unlock();
    }
    native_return();
}

/* Moves the status from one value to another (any non-free one when from
 * is 0).  Only a voice the guest holds goes back to playing. */
static void change_status(u32 from, u32 to)
{
    snd_sample *v = snd_sample_from_arg();
    if (v && (v->allocated || to != SND_PLAYING)) {
        u32 s = snd_get(&v->status);
        if (from ? s == from : s != SND_FREE)
            snd_put(&v->status, to);
    }
    native_return();
}

void snd_sample_stop(void) { change_status(SND_PLAYING, SND_STOPPED); }
void snd_sample_resume(void) { change_status(SND_STOPPED, SND_PLAYING); }
void snd_sample_end(void) { change_status(0, SND_DONE); }

void snd_sample_set_rate(void)
{
    snd_sample *v = snd_sample_from_arg();
    if (v) {
        s32 hz = (s32)guest_arg(2);
        snd_put((u32 *)&v->rate_hz, (u32)hz);
        snd_put64(&v->step, snd_step_of(hz));
    }
    native_return();
}

/* Stores the clamped or plain second argument in a field of the voice. */
static void set_field(size_t offset, int clamp)
{
    snd_sample *v = snd_sample_from_arg();
    if (v) {
        u32 value = guest_arg(2);
        snd_put((u32 *)((u8 *)v + offset), clamp ? clamp127(value) : value);
    }
    native_return();
}

void snd_sample_set_volume(void) { set_field(offsetof(snd_sample, volume), 1); }
void snd_sample_set_pan(void) { set_field(offsetof(snd_sample, pan), 1); }
void snd_sample_set_loop_count(void) { set_field(offsetof(snd_sample, loop_count), 0); }

/* Answers a field of the voice, or the bad-handle value. */
static void get_field(size_t offset, u32 bad)
{
    snd_sample *v = snd_sample_from_arg();
    result(v ? snd_get((const u32 *)((const u8 *)v + offset)) : bad);
}

void snd_sample_get_status(void) { get_field(offsetof(snd_sample, status), SND_FREE); }
void snd_sample_get_rate(void) { get_field(offsetof(snd_sample, rate_hz), 0); }
void snd_sample_get_volume(void) { get_field(offsetof(snd_sample, volume), 0); }
void snd_sample_get_pan(void) { get_field(offsetof(snd_sample, pan), 64); }
void snd_sample_get_loop_count(void) { get_field(offsetof(snd_sample, loop_count), 0); }

void snd_set_master_volume(void)
{
    snd_put(&snd_master_volume, clamp127(guest_arg(2)));
    native_return();
}

void snd_get_master_volume(void) { result(snd_get(&snd_master_volume)); }

void snd_sample_set_position(void)
{
    snd_sample *v = snd_sample_from_arg();
    if (v) {
        u32 bpf = snd_bytes_per_frame(snd_get(&v->format));
        u32 c = snd_get(&v->current_buffer) & 1u;
        snd_put64(&v->position[c], (u64)(guest_arg(2) / bpf) << 32);
    }
    native_return();
}

void snd_sample_get_position(void)
{
    snd_sample *v = snd_sample_from_arg();
    if (!v) {
        result(0);
        return;
    }
    u32 bpf = snd_bytes_per_frame(snd_get(&v->format));
    u32 c = snd_get(&v->current_buffer) & 1u;
    result((u32)(snd_get64(&v->position[c]) >> 32) * bpf);
}

void snd_min_buffer_size(void) { result(4096); }

void snd_sample_buffer_ready(void)
{
    snd_sample *v = snd_sample_from_arg();
    if (!v) {
        result((u32)-1);
        return;
    }
    snd_lock();
    s32 answer = snd_voice_buffer_ready(v);
    u32 cur = v->current_buffer, d0 = v->buffer_done[0], d1 = v->buffer_done[1];
    u32 status = v->status;
    snd_unlock();
    if (getenv("XQ_SNDLOG"))
        rt_log("snd %u: ready -> %d (cur %d done %d%d st %d)\n", (unsigned)SDL_GetTicks(), answer,
               (int)cur, (int)d0, (int)d1, (int)status);
    result((u32)answer);
}

void snd_sample_load_buffer(void)
{
    snd_sample *v = snd_sample_from_arg();
    u32 buffer = guest_arg(2), addr = guest_arg(3), len = guest_arg(4);
    if (v) {
        u32 taken_addr = addr, taken_len = len;
        buffer_in_memory(&taken_addr, &taken_len);
        snd_lock();
        snd_voice_load_buffer(v, buffer, taken_addr, taken_len);
        snd_unlock();
        if (getenv("XQ_SNDLOG"))
            rt_log("snd %u: load %u buf %08x len %u\n", (unsigned)SDL_GetTicks(), buffer, addr, len);
    }
    native_return();
}

/* Stores a guest address and answers the previous one. */
static void swap_callback(size_t offset)
{
    snd_sample *v = snd_sample_from_arg();
    if (!v) {
        result(0);
        return;
    }
    u32 *field = (u32 *)((u8 *)v + offset);
    u32 previous = snd_get(field);
    snd_put(field, guest_arg(2));
    result(previous);
}

void snd_sample_set_spare_callback(void) { swap_callback(offsetof(snd_sample, spare_callback)); }
void snd_sample_set_eob_callback(void) { swap_callback(offsetof(snd_sample, eob_callback)); }
void snd_sample_set_eos_callback(void) { swap_callback(offsetof(snd_sample, eos_callback)); }

void snd_sample_set_user_data(void)
{
    snd_sample *v = snd_sample_from_arg();
    u32 index = guest_arg(2);
    if (v && index < 8)
        v->user_data[index] = guest_arg(3);
    native_return();
}

void snd_sample_get_user_data(void)
{
    snd_sample *v = snd_sample_from_arg();
    u32 index = guest_arg(2);
    result(v && index < 8 ? v->user_data[index] : 0);
}

void snd_active_sample_count(void)
{
    u32 n = 0;
    for (u32 i = 0; i < SND_VOICES; i++)
        if (snd_get(&snd_samples[i].allocated) && snd_get(&snd_samples[i].status) == SND_PLAYING)
            n++;
    result(n);
}

/* Library entries with fixed answers. */
void midi_stub_zero(void) { result(0); }
void snd_stub_void(void) { native_return(); }
void snd_stub_one(void) { result(1); }
void snd_stub_zero(void) { result(0); }
