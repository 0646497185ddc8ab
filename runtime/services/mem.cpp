/* mem.cpp: guest memory management, descriptors and the BIOS data area.
 * So far only the interrupt vectors are reset here; descriptors, the heap,
 * DOS memory and the BIOS data come with the extender services. */
#include "../core/rt.h"

void irq_reset(void);

void mem_init(void)
{
    irq_reset();
}
