/* debug.h: the diagnostics switched on by environment variables, run from
 * the periodic service.  host_ret is the return address into the generated
 * code that called the service. */
#ifndef QUENDAR_DEBUG_H
#define QUENDAR_DEBUG_H

#include "rt.h"

void watch_service(void);              /* arms the write watch when due */
void dump_service(void *host_ret);     /* periodic register dump */
void stats_service(void);              /* periodic statistics line */
void kbd_irq_log(u8 scancode, void *host_ret); /* one line per keyboard interrupt */

#endif
