/* dpmi.h: the DPMI services (int 31h).  dpmi_int31 itself is declared in
 * services.h with the other built-in interrupt services. */
#ifndef QUENDAR_DPMI_H
#define QUENDAR_DPMI_H

#include "../core/rt.h"

/* Offsets in the DPMI real-mode call structure. */
enum {
    RMCS_EDI = 0x00, RMCS_ESI = 0x04, RMCS_EBP = 0x08, RMCS_RESERVED = 0x0C,
    RMCS_EBX = 0x10, RMCS_EDX = 0x14, RMCS_ECX = 0x18, RMCS_EAX = 0x1C,
    RMCS_FLAGS = 0x20, RMCS_ES = 0x22, RMCS_DS = 0x24, RMCS_FS = 0x26,
    RMCS_GS = 0x28, RMCS_IP = 0x2A, RMCS_CS = 0x2C, RMCS_SP = 0x2E, RMCS_SS = 0x30,
    RMCS_SIZE = 0x32
};

/* Next real-mode callback offset handed out by function 0303h. */
extern u16 rm_callback_next;

/* Runs the built-in service of real-mode interrupt n with the registers of
 * the real-mode call structure at guest address rmcs, and writes the results
 * back into it.  The caller's registers are left as they were. */
void dpmi_simulate_int(u32 n, u32 rmcs);

#endif
