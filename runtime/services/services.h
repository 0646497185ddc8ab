/* services.h: the built-in interrupt services that rt_int and the DPMI
 * real-mode simulation call.  Each reads and writes the guest registers in
 * cpu itself. */
#ifndef QUENDAR_SERVICES_H
#define QUENDAR_SERVICES_H

#include "../core/rt.h"

void bios_int10(void);  /* video BIOS and VESA */
void bios_int16(void);  /* keyboard BIOS */
void dos_int21(void);   /* DOS */
void mscdex_int2f(void); /* multiplex and CD-ROM extensions */
void dpmi_int31(void);  /* DPMI */
void mouse_int33(void); /* mouse driver */

/* Video BIOS state: the BIOS mode last set (3 at start) and the VESA mode
 * last set (0 after a BIOS mode). */
extern u32 bios_video_mode;
extern u32 vesa_mode;

#endif
