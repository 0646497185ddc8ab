/* mem.h: descriptors, selectors, segment:offset views and guest memory
 * allocation, as the other services use them. */
#ifndef QUENDAR_MEM_H
#define QUENDAR_MEM_H

#include "../core/rt.h"

u32 sel_base(u16 selector);
void seg_load_es(u16 selector);
u32 addr_es(u32 offset);
u32 addr_ds(u32 offset);
/* Conventional memory: returns the guest address of the block or 0; the
 * selector out parameter may be null. */
u32 dos_mem_alloc(u32 paragraphs, u16 *segment, u16 *selector);

#endif
