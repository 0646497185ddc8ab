/* keyboard.h: the keyboard buffer as the DOS console functions use it. */
#ifndef QUENDAR_KEYBOARD_H
#define QUENDAR_KEYBOARD_H

#include "../core/rt.h"

int kbd_buffer_ready(void);
int kbd_buffer_get(u16 *key, int wait);

#endif
