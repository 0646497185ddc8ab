/* debug.h: the diagnostics switched on by environment variables, run from
 * the periodic service and the exception handler.  host_ret is the return
 * address into the generated code that called the service. */
#ifndef QUENDAR_DEBUG_H
#define QUENDAR_DEBUG_H

#include "rt.h"

struct _EXCEPTION_POINTERS;

void watch_service(void);              /* arms the write watch when due */
void watch_arm(void);                  /* reads XQ_WATCH and protects its page */
void dump_service(void *host_ret);     /* periodic register dump */
void stats_service(void);              /* periodic statistics line */
void kbd_irq_log(u8 scancode, void *host_ret); /* one line per keyboard interrupt */

/* The watch's part of the exception handler: a write to the watched page or
 * the single step after it.  Returns 1 when the exception was the watch's
 * and execution continues, 0 when it goes on down the chain. */
int watch_exception(struct _EXCEPTION_POINTERS *info);

/* The millisecond clock of the debug aids (SDL's tick count); tests set
 * their own. */
extern u64 (*debug_clock)(void);

/* Back to the state at process start: nothing armed, periods not read. */
void debug_reset(void);

#endif
