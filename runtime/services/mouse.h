/* mouse.h: the mouse driver's entries outside int 33h. */
#ifndef QUENDAR_MOUSE_H
#define QUENDAR_MOUSE_H

#include "../core/rt.h"

/* Delivers queued mouse events to the guest's int 33h event handler; called
 * once per periodic service. */
void mouse_deliver_events(void);

#endif
