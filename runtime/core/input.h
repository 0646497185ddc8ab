/* input.h: the host input pump, which moves SDL keyboard and mouse input
 * (and the scripted inputs XQ_CLICK, XQ_KEYS, XQ_MOUSE) into the emulated PC. */
#ifndef QUENDAR_INPUT_H
#define QUENDAR_INPUT_H

#include "rt.h"
#include "input_script.h"

#define KEYMAP_SIZE 83u

struct keymap_entry {
    s32 sdl_scancode;
    u8 pc_scancode; /* set 1 make code */
    u8 ascii;       /* without Shift */
    u8 ascii_shift; /* with Shift */
};

extern const keymap_entry keymap[KEYMAP_SIZE];

/* The host pointer in game pixels of the current mode and the host buttons
 * (bit 0 left, bit 1 right, bit 2 middle). */
extern s32 mouse_x, mouse_y;
extern u32 mouse_buttons;
u32 mouse_get_buttons(void);

/* The pump's time is frame building's millisecond clock (video_clock_ms),
 * the one seam through which tests drive time. */
/* Whether the window has input focus, behind a seam for the same reason. */
extern int (*input_has_focus)(void);

void input_pump(void);

/* The keymap entry of an SDL scancode, or of a set 1 make code; 0 when none. */
const keymap_entry *keymap_find_sdl(s32 sdl_scancode);
const keymap_entry *keymap_find_pc(u32 pc_scancode);

/* Forgets the scripts and the last tick, so the next pump reads the
 * environment again (tests). */
void input_reset_state(void);

#endif
