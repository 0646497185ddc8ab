/* sequencer.cpp: XMIDI sequences played through the MIDI output on the main
 * thread, the sequence natives of the sound library, the sound service pump
 * and the reset at every program start and exec. */
#include "sequencer.h"
#include "samples.h"
#include "../core/machine.h"
#include "../services/mem.h"

#include <windows.h>
#include <mmsystem.h>
#include <stdlib.h>

// One record per sequence handle; the record's index is also the handle's index in the block and
// the index into xmidi_pause_time.
xmidi_sequence xmidi_sequences[XMIDI_SEQUENCES];
// Counted in midi_send whether or not an output is open, so it also grows with XQ_HIDDEN set;
// snd_service logs it when XQ_MIDILOG is set.
u32 midi_message_count;
// Scales every channel volume sent by midi_send_volume; 127 leaves the sequence volume unchanged.
u32 midi_master_volume = 127;
// Only slots 1 to 8 are ever set by midi_lock_channel, while midi_release_channel may clear any
// slot 0 to 15.
u8 midi_channel_locks[16];
// The snd_now time of the last stop of each sequence, 0 when it has none since its load; resume
// shifts the schedule by the time since then.
double xmidi_pause_time[XMIDI_SEQUENCES];
u32 midi_spare_value_a, midi_spare_value_b;

// Set on the first midi_open even when it fails, so a missing output is looked for only once until
// midi_forget_output.
static u32 midi_open_tried;
// While 0, midi_send counts but sends nothing and midi_send_sysex returns at once.
static u32 midi_out_ready;
// Shared by every sysex send; midi_send_sysex does not return until the output has given it back
// or has been reset.
static u8 midi_sysex_buffer[MIDI_SYSEX_MAX];
static double midi_log_time;

#define MIDI_STILL_PLAYING 65u     /* MIDIERR_STILLPLAYING */
#define SYSEX_WAIT_MS 2000u

/* ---- MIDI output ----------------------------------------------------------------- */

static HMIDIOUT winmm_out;

static int winmm_open(void)
{
    // The MIDI mapper device with no callback; only success is reported, the error code is
    // dropped.
    return midiOutOpen(&winmm_out, MIDI_MAPPER, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR;
}

static void winmm_short_msg(u32 msg) { midiOutShortMsg(winmm_out, msg); }
static u32 winmm_prepare(midihdr_tag *h) { return midiOutPrepareHeader(winmm_out, h, sizeof(MIDIHDR)); }
static u32 winmm_long_msg(midihdr_tag *h) { return midiOutLongMsg(winmm_out, h, sizeof(MIDIHDR)); }
static u32 winmm_unprepare(midihdr_tag *h) { return midiOutUnprepareHeader(winmm_out, h, sizeof(MIDIHDR)); }
static void winmm_reset(void) { midiOutReset(winmm_out); }

const midi_sink midi_winmm_sink = {winmm_open,    winmm_short_msg, winmm_prepare,
                                   winmm_long_msg, winmm_unprepare, winmm_reset};
// A copy of the Windows sink that tests may overwrite; every output call in this file goes through
// it.
midi_sink midi_output = midi_winmm_sink;

void midi_open(void)
{
    if (midi_open_tried)
        return;
    midi_open_tried = 1;
    // With XQ_HIDDEN set no device is opened: midi_out_ready stays 0 and the sequencer runs
    // silently.
    if (getenv("XQ_HIDDEN"))
        return;
    if (midi_output.open()) {
        midi_out_ready = 1;
        rt_log("music: Windows MIDI synthesizer\n");
    } else {
        rt_log("music: no MIDI output\n");
    }
}

void midi_forget_output(void)
{
    midi_open_tried = 0;
    midi_out_ready = 0;
}

// Reports whether midi_open found an output, not whether it was tried.
int midi_output_open(void) { return (int)midi_out_ready; }

/* Every short message counts, also without an output. */
static void midi_send(u32 status, u32 d1, u32 d2)
{
    // The status goes in the low byte and the data bytes above it, each masked to 8 bits: status
    // 0x90, key 60, velocity 100 packs to 0x643C90.
    midi_message_count++;
    if (midi_out_ready)
        midi_output.short_msg((status & 0xFFu) | (d1 & 0xFFu) << 8 | (d2 & 0xFFu) << 16);
}

double snd_now(void)
{
    // Seconds since the PIT clock's counter started, the time base for every schedule and ramp in
    // this file.
    return (double)pit_clock.counter() / (double)pit_clock.frequency();
}

/* ---- volume and silence ------------------------------------------------------------ */

/* The volume now, with a running ramp taken into account; a ramp that is
 * due ends here. */
static s32 current_volume(xmidi_sequence *s)
{
    // A negative target means no ramp, so the stored volume is the answer.
    if (s->ramp_target < 0)
        return s->volume;
    double elapsed = (snd_now() - s->ramp_start) * 1000.0;
    // Once the ramp time has passed, the target becomes the stored volume and the ramp ends, so
    // later calls skip the arithmetic.
    if (s->ramp_ms <= elapsed) {
        s->volume = s->ramp_target;
        s->ramp_target = -1;
        return s->volume;
    }
    // Linear in time: from 0 to 100 over 1000 ms, after 250 ms this gives 0 + 100 * 250 / 1000 =
    // 25.
    return s->ramp_from + (s32)((double)(s->ramp_target - s->ramp_from) * elapsed / s->ramp_ms);
}

void midi_send_volume(xmidi_sequence *s, u32 ch)
{
    s32 v = current_volume(s);
    // The channel's last controller 7 is scaled by the sequence volume and then by the master
    // volume, truncating at each step: volume 64 and controller 100 give 6400 / 127 = 50, and
    // master 64 then gives 3200 / 127 = 25.
    s32 value = (s32)midi_master_volume * (v * (s32)s->cc7_shadow[ch] / 127) / 127;
    midi_send(0xB0u | s->channel_map[ch], 7, (u32)value);
}

static void send_volume_all(xmidi_sequence *s)
{
    for (u32 ch = 0; ch < 16; ch++)
        midi_send_volume(s, ch);
}

void midi_silence_sequence(xmidi_sequence *s)
{
    // Pending note-offs are sent first, to the physical channels they were recorded with, and the
    // list is emptied.
    for (u32 i = 0; i < s->note_off_count; i++)
        midi_send(0x80u | s->note_off[i].channel, s->note_off[i].key, 0);
    s->note_off_count = 0;
    // Then all-notes-off (123) and sustain off (64) on each mapped channel catch any note the list
    // missed.
    for (u32 ch = 0; ch < 16; ch++) {
        midi_send(0xB0u | s->channel_map[ch], 123, 0);
        midi_send(0xB0u | s->channel_map[ch], 64, 0);
    }
}

// Logical channel n plays on physical channel n until xmidi_sequence_map_channel changes it.
static void identity_map(xmidi_sequence *s)
{
    for (u32 ch = 0; ch < 16; ch++)
        s->channel_map[ch] = (u8)ch;
}

/* ---- loading ----------------------------------------------------------------------- */

static int xmidi_bad(u32 a)
{
    rt_log("music: bad XMIDI image %08x\n", a);
    return 0;
}

int xmidi_load(xmidi_sequence *s, u32 a, u32 n)
{
    // A playing record is silenced before its events move, since its pending note-offs belong to
    // the old image.
    if (s->status == XMIDI_PLAYING)
        midi_silence_sequence(s);
    // The search for the EVNT data is bounded by the program memory at a, so a broken image cannot
    // make it read beyond the heap top.
    xmidi_events found;
    if (!xmidi_find_events(a, n, &found, snd_memory_span(a)))
        return xmidi_bad(a);
    s->evnt_addr = found.evnt_addr;
    s->evnt_len = found.evnt_len;
    s->rbrn_addr = found.rbrn_addr;
    // A loaded sequence waits stopped; it plays only after xmidi_sequence_start, which rewinds and
    // reschedules it again.
    s->status = XMIDI_STOPPED;
    s->tempo_percent = 100;
    s->loop_count = 1;
    rt_log("music: sequence %d of %08x, %u bytes of events%s\n", (int)n, a, found.evnt_len,
           found.rbrn_addr ? ", branch points" : "");
    s->cursor = 0;
    s->loop_depth = 0;
    identity_map(s);
    s->next_event_time = snd_now();
    // Every channel's controller 7 starts at 100 until the events set it.
    memset(s->cc7_shadow, 100, sizeof s->cc7_shadow);
    /* The pause time of whatever this record played before does not carry
     * over: a resume of the new sequence would wait out that old pause. */
    xmidi_pause_time[s - xmidi_sequences] = 0;
    return 1;
}

/* ---- playing ----------------------------------------------------------------------- */

static double tick_length(const xmidi_sequence *s)
{
    // A tempo below 1 percent plays at 100 percent rather than dividing by zero or a negative.
    if (s->tempo_percent < 1)
        return 1.0 / 120.0;
    // 0.8333... is 100 / 120, so at 100 percent a tick is 1/120 s and at 200 percent 1/240 s.
    return 0.8333333333333334 / s->tempo_percent;
}

/* An event byte; past the end of the events it reads as 0. */
static u32 ev_byte(const xmidi_sequence *s, u32 off)
{
    // Reads past evnt_len give 0, a delay byte, so a truncated event ends in harmless delays
    // rather than a read outside the events.
    return off < s->evnt_len ? guest_read8(s->evnt_addr + off) : 0;
}

/* A variable-length number of at most 4 bytes at the cursor; moves it. */
static u32 ev_varlen(xmidi_sequence *s)
{
    // Seven bits per byte, the high bit saying another follows: 0x81 0x00 gives 1 << 7 | 0 = 128;
    // a fifth byte is never read.
    u32 v = 0;
    for (u32 i = 0; i < 4; i++) {
        u32 b = ev_byte(s, s->cursor++);
        v = v << 7 | (b & 0x7Fu);
        if (!(b & 0x80u))
            break;
    }
    return v;
}

// The guest address passed to the sequence's callbacks, the same handle the program got from
// allocation.
static u32 sequence_handle(const xmidi_sequence *s)
{
    return snd_handle_addr(SND_KIND_SEQUENCE, (u32)(s - xmidi_sequences));
}

static void send_due_note_offs(xmidi_sequence *s, double now)
{
    u32 i = 0;
    while (i < s->note_off_count) {
        // A due entry is replaced by the last one and the list shrinks, so i stays put to check
        // the moved entry; order is not kept.
        xmidi_note_off *n = &s->note_off[i];
        if (n->time <= now) {
            midi_send(0x80u | n->channel, n->key, 0);
            *n = s->note_off[--s->note_off_count];
        } else {
            i++;
        }
    }
}

/* Controller events; loops (116, 117) and the trigger (119) are the
 * sequencer's own, 110..120 are never sent. */
static void play_controller(xmidi_sequence *s, u32 ch, u32 c, u32 v)
{
    // Controller 7 is kept in the shadow and sent through midi_send_volume so the sequence and
    // master volumes apply to it.
    if (c == 7) {
        s->cc7_shadow[ch] = (u8)v;
        midi_send_volume(s, ch);
    } else if (c == 116) {
        // The loop start is the cursor after this event; a fifth nested loop start is ignored, and
        // its end then acts on the enclosing loop.
        if (s->loop_depth < 4) {
            s->loop_stack[s->loop_depth].cursor = s->cursor;
            s->loop_stack[s->loop_depth].count = v;
            s->loop_depth++;
        }
    } else if (c == 117) {
        // Only a value of 64 or more ends a loop pass, and only when a loop is open.
        if (v >= 64 && s->loop_depth > 0) {
            xmidi_loop *top = &s->loop_stack[s->loop_depth - 1];
            // A count of 0 repeats forever and is never popped.
            if (top->count == 0) {
                s->cursor = top->cursor;
            } else if (--top->count > 0) {
                s->cursor = top->cursor;
            } else {
                s->loop_depth--;
            }
        }
    } else if (c == 119) {
        // The callback gets the sequence handle and the controller value, and may stop, release or
        // reload the sequence, which play_sequence checks after each step.
        if (s->trigger_cb)
            rt_call_callback(s->trigger_cb, sequence_handle(s), v);
    } else if (c < 110 || c > 120) {
        // Reached only for controllers outside 110 to 120, which go out on the mapped channel.
        midi_send(0xB0u | s->channel_map[ch], c, v);
    }
}

/* One event or delay run at the cursor. */
static void play_event(xmidi_sequence *s)
{
    // Bytes below 0x80 are delay ticks, everything else a status byte.
    u32 b = ev_byte(s, s->cursor);
    if (b < 0x80u) {
        /* At most XMIDI_DELAY_RUN_STEP bytes of a run per step; the rest
         * follows in the next steps.  Delays only add to next_event_time,
         * so the event after the run is due at the same time, and a long
         * run of zeros in an endless sequence cannot make one service call
         * walk it thousands of times. */
        u32 sum = 0, end = s->evnt_len - s->cursor > XMIDI_DELAY_RUN_STEP ? s->cursor + XMIDI_DELAY_RUN_STEP
                                                                           : s->evnt_len;
        // The caller ensures cursor < evnt_len, so the subtraction above cannot wrap, and the run
        // stops early at the first status byte.
        while (s->cursor < end && (b = ev_byte(s, s->cursor)) < 0x80u) {
            sum += b;
            s->cursor++;
        }
        // Each delay byte is up to 127 ticks: bytes 60 and 60 at 100 percent push the next event 1
        // s later.
        s->next_event_time += sum * tick_length(s);
        return;
    }
    // The event's own channel selects the controller shadow and loop data, while the mapped
    // channel m is what goes out.
    u32 ch = b & 0x0Fu, m = s->channel_map[ch];
    u32 d1 = ev_byte(s, s->cursor + 1), d2 = ev_byte(s, s->cursor + 2);
    switch (b & 0xF0u) {
    // Note-off, key pressure and pitch bend carry two data bytes.
    case 0x80:
    case 0xA0:
    case 0xE0:
        midi_send((b & 0xF0u) | m, d1, d2);
        s->cursor += 3;
        return;
    // Program change and channel pressure carry one data byte.
    case 0xC0:
    case 0xD0:
        midi_send((b & 0xF0u) | m, d1, 0);
        s->cursor += 2;
        return;
    // An XMIDI note-on has velocity followed by a duration in ticks instead of a later note-off
    // event.
    case 0x90: {
        s->cursor += 3;
        // The duration is read after the three fixed bytes, so the cursor ends past it.
        u32 duration = ev_varlen(s);
        midi_send(0x90u | m, d1, d2);
        // With 256 notes already pending the note sounds but no note-off is recorded for it;
        // silencing still catches it through all-notes-off.
        if (s->note_off_count < XMIDI_NOTE_OFF_MAX) {
            xmidi_note_off *n = &s->note_off[s->note_off_count++];
            // The note ends duration ticks after the event's own time, not after the current time:
            // duration 60 at 100 percent ends it 0.5 s after next_event_time.
            n->time = s->next_event_time + duration * tick_length(s);
            n->channel = (u8)m;
            n->key = (u8)d1;
        }
        return;
    }
    case 0xB0:
        s->cursor += 3;
        play_controller(s, ch, d1, d2);
        return;
    }
    // Here b is 0xF0 or above: the status byte itself is always skipped, and bytes other than the
    // cases below take no data.
    s->cursor++;
    // A meta event: type byte, a variable length and that many bytes of data, all skipped.
    if (b == 0xFFu) {
        u32 type = ev_byte(s, s->cursor++);
        u32 len = ev_varlen(s);
        // The skip saturates at 0xFFFFFFFF rather than wrapping, so a huge length ends the events
        // instead of moving the cursor backwards.
        s->cursor = (u64)s->cursor + len > 0xFFFFFFFFu ? 0xFFFFFFFFu : s->cursor + len;
        // End of track (type 0x2F) moves the cursor to at least evnt_len, so the next step takes
        // the end-of-events path.
        if (type == 0x2Fu)
            s->cursor = s->cursor > s->evnt_len ? s->cursor : s->evnt_len;
    } else if (b == 0xF0u || b == 0xF7u) {
        // Sysex in the event stream is skipped by its length and never sent.
        u32 len = ev_varlen(s);
        s->cursor = (u64)s->cursor + len > 0xFFFFFFFFu ? 0xFFFFFFFFu : s->cursor + len;
    }
}

/* The end of the events: 1 when this sequence is done for this call. */
static int end_of_events(xmidi_sequence *s)
{
    /* The count goes down in 64 bits and stops at the lowest 32-bit value:
     * wrapped, the most negative count would turn into 2^31 - 1 plays left. */
    int counted = s->loop_count != 0;
    // 1 becomes 0 and ends the sequence; 3 becomes 2 and plays again; 0 is endless and is never
    // decremented.
    s64 left = (s64)s->loop_count - 1;
    // A negative count such as -5 goes to -6 and also ends the sequence below.
    if (counted)
        s->loop_count = left < INT32_MIN ? INT32_MIN : (s32)left;
    // Silencing comes before the end callback so the program's callback starts from quiet
    // channels.
    if (counted && left < 1) {
        midi_silence_sequence(s);
        s->status = XMIDI_DONE;
        if (s->end_cb)
            rt_call_callback(s->end_cb, sequence_handle(s), 0);
        return 1;
    }
    // Replay starts from the top with loops closed and volumes back at 100; next_event_time is
    // kept, so the replay follows the last delay without a gap.
    s->cursor = 0;
    s->loop_depth = 0;
    memset(s->cc7_shadow, 100, sizeof s->cc7_shadow);
    return 0;
}

// Due note-offs go first, then events whose time has come, at most XMIDI_STEP_BUDGET per call, so
// an event stream without delays cannot hold the main thread; the rest follows in the next call.
static void play_sequence(xmidi_sequence *s, double now)
{
    send_due_note_offs(s, now);
    for (u32 steps = 0; steps < XMIDI_STEP_BUDGET; steps++) {
        /* A callback may have stopped, released or reloaded the sequence. */
        if (!s->allocated || s->status != XMIDI_PLAYING || now < s->next_event_time)
            return;
        // A cursor at or past the end, for instance after end of track or a branch to a far
        // offset, ends the pass.
        if (s->cursor >= s->evnt_len) {
            if (end_of_events(s))
                return;
            continue;
        }
        play_event(s);
    }
}

// Callbacks for digital voices are delivered here on the main thread rather than where the pending
// flags are set.
static void deliver_voice_callbacks(void)
{
    for (u32 i = 0; i < SND_VOICES; i++) {
        snd_sample *v = &snd_samples[i];
        // Voices that are not allocated are skipped; their pending flags are left as they are.
        if (!snd_get(&v->allocated))
            continue;
        // Each pending flag is taken even when no callback is stored, so one end of buffer leads
        // to at most one call.
        if (snd_take(&v->eob_pending) && snd_get(&v->eob_callback))
            rt_call_callback(snd_get(&v->eob_callback), snd_handle_addr(SND_KIND_SAMPLE, i), 0);
        if (snd_take(&v->eos_pending) && snd_get(&v->eos_callback))
            rt_call_callback(snd_get(&v->eos_callback), snd_handle_addr(SND_KIND_SAMPLE, i), 0);
    }
}

// Called from the periodic service; it moves ramps, plays due events and delivers voice callbacks,
// in that order.
void snd_service(void)
{
    double now = snd_now();
    // A rate-limited count for diagnosing MIDI traffic, at most once every five seconds.
    if (getenv("XQ_MIDILOG") && now - midi_log_time > 5.0) {
        midi_log_time = now;
        rt_log("music: %u MIDI messages so far\n", midi_message_count);
    }
    for (u32 i = 0; i < XMIDI_SEQUENCES; i++) {
        xmidi_sequence *s = &xmidi_sequences[i];
        if (!s->allocated)
            continue;
        // While a ramp runs the volumes are resent on each call so the device follows it;
        // current_volume ends the ramp once due, which stops the resending.
        if (s->ramp_target >= 0)
            send_volume_all(s);
        if (s->status == XMIDI_PLAYING)
            play_sequence(s, now);
    }
    // Voice callbacks follow the sequences, so both kinds of callback are made from this call in a
    // fixed order.
    deliver_voice_callbacks();
}

void snd_reset(void)
{
    // The voices are cleared while holding snd_lock, the lock the voice fields are read and
    // written under.
    snd_lock();
    memset(snd_samples, 0, sizeof snd_samples);
    snd_unlock();
    // Sequences are silenced before the memset below wipes their note-off lists and channel maps.
    for (u32 i = 0; i < XMIDI_SEQUENCES; i++)
        if (xmidi_sequences[i].allocated)
            midi_silence_sequence(&xmidi_sequences[i]);
    memset(xmidi_sequences, 0, sizeof xmidi_sequences);
    memset(midi_channel_locks, 0, sizeof midi_channel_locks);
    // Reset all controllers (121) and all notes off (123) on every physical channel, also those no
    // sequence mapped.
    if (midi_out_ready) {
        for (u32 ch = 0; ch < 16; ch++) {
            midi_send(0xB0u | ch, 121, 0);
            midi_send(0xB0u | ch, 123, 0);
        }
    }
    // The next program gets a new handle block from its own heap.
    snd_block_forget();
    midi_master_volume = 127;
    snd_put(&snd_master_volume, 127);
    midi_spare_value_a = 0;
    midi_spare_value_b = 0;
}

/* ---- natives ------------------------------------------------------------------------ */

static void result(u32 v)
{
    // Natives answer in eax before returning to the guest.
    cpu.eax = v;
    native_return();
}

xmidi_sequence *xmidi_sequence_from_arg(void)
{
    // A handle outside the sequence slots of the block, or any handle when there is no block,
    // gives null.
    int i = snd_handle_index(SND_KIND_SEQUENCE, guest_arg(1));
    return i < 0 ? 0 : &xmidi_sequences[i];
}

static s32 clamp127(s32 v) { return v < 0 ? 0 : v > 127 ? 127 : v; }

// Answers 0 and writes the MIDI-driver handle (block + 64) to the optional output pointer; answers
// 1 when the block cannot be made or the pointer is not in the program's memory.
void midi_driver_install(void)
{
    midi_open();
    u32 block = snd_block();
    if (!block) {
        result(1); /* as the digital driver answers a failure */
        return;
    }
    u32 out = guest_arg(1);
    if (out && !mem_buffer_in_program("music", out, 4)) {
        result(1);
        return;
    }
    if (out)
        guest_write32(out, block + 64);
    result(0);
}

void midi_driver_open(void)
{
    midi_open();
    u32 block = snd_block();
    // The handle is the MIDI-driver slot at block + 64, or 0 when the heap has no room for the
    // block.
    result(block ? block + 64 : 0);
}

void xmidi_sequence_release_all(void)
{
    for (u32 i = 0; i < XMIDI_SEQUENCES; i++) {
        xmidi_sequence *s = &xmidi_sequences[i];
        if (s->allocated) {
            midi_silence_sequence(s);
            s->allocated = 0;
            s->status = XMIDI_DONE;
        }
    }
    native_return();
}

void xmidi_sequence_allocate(void)
{
    // Without a block there are no handles to give out, so allocation answers 0.
    if (!snd_block()) {
        result(0);
        return;
    }
    for (u32 i = 0; i < XMIDI_SEQUENCES; i++) {
        xmidi_sequence *s = &xmidi_sequences[i];
        if (s->allocated)
            continue;
        // The first free record is wiped and given defaults; answering 0 means all 8 are in use.
        memset(s, 0, sizeof *s);
        s->allocated = 1;
        s->status = XMIDI_DONE;
        s->volume = 127;
        s->ramp_target = -1;
        s->tempo_percent = 100;
        s->loop_count = 1;
        identity_map(s);
        result(snd_handle_addr(SND_KIND_SEQUENCE, i));
        return;
    }
    result(0);
}

void xmidi_sequence_release(void)
{
    // The handle must still be valid for the block, not for the record's allocation, so releasing
    // twice is harmless.
    xmidi_sequence *s = xmidi_sequence_from_arg();
    if (s) {
        /* The pump passes over a released sequence: it is done, not
         * playing or stopped for ever. */
        midi_silence_sequence(s);
        s->allocated = 0;
        s->status = XMIDI_DONE;
    }
    native_return();
}

void xmidi_sequence_init(void)
{
    xmidi_sequence *s = xmidi_sequence_from_arg();
    // Arguments 2 and 3 are the image address and the sequence number in it; the answer is 1 when
    // loaded.
    result(s ? (u32)xmidi_load(s, guest_arg(2), guest_arg(3)) : 0);
}

void xmidi_sequence_start(void)
{
    xmidi_sequence *s = xmidi_sequence_from_arg();
    // A record never loaded has evnt_addr 0 and is not started.
    if (s && s->allocated && s->evnt_addr) {
        midi_open();
        // Start always restarts from the top, silencing what a playing sequence still holds.
        midi_silence_sequence(s);
        s->cursor = 0;
        s->loop_depth = 0;
        s->status = XMIDI_PLAYING;
        s->next_event_time = snd_now();
        memset(s->cc7_shadow, 100, sizeof s->cc7_shadow);
        send_volume_all(s);
    }
    native_return();
}

void xmidi_sequence_stop(void)
{
    xmidi_sequence *s = xmidi_sequence_from_arg();
    if (s && s->status == XMIDI_PLAYING) {
        s->status = XMIDI_STOPPED;
        // The pause time lets resume keep the delay to the next event that was left when stopped.
        xmidi_pause_time[s - xmidi_sequences] = snd_now();
        midi_silence_sequence(s);
    }
    native_return();
}

void xmidi_sequence_resume(void)
{
    xmidi_sequence *s = xmidi_sequence_from_arg();
    if (s && s->allocated && s->status == XMIDI_STOPPED && s->evnt_addr) {
        double now = snd_now();
        double paused = xmidi_pause_time[s - xmidi_sequences];
        s->status = XMIDI_PLAYING;
        // Due at 10.5 s, stopped at 10.2 s and resumed at 13.2 s, the next event is due at 13.5 s;
        // with no recorded stop the shift is 0.
        s->next_event_time += now - (paused == 0 ? now : paused);
    }
    native_return();
}

void xmidi_sequence_end(void)
{
    xmidi_sequence *s = xmidi_sequence_from_arg();
    // Only a playing or stopped sequence is ended; one already done keeps its status and its end
    // callback is not called here.
    if (s && (s->status == XMIDI_PLAYING || s->status == XMIDI_STOPPED)) {
        midi_silence_sequence(s);
        s->status = XMIDI_DONE;
    }
    native_return();
}

void xmidi_sequence_set_tempo(void)
{
    xmidi_sequence *s = xmidi_sequence_from_arg();
    // Taken as is, including 0 or negative values, which tick_length plays at 100 percent.
    if (s)
        s->tempo_percent = (s32)guest_arg(2);
    native_return();
}

void xmidi_sequence_set_volume(void)
{
    xmidi_sequence *s = xmidi_sequence_from_arg();
    if (s) {
        s32 volume = clamp127((s32)guest_arg(2));
        s32 ms = (s32)guest_arg(3);
        // A time below 1 ms sets the volume at once and cancels any running ramp.
        if (ms < 1) {
            s->volume = volume;
            s->ramp_target = -1;
        } else {
            // A new ramp starts from the volume heard now, so a ramp replaced halfway does not
            // jump.
            s->ramp_from = current_volume(s);
            s->ramp_target = volume;
            s->ramp_start = snd_now();
            s->ramp_ms = ms;
        }
        send_volume_all(s);
    }
    native_return();
}

void xmidi_sequence_set_loop_count(void)
{
    xmidi_sequence *s = xmidi_sequence_from_arg();
    if (s)
        s->loop_count = (s32)guest_arg(2);
    native_return();
}

void xmidi_sequence_get_status(void)
{
    xmidi_sequence *s = xmidi_sequence_from_arg();
    // 1 for an unknown handle, a value that is none of the status codes.
    result(s ? s->status : 1);
}

void xmidi_sequence_get_tempo(void)
{
    xmidi_sequence *s = xmidi_sequence_from_arg();
    result(s ? (u32)s->tempo_percent : 100);
}

void xmidi_sequence_get_volume(void)
{
    xmidi_sequence *s = xmidi_sequence_from_arg();
    result(s ? (u32)current_volume(s) : 0);
}

void xmidi_sequence_get_loop_count(void)
{
    xmidi_sequence *s = xmidi_sequence_from_arg();
    // The plays left, which end_of_events counts down, not the number set.
    result(s ? (u32)s->loop_count : 0);
}

void midi_set_master_volume(void)
{
    // Clamped to 0..127 and applied at once to every playing sequence; stopped ones pick it up at
    // their next start or volume send.
    midi_master_volume = (u32)clamp127((s32)guest_arg(2));
    for (u32 i = 0; i < XMIDI_SEQUENCES; i++) {
        xmidi_sequence *s = &xmidi_sequences[i];
        if (s->allocated && s->status == XMIDI_PLAYING)
            send_volume_all(s);
    }
    native_return();
}

void midi_get_master_volume(void) { result(midi_master_volume); }

void xmidi_active_sequence_count(void)
{
    u32 n = 0;
    // Counts playing sequences only; stopped ones are not active.
    for (u32 i = 0; i < XMIDI_SEQUENCES; i++)
        if (xmidi_sequences[i].allocated && xmidi_sequences[i].status == XMIDI_PLAYING)
            n++;
    result(n);
}

void xmidi_sequence_get_position(void)
{
    xmidi_sequence *s = xmidi_sequence_from_arg();
    if (s) {
        // Both outputs, when given and inside the program's memory, are always answered with 0.
        u32 p1 = guest_arg(2), p2 = guest_arg(3);
        if (p1 && mem_buffer_in_program("music", p1, 4))
            guest_write32(p1, 0);
        if (p2 && mem_buffer_in_program("music", p2, 4))
            guest_write32(p2, 0);
    }
    native_return();
}

void xmidi_sequence_branch(void)
{
    xmidi_sequence *s = xmidi_sequence_from_arg();
    u32 marker = guest_arg(2);
    // The RBRN data is a 16-bit entry count followed by 6-byte entries of a 16-bit marker and a
    // 32-bit event offset.
    if (s && s->rbrn_addr) {
        /* Only entries inside the program's memory are looked at: a forged
         * count must not walk the table out of it. */
        u64 span = snd_memory_span(s->rbrn_addr);
        u32 count = span >= 2 ? guest_read16(s->rbrn_addr) : 0;
        // A count too big for the memory is cut to what fits: a span of 20 bytes allows (20 - 2) /
        // 6 = 3 entries.
        if (2 + 6 * (u64)count > span)
            count = span >= 2 ? (u32)((span - 2) / 6) : 0;
        for (u32 i = 0; i < count; i++) {
            u32 entry = s->rbrn_addr + 2 + 6 * i;
            // The first entry whose marker matches wins; an unknown marker leaves the sequence
            // untouched.
            if (guest_read16(entry) == marker) {
                midi_silence_sequence(s);
                s->loop_depth = 0;
                // The jump closes open loops and takes effect at once; an offset past the events
                // just ends the pass.
                s->cursor = guest_read32(entry + 2);
                s->next_event_time = snd_now();
                break;
            }
        }
    }
    native_return();
}

/* Stores a guest callback address in the sequence and answers the previous. */
static void swap_callback(size_t offset)
{
    xmidi_sequence *s = xmidi_sequence_from_arg();
    if (!s) {
        result(0);
        return;
    }
    // offset names one of the u32 callback fields, as each native below passes with offsetof.
    u32 *field = (u32 *)((u8 *)s + offset);
    u32 previous = *field;
    *field = guest_arg(2);
    result(previous);
}

void xmidi_sequence_set_trigger_callback(void) { swap_callback(offsetof(xmidi_sequence, trigger_cb)); }
void xmidi_sequence_set_end_callback(void) { swap_callback(offsetof(xmidi_sequence, end_cb)); }
void xmidi_sequence_set_spare_callback_a(void) { swap_callback(offsetof(xmidi_sequence, spare_cb_a)); }
void xmidi_sequence_set_spare_callback_b(void) { swap_callback(offsetof(xmidi_sequence, spare_cb_b)); }

static void swap_value(u32 *field)
{
    // Answers the old value and stores argument 2, as swap_callback does for the sequence
    // callbacks.
    u32 previous = *field;
    *field = guest_arg(2);
    result(previous);
}

void midi_set_spare_value_a(void) { swap_value(&midi_spare_value_a); }
void midi_set_spare_value_b(void) { swap_value(&midi_spare_value_b); }

void xmidi_sequence_set_user_data(void)
{
    xmidi_sequence *s = xmidi_sequence_from_arg();
    u32 index = guest_arg(2);
    // Eight user values per sequence; an index of 8 or more is ignored.
    if (s && index < 8)
        s->user_data[index] = guest_arg(3);
    native_return();
}

void xmidi_sequence_get_user_data(void)
{
    xmidi_sequence *s = xmidi_sequence_from_arg();
    u32 index = guest_arg(2);
    result(s && index < 8 ? s->user_data[index] : 0);
}

/* Channels 9 down to 2 (1-based) can be locked; the locks only record who
 * owns a channel. */
void midi_lock_channel(void)
{
    // Slots are handed out from 8 down to 1 and answered 1-based: the first call gives 9, then 8,
    // down to 2; with all held the answer is 0.
    for (u32 slot = 8; slot >= 1; slot--) {
        if (!midi_channel_locks[slot]) {
            midi_channel_locks[slot] = 1;
            result(slot + 1);
            return;
        }
    }
    result(0);
}

void midi_release_channel(void)
{
    u32 channel = guest_arg(2);
    // Also sends all-notes-off on the released channel so nothing keeps sounding on it.
    if (channel >= 1 && channel <= 16) {
        midi_channel_locks[channel - 1] = 0;
        midi_send(0xB0u | (channel - 1), 123, 0);
    }
    native_return();
}

void xmidi_sequence_map_channel(void)
{
    xmidi_sequence *s = xmidi_sequence_from_arg();
    u32 logical = guest_arg(2), physical = guest_arg(3);
    // Both numbers are 1-based; any out of 1..16 leaves the map unchanged.
    if (s && logical >= 1 && logical <= 16 && physical >= 1 && physical <= 16)
        s->channel_map[logical - 1] = (u8)(physical - 1);
    native_return();
}

void xmidi_sequence_get_channel_map(void)
{
    xmidi_sequence *s = xmidi_sequence_from_arg();
    u32 logical = guest_arg(2);
    // An unknown sequence or channel answers the channel it was asked about, as an unmapped
    // channel would.
    if (s && logical >= 1 && logical <= 16)
        result(s->channel_map[logical - 1] + 1u);
    else
        result(logical);
}

void midi_send_message(void)
{
    u32 handle = guest_arg(2), status = guest_arg(3);
    u32 d1 = guest_arg(4), d2 = guest_arg(5);
    midi_open();
    int i = snd_handle_index(SND_KIND_SEQUENCE, handle);
    // With a sequence handle the status channel goes through that sequence's map; any other handle
    // sends to the raw channel.
    u32 channel = i < 0 ? (status & 0x0Fu) : xmidi_sequences[i].channel_map[status & 0x0Fu];
    midi_send((status & 0xF0u) | channel, d1 & 0xFFu, d2 & 0xFFu);
    native_return();
}

/* A system-exclusive message up to and including its F7h, at most 512
 * bytes.  The wait for the output to give the buffer back is bounded: after
 * two seconds the output is reset and the header unprepared once more. */
void midi_send_sysex(void)
{
    u32 addr = guest_arg(2);
    // The native returns before sending, so the wait below happens after the guest's return is set
    // up.
    native_return();
    /* The message is read only from the program's memory: one that runs
     * into its end is cut there, as one without F7h is cut at 512 bytes. */
    u64 span = snd_memory_span(addr);
    // At most 512 bytes, and fewer when the program's memory ends sooner: a span of 300 allows
    // 300.
    u32 most = span < MIDI_SYSEX_MAX ? (u32)span : MIDI_SYSEX_MAX;
    // A message that does not start with F0h is not sent.
    if (!midi_out_ready || most == 0 || guest_read8(addr) != 0xF0u)
        return;
    u32 n = 0;
    while (n < most) {
        u8 b = guest_read8(addr + n);
        // The F7h is copied too; the loop then stops with it included in n.
        midi_sysex_buffer[n++] = b;
        if (b == 0xF7u)
            break;
    }
    MIDIHDR hdr;
    memset(&hdr, 0, sizeof hdr);
    hdr.lpData = (LPSTR)midi_sysex_buffer;
    hdr.dwBufferLength = n;
    hdr.dwBytesRecorded = n;
    // An unprepared header is never sent, so nothing needs giving back on that path.
    if (midi_output.prepare(&hdr) != MMSYSERR_NOERROR)
        return;
    midi_output.long_msg(&hdr);
    ULONGLONG start = GetTickCount64();
    // The header lives on this stack frame and the buffer is shared, so the function waits until
    // the output gives them back.
    while (midi_output.unprepare(&hdr) == MIDI_STILL_PLAYING) {
        if (GetTickCount64() - start >= SYSEX_WAIT_MS) {
            midi_output.reset();
            midi_output.unprepare(&hdr);
            return;
        }
        // Polls every millisecond until the unprepare no longer reports the buffer still in use.
        Sleep(1);
    }
}

void xmidi_sequence_get_controller(void)
{
    xmidi_sequence *s = xmidi_sequence_from_arg();
    u32 channel = guest_arg(2), controller = guest_arg(3);
    // Only controller 7 is kept per channel; every other controller, and any channel outside
    // 1..16, answers 0.
    if (s && controller == 7 && channel >= 1 && channel <= 16)
        result(s->cc7_shadow[channel - 1]);
    else
        result(0);
}
