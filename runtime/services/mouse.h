/* mouse.h: the mouse driver's entries outside int 33h. */
#ifndef QUENDAR_MOUSE_H
#define QUENDAR_MOUSE_H

#include "../core/rt.h"

/* Delivers queued mouse events to the guest's int 33h event handler; called
 * once per periodic service. */
void mouse_deliver_events(void);

/* The guest's event handler and its event mask, for DOS exec: a child gets
 * none and the parent's comes back afterwards. */
void mouse_get_handler(u32 *addr, u32 *mask);
void mouse_set_handler(u32 addr, u32 mask);

#endif
