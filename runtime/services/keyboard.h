/* keyboard.h: the keyboard BIOS's key buffer, which the host event pump fills
 * and int 16h and the DOS console functions read. */
#ifndef QUENDAR_KEYBOARD_H
#define QUENDAR_KEYBOARD_H

#include "../core/rt.h"

#define KEY_BUFFER_SIZE 64u /* holds at most 63 keys */

/* Each key is scan code * 256 + ASCII code. */
extern u16 key_buffer[KEY_BUFFER_SIZE];
extern u32 key_write_index, key_read_index;

/* Appends a key and returns 1, or returns 0 when the buffer is full (then
 * the key is dropped). */
int kbd_buffer_put(u16 key);
/* 1 when a key is waiting; runs the event pump first. */
int kbd_buffer_ready(void);
/* Takes the next key into *key and returns 1.  With wait 0 returns 0 when
 * the buffer is empty; with wait set, keeps the machine running (periodic
 * service, frames, event pump) until a key arrives. */
int kbd_buffer_get(u16 *key, int wait);
/* Empties the buffer (tests). */
void kbd_buffer_clear(void);

#endif
