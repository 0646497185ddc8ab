/* mouse.cpp: the mouse driver.  Not provided yet: every call is logged and answered
 * with the carry flag set. */
#include "services.h"
#include "mouse.h"

void mouse_int33(void)
{
    rt_log("mouse_int33: function %04x not provided\n", cpu.eax & 0xFFFF);
    cpu.cf = 1;
}

/* No mouse events are queued yet, so there is nothing to deliver. */
void mouse_deliver_events(void) {}

/* The guest's event handler (int 33h function 0Ch).  Only kept and handed
 * back so far: no events are delivered yet. */
static u32 mouse_handler, mouse_mask;

void mouse_get_handler(u32 *addr, u32 *mask)
{
    *addr = mouse_handler;
    *mask = mouse_mask;
}

void mouse_set_handler(u32 addr, u32 mask)
{
    mouse_handler = addr;
    mouse_mask = mask;
}
