/* le_host.h: the runtime's LE loader for native build tools.
 *
 * Links runtime/core/le.cpp and runtime/core/guest_access.cpp unchanged and
 * supplies what they need from the runtime: guest_mem as a private 4 GiB
 * mapping (pages are only backed once written), rt_log and rt_fatal.
 *
 *     le_host_init();                 // once, before any guest access
 *     le_info info;
 *     if (!le_load("GAME.EXE", &info, 0x400000)) ...
 *     const u8 *code = guest_ptr(info.object_base[0]);
 */
#ifndef QUENDAR_LE_HOST_H
#define QUENDAR_LE_HOST_H

#include "le.h"

/* Maps the 4 GiB guest space (zero-filled); fatal when the mapping fails.
 * Calling it again does nothing. */
void le_host_init(void);

/* Zero-fills the whole guest space again and returns its pages to the system. */
void le_host_clear(void);

/* rt_log writes to f (stderr until this is called; 0 silences it). */
void le_host_log_to(FILE *f);

#endif
