/* demo_sound.h: the demo's sound library: digital samples from WAV file
 * images and XMIDI sequences, each routine served by the runtime. */
#ifndef DEMO_SOUND_H
#define DEMO_SOUND_H

typedef unsigned int snd_handle;

/* 0 when installed; *driver receives the driver handle. */
int snd_driver_install(snd_handle *driver);
/* A voice playing the WAV image at image (kept by the caller), or 0. */
snd_handle snd_sample_allocate_file(snd_handle driver, const void *image);
int snd_sample_set_file(snd_handle sample, const void *image);
void snd_sample_start(snd_handle sample);
void snd_sample_end(snd_handle sample);
unsigned snd_sample_get_status(snd_handle sample);

int midi_driver_install(snd_handle *driver);
snd_handle xmidi_sequence_allocate(snd_handle driver);
/* 1 when sequence number n of the XMIDI image at image is loaded. */
int xmidi_sequence_init(snd_handle sequence, const void *image, int n);
/* 0 plays the sequence over and over. */
void xmidi_sequence_set_loop_count(snd_handle sequence, int count);
void xmidi_sequence_start(snd_handle sequence);
void xmidi_sequence_end(snd_handle sequence);
unsigned xmidi_sequence_get_status(snd_handle sequence);

#endif
