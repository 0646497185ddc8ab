/* debug.cpp: the diagnostics of the periodic service.  Not built yet: the
 * write watch, the register dumps, the statistics line and the keyboard
 * interrupt log never run, whatever their environment variables say. */
#include "debug.h"

void watch_service(void) {}
void dump_service(void *host_ret) { (void)host_ret; }
void stats_service(void) {}
void kbd_irq_log(u8 scancode, void *host_ret) { (void)scancode; (void)host_ret; }
