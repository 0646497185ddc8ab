/* samples.h: the sound library's handle block and its digital natives.
 *
 * Guest code names the drivers, voices and sequences by addresses inside
 * one 8 KiB block of its own heap:
 *   +0     digital-driver handle, tag "!GID"
 *   +64    MIDI-driver handle, tag "!MDI"
 *   +256   32 sample handles, 64 bytes apart
 *   +2304  8 sequence handles, 64 bytes apart */
#ifndef QUENDAR_SAMPLES_H
#define QUENDAR_SAMPLES_H

#include "mixer.h"

#define SND_BLOCK_SIZE 8192u
#define SND_BLOCK_SAMPLES 256u
#define SND_BLOCK_SEQUENCES 2304u
#define SND_HANDLE_STEP 64u

enum { SND_KIND_SAMPLE = 0, SND_KIND_SEQUENCE = 1 };

/* Guest address of the block, 0 until made in this program run. */
extern u32 snd_block_base;

/* Makes the block when it does not exist yet; returns its address, or 0
 * when the heap has no room for it (nothing is written then). */
u32 snd_block(void);
/* Forgets the block (at every program start and exec). */
void snd_block_forget(void);
/* The guest handle of a voice or sequence; 0 when there is no block. */
u32 snd_handle_addr(u32 kind, u32 index);
/* Index of the record a handle names (kind: sample or sequence), or -1. */
int snd_handle_index(u32 kind, u32 handle);
/* The voice named by the native's first argument, or null. */
snd_sample *snd_sample_from_arg(void);
/* Reads a RIFF WAVE or Creative Voice File image at guest address a into
 * buffer 0 of the voice; 1 when understood.  span is the number of bytes of
 * guest memory from a that the file may lie in: a file that runs past them
 * is refused (0) with a log line. */
int snd_parse_file(snd_sample *v, u32 a, u64 span);
/* Bytes of the program's memory from guest address a: everything below the
 * heap top (low memory, the loaded program and its heap); 0 above it. */
u64 snd_memory_span(u32 a);
/* A voice as allocation and init leave it. */
void snd_voice_defaults(snd_sample *v);
/* The double-buffer handshake: which buffer the guest may fill next. */
s32 snd_voice_buffer_ready(snd_sample *v);
void snd_voice_load_buffer(snd_sample *v, u32 buffer, u32 addr, u32 len);

void snd_driver_install(void);
void snd_driver_open(void);
void snd_sample_release_all(void);
void snd_sample_allocate(void);
void snd_sample_release(void);
void snd_sample_init(void);
void snd_sample_set_file(void);
void snd_sample_allocate_file(void);
void snd_sample_set_address(void);
void snd_sample_set_type(void);
void snd_sample_start(void);
void snd_sample_stop(void);
void snd_sample_resume(void);
void snd_sample_end(void);
void snd_sample_set_rate(void);
void snd_sample_set_volume(void);
void snd_sample_set_pan(void);
void snd_sample_set_loop_count(void);
void snd_sample_get_status(void);
void snd_sample_get_rate(void);
void snd_sample_get_volume(void);
void snd_sample_get_pan(void);
void snd_sample_get_loop_count(void);
void snd_set_master_volume(void);
void snd_get_master_volume(void);
void snd_sample_set_position(void);
void snd_sample_get_position(void);
void snd_min_buffer_size(void);
void snd_sample_buffer_ready(void);
void snd_sample_load_buffer(void);
void snd_sample_set_spare_callback(void);
void snd_sample_set_eob_callback(void);
void snd_sample_set_eos_callback(void);
void snd_sample_set_user_data(void);
void snd_sample_get_user_data(void);
void snd_active_sample_count(void);
void midi_stub_zero(void);
void snd_stub_void(void);
void snd_stub_one(void);
void snd_stub_zero(void);

#endif
