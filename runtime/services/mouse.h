/* mouse.h: the int 33h mouse driver's state and its entries outside int 33h. */
#ifndef QUENDAR_MOUSE_H
#define QUENDAR_MOUSE_H

#include "../core/rt.h"

#define MOUSE_EVENT_RING 32u /* holds at most 31 events */

struct mouse_queued_event {
    u32 condition; /* bit 0 motion, bits 1/2 left press/release, 3/4 right, 5/6 middle */
    u32 buttons;   /* button state after the change */
};

/* The driver's state lives for the process: a program start resets none of it. */
extern u32 mouse_handler, mouse_handler_mask;
extern mouse_queued_event mouse_events[MOUSE_EVENT_RING];
extern u32 mouse_event_write, mouse_event_read;
extern u32 mouse_button_state;
extern u32 mouse_press_count[3], mouse_release_count[3];
extern s32 mouse_mickeys_x, mouse_mickeys_y, mouse_rem_x, mouse_rem_y;
extern s32 mouse_min_x, mouse_max_x, mouse_min_y, mouse_max_y;
extern s32 mouse_last_x, mouse_last_y;
extern u32 mouse_fn_uses[64];
extern u32 mouse_delivering;
/* SDL tick of the guest's last read of the motion counters (function 0Bh). */
extern u64 mouse_motion_read_ticks;

/* Host relative motion in pixels, scaled by the sensitivity into mickeys. */
void mouse_add_motion(s32 dx, s32 dy);
/* Buttons that changed (bit 0 left, 1 right, 2 middle) and whether they went down. */
void mouse_button_event(u32 buttons, u32 pressed);
/* Delivers queued events to the guest's handler; once per periodic service. */
void mouse_deliver_events(void);
/* The pointer in the guest's coordinate range. */
void mouse_get_position(s32 *x, s32 *y);
/* Moves the pointer to a position of the guest's range (and the host pointer). */
void mouse_set_position(s32 x, s32 y);
/* Runs the guest's event handler once with the standard registers. */
void mouse_call_handler(u32 condition, u32 buttons);

/* The guest's event handler and its event mask, for DOS exec: a child gets
 * none and the parent's comes back afterwards.  Setting one empties the
 * event ring. */
void mouse_get_handler(u32 *addr, u32 *mask);
void mouse_set_handler(u32 addr, u32 mask);

/* Back to the state at process start (tests). */
void mouse_reset_state(void);

#endif
