/* dos_pending.cpp: temporary stand-ins for functions of the machine and the
 * memory services that the DOS services call while those are built on other
 * branches.  This file goes away when they arrive. */
#include "mem.h"
#include "../core/machine.h"

void irq_set_vector(u32 n, u32 addr)
{
    n &= 0xFF;
    if (!rt_is_thunk(addr))
        rt_log("irq: vector %02x -> %08x\n", n, addr);
    pm_vectors[n] = addr;
}

u32 irq_get_vector(u32 n)
{
    return pm_vectors[n & 0xFF];
}

u32 sel_base(u16 selector)
{
    (void)selector;
    return 0; /* only the flat selectors exist so far */
}

void seg_load_es(u16 selector)
{
    cpu.sel[SEG_ES] = selector;
    cpu.seg_base[SEG_ES] = sel_base(selector);
}

u32 addr_es(u32 offset)
{
    return offset + cpu.seg_base[SEG_ES];
}

u32 addr_ds(u32 offset)
{
    return offset;
}

/* Conventional memory from 10000h up to 9F000h, never returned; the selector
 * is a placeholder of the run-time form. */
u32 dos_mem_alloc(u32 paragraphs, u16 *segment, u16 *selector)
{
    static u32 top = 0x10000;
    u32 len = paragraphs * 16;
    if (top + len > 0x9F000)
        return 0;
    u32 result = top;
    top = (result + len + 15) & ~15u;
    guest_fill(result, 0, len);
    if (segment)
        *segment = (u16)(result >> 4);
    if (selector)
        *selector = 16 * 8 + 7;
    return result;
}
