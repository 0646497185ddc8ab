/* input_script.h: the readers of the scripted inputs (XQ_CLICK, XQ_KEYS,
 * XQ_MOUSE).  Plain C with no Windows or SDL calls, so that the same code
 * also runs in the native fuzz loop. */
#ifndef QUENDAR_INPUT_SCRIPT_H
#define QUENDAR_INPUT_SCRIPT_H

#include <stddef.h>
#include <stdint.h>

#define INPUT_KEY_EVENTS 64u

struct input_key_event {
    uint32_t start_ms;
    uint32_t scancode; /* set 1 make code */
    uint32_t hold_ms;
    uint32_t state; /* 0 waiting, 1 pressed, 2 released */
};

/* Reads entry number index of a script whose entries are separated by ";"
 * as three decimal numbers with sep between them ("%d,%d,%d" for clicks,
 * "%d:%d:%d" for mouse motion).  Returns 1 when the entry exists and all
 * three numbers were read. */
int script_entry3(const char *script, uint32_t index, char sep, int32_t out[3]);

/* Reads every "%d:%x:%d" entry of a key script into out, at most max of
 * them; entries without all three fields are skipped.  Returns the count. */
uint32_t script_parse_keys(const char *script, input_key_event *out, uint32_t max);

/* Copies a script of length length into buf (size bytes).  One longer than
 * the buffer keeps only its whole entries: an entry cut in the middle could
 * still read as three numbers, the wrong ones ("10,10,5000" cut to
 * "10,10,50" clicks at once).  Returns 1 when it was cut. */
int script_fit(const char *script, size_t length, char *buf, size_t size);

#endif
