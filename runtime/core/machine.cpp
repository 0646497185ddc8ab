/* machine.cpp: the poll flag, the protected-mode vectors, software
 * interrupts and the periodic service.
 *
 * Only the pieces the dispatch core needs stand here so far: the vector
 * table with its default thunks, a software-interrupt entry that runs guest
 * handlers, and a service that clears the poll flag.  The interval timer,
 * the keyboard ring, the ports and the full service order come with the
 * machine model. */
#include "rt.h"

volatile u32 poll_flag;
u32 pm_vectors[256];

static u32 int_unprovided_count[256];

void irq_reset(void)
{
    for (u32 n = 0; n < 256; n++)
        pm_vectors[n] = RT_THUNK_BASE + n;
}

void rt_int(u32 vector, u32 from)
{
    vector &= 0xFF;
    u32 handler = pm_vectors[vector];
    if (handler && !rt_is_thunk(handler)) {
        irq_call_handler(handler);
        return;
    }
    if (int_unprovided_count[vector]++ == 0)
        rt_log("int %02xh at %08x not provided\n", vector, from);
}

void rt_service(void)
{
    poll_flag = 0;
}

void irq_set_vector(u32 vector, u32 addr)
{
    if (!rt_is_thunk(addr))
        rt_log("irq: vector %02x -> %08x\n", vector & 0xFF, addr);
    pm_vectors[vector & 0xFF] = addr;
}

u32 irq_get_vector(u32 vector) { return pm_vectors[vector & 0xFF]; }
