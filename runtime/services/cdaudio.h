/* cdaudio.h: CD audio played from the ripped tracks under cdaudio (toc.txt
 * and trackNN.wav), through an SDL playback device of its own.  The play
 * state is changed on the main thread under the device lock; the device's
 * callback reads the current track's sectors on the audio thread. */
#ifndef QUENDAR_CDAUDIO_H
#define QUENDAR_CDAUDIO_H

#include "../core/rt.h"
#include "cdaudio_toc.h"

#define CDAUDIO_SECTOR 2352u   /* bytes of one audio sector: 588 stereo frames */
#define CDAUDIO_WAV_HEADER CDAUDIO_TRACK_HEADER /* bytes before a track file's first sector */

extern cdaudio_table cdaudio_toc;

void cdaudio_load_toc(void);
void cdaudio_play(u32 start, u32 count);
void cdaudio_stop(void);
void cdaudio_resume(void);
void cdaudio_set_volume(int v);
int cdaudio_busy(void);
/* Answers the audio IOCTL queries (codes 4, 10, 11, 12, 15) into the control
 * block at guest address block; 0 with nothing written for other codes. */
int cdaudio_ioctl_input(u32 block, u32 code);
/* 1 when the track's file is open and its header is the ripped layout. */
int cdaudio_open_track(int track);
void cdaudio_callback(void *user, u8 *out, int len);

/* Play-state reads for the tests and the status word. */
u32 cdaudio_position(void);
int cdaudio_is_playing(void);
int cdaudio_is_paused(void);
u32 cdaudio_play_end(void);
int cdaudio_get_volume(void);
int cdaudio_has_device(void);

/* Closes the device and the track file and goes back to the state at process
 * start (the table of contents is read again at the next use). */
void cdaudio_close(void);

#endif
