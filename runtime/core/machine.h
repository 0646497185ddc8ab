/* machine.h: the protected-mode interrupt vectors as the services see them. */
#ifndef QUENDAR_MACHINE_H
#define QUENDAR_MACHINE_H

#include "rt.h"

void irq_set_vector(u32 n, u32 addr); /* low 8 bits of n are used */
u32 irq_get_vector(u32 n);

#endif
