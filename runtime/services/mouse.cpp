/* mouse.cpp: the mouse driver.  Not provided yet: every call is logged and answered
 * with the carry flag set. */
#include "services.h"
#include "mouse.h"

void mouse_int33(void)
{
    rt_log("mouse_int33: function %04x not provided\n", cpu.eax & 0xFFFF);
    cpu.cf = 1;
}

/* No event handler can be installed yet, so there is nothing to deliver. */
void mouse_deliver_events(void) {}
