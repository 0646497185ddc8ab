/* regs.h: register access for the interrupt services and natives.
 *
 * A result in a 16-bit or 8-bit register keeps the rest of its 32-bit
 * register, as on the processor.  Failures the DOS and DPMI way set CF and put
 * the error code in AX.  Every service (DOS, DPMI, BIOS, mouse, CD, sound)
 * reads and writes the guest registers in cpu through these. */
#ifndef QUENDAR_REGS_H
#define QUENDAR_REGS_H

#include "rt.h"

static inline u32 lo16(u32 r) { return r & 0xFFFFu; }
static inline u32 lo8(u32 r) { return r & 0xFFu; }
static inline u32 hi8(u32 r) { return (r >> 8) & 0xFFu; }

static inline void set_lo16(u32 *r, u32 v) { *r = (*r & 0xFFFF0000u) | (v & 0xFFFFu); }
static inline void set_lo8(u32 *r, u32 v) { *r = (*r & 0xFFFFFF00u) | (v & 0xFFu); }
static inline void set_hi8(u32 *r, u32 v) { *r = (*r & 0xFFFF00FFu) | ((v & 0xFFu) << 8); }

/* AH, AL, AX and the other halves most services read. */
static inline u32 reg_ah(void) { return hi8(cpu.eax); }
static inline u32 reg_al(void) { return lo8(cpu.eax); }
static inline u32 reg_ax(void) { return lo16(cpu.eax); }
static inline u32 reg_bl(void) { return lo8(cpu.ebx); }
static inline u32 reg_bh(void) { return hi8(cpu.ebx); }
static inline u32 reg_bx(void) { return lo16(cpu.ebx); }
static inline u32 reg_cl(void) { return lo8(cpu.ecx); }
static inline u32 reg_ch(void) { return hi8(cpu.ecx); }
static inline u32 reg_cx(void) { return lo16(cpu.ecx); }
static inline u32 reg_dl(void) { return lo8(cpu.edx); }
static inline u32 reg_dh(void) { return hi8(cpu.edx); }
static inline u32 reg_dx(void) { return lo16(cpu.edx); }

/* CF results: success clears the carry; failure sets it with the code in AX. */
static inline void reg_ok(void) { cpu.cf = 0; }
static inline void reg_fail(u32 code)
{
    cpu.cf = 1;
    set_lo16(&cpu.eax, code);
}

#endif
