/* sequencer.h: the XMIDI sequencer, the MIDI output and the sound service
 * pump.
 *
 * XMIDI event streams store each note with its duration, separate events
 * by runs of delay bytes at 120 ticks per second and use controllers 116
 * and 117 for loops and 119 for callbacks into the program.  snd_service
 * plays them on the main thread from the periodic service and also
 * delivers the digital voices' end-of-buffer and end-of-sample callbacks. */
#ifndef QUENDAR_SEQUENCER_H
#define QUENDAR_SEQUENCER_H

#include "../core/rt.h"

#define XMIDI_SEQUENCES 8
#define XMIDI_NOTE_OFF_MAX 256
#define XMIDI_STEP_BUDGET 4096
#define XMIDI_DELAY_RUN_STEP 256 /* delay bytes summed in one step */
#define MIDI_SYSEX_MAX 512

enum { XMIDI_DONE = 2, XMIDI_PLAYING = 4, XMIDI_STOPPED = 8 };

struct xmidi_loop {
    u32 cursor;
    u32 count;
};

struct xmidi_note_off {
    double time;
    u8 channel;
    u8 key;
};

struct xmidi_sequence {
    u32 allocated;
    u32 status;
    u32 evnt_addr;
    u32 evnt_len;
    u32 rbrn_addr;
    u32 cursor;
    double next_event_time;
    s32 volume;
    s32 ramp_target; /* -1: no ramp */
    double ramp_start;
    double ramp_ms;
    s32 ramp_from;
    s32 tempo_percent;
    s32 loop_count; /* plays left, 0 endless */
    xmidi_loop loop_stack[4];
    u32 loop_depth;
    u32 trigger_cb;
    u32 spare_cb_a, spare_cb_b;
    u32 end_cb;
    u32 user_data[8];
    u8 channel_map[16];
    u8 cc7_shadow[16];
    xmidi_note_off note_off[XMIDI_NOTE_OFF_MAX];
    u32 note_off_count;
};

extern xmidi_sequence xmidi_sequences[XMIDI_SEQUENCES];
extern u32 midi_message_count;
extern u32 midi_master_volume;
extern u8 midi_channel_locks[16];
extern double xmidi_pause_time[XMIDI_SEQUENCES];
extern u32 midi_spare_value_a, midi_spare_value_b;

/* Where MIDI goes: the Windows MIDI mapper by default; tests put a recorder
 * here.  Results of prepare, long_msg and unprepare are MMRESULT codes. */
struct midihdr_tag;
struct midi_sink {
    int (*open)(void); /* 1 when an output is open */
    void (*short_msg)(u32 msg);
    u32 (*prepare)(struct midihdr_tag *hdr);
    u32 (*long_msg)(struct midihdr_tag *hdr);
    u32 (*unprepare)(struct midihdr_tag *hdr);
    void (*reset)(void);
};
extern midi_sink midi_output;
extern const midi_sink midi_winmm_sink;

/* Opens the MIDI output on the first call only. */
void midi_open(void);
/* Forgets that the output was opened (tests only: the next midi_open opens
 * again). */
void midi_forget_output(void);
int midi_output_open(void);

double snd_now(void);
void midi_silence_sequence(xmidi_sequence *s);
void midi_send_volume(xmidi_sequence *s, u32 channel);
/* Where sequence n of an XMIDI image lies: its EVNT data and the RBRN data
 * before it (0 when none).  0 when the image holds no such sequence, or
 * when finding it would read past span bytes of guest memory from a (then
 * with a log line). */
struct xmidi_events {
    u32 evnt_addr, evnt_len, rbrn_addr;
};
int xmidi_find_events(u32 a, u32 n, xmidi_events *out, u64 span);
/* Loads sequence n of the XMIDI image at a; 1 on success. */
int xmidi_load(xmidi_sequence *s, u32 a, u32 n);
xmidi_sequence *xmidi_sequence_from_arg(void);

void snd_service(void);
/* Stops every voice and sequence and resets the sound library (at every
 * program start and exec). */
void snd_reset(void);

void midi_driver_install(void);
void midi_driver_open(void);
void xmidi_sequence_release_all(void);
void xmidi_sequence_allocate(void);
void xmidi_sequence_release(void);
void xmidi_sequence_init(void);
void xmidi_sequence_start(void);
void xmidi_sequence_stop(void);
void xmidi_sequence_resume(void);
void xmidi_sequence_end(void);
void xmidi_sequence_set_tempo(void);
void xmidi_sequence_set_volume(void);
void xmidi_sequence_set_loop_count(void);
void xmidi_sequence_get_status(void);
void xmidi_sequence_get_tempo(void);
void xmidi_sequence_get_volume(void);
void xmidi_sequence_get_loop_count(void);
void midi_set_master_volume(void);
void midi_get_master_volume(void);
void xmidi_active_sequence_count(void);
void xmidi_sequence_get_position(void);
void xmidi_sequence_branch(void);
void xmidi_sequence_set_trigger_callback(void);
void xmidi_sequence_set_end_callback(void);
void xmidi_sequence_set_spare_callback_a(void);
void xmidi_sequence_set_spare_callback_b(void);
void midi_set_spare_value_a(void);
void midi_set_spare_value_b(void);
void xmidi_sequence_set_user_data(void);
void xmidi_sequence_get_user_data(void);
void midi_lock_channel(void);
void midi_release_channel(void);
void xmidi_sequence_map_channel(void);
void xmidi_sequence_get_channel_map(void);
void midi_send_message(void);
void midi_send_sysex(void);
void xmidi_sequence_get_controller(void);

#endif
