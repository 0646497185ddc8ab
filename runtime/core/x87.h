/* x87.h: the x87 helpers that translated guest code is written with.
 *
 * The guest's register stack is cpu.fpr in physical order, ST(i) being
 * fpr[(fpu_top + i) & 7].  Arithmetic is plain long double arithmetic, which
 * the compiler does with the host's x87 unit; the main thread keeps that unit
 * at 64-bit precision, rounding to nearest, all exceptions masked (control
 * word 037Fh, see fpu_host_init), whatever the guest's own control word says;
 * only the integer results take the guest's rounding mode (below).
 * Instructions that have no C++ spelling run as the same host instruction.
 * Pure moves copy the 10 bytes of a value, so no bit pattern changes. */
#ifndef QUENDAR_X87_H
#define QUENDAR_X87_H

#include "rt.h"

/* The host control word that all guest x87 arithmetic runs under. */
#define FPU_HOST_CONTROL 0x037Fu

/* Sets the calling thread's x87 control word to 037Fh. */
void fpu_host_init(void);
/* The calling thread's x87 control word. */
u16 fpu_host_control(void);

#define XL_C0 0x0100u
#define XL_C1 0x0200u
#define XL_C2 0x0400u
#define XL_C3 0x4000u

static inline f80 *xl_st(u32 i) { return &cpu.fpr[(cpu.fpu_top + i) & 7]; }
static inline void xl_fdec(void) { cpu.fpu_top = (cpu.fpu_top - 1) & 7; }
static inline void xl_fpop(void) { cpu.fpu_top = (cpu.fpu_top + 1) & 7; }
static inline void xl_fpush(f80 v)
{
    xl_fdec();
    cpu.fpr[cpu.fpu_top] = v;
}
/* Pushes the 10 bytes at src as they are (FLD m80, FLD ST(i)). */
static inline void xl_fpush_bytes(const void *src)
{
    u8 t[10];
    memcpy(t, src, 10);
    xl_fdec();
    memcpy(&cpu.fpr[cpu.fpu_top], t, 10);
}
static inline void xl_fcopy(u32 to, u32 from) { memcpy(xl_st(to), xl_st(from), 10); }
static inline void xl_fxch(u32 i)
{
    u8 t[10];
    memcpy(t, xl_st(0), 10);
    memcpy(xl_st(0), xl_st(i), 10);
    memcpy(xl_st(i), t, 10);
}

/* ---- conversions ------------------------------------------------------------ */

static inline f80 xl_ld32(const u8 *m)
{
    float f;
    memcpy(&f, m, 4);
    return f;
}
static inline f80 xl_ld64(const u8 *m)
{
    double d;
    memcpy(&d, m, 8);
    return d;
}
static inline void xl_st32(u8 *m, f80 v)
{
    float f = (float)v;
    memcpy(m, &f, 4);
}
static inline void xl_st64(u8 *m, f80 v)
{
    double d = (double)v;
    memcpy(m, &d, 8);
}
static inline f80 xl_ldi16(const u8 *m)
{
    s16 i;
    memcpy(&i, m, 2);
    return i;
}
static inline f80 xl_ldi32(const u8 *m)
{
    s32 i;
    memcpy(&i, m, 4);
    return i;
}
static inline f80 xl_ldi64(const u8 *m)
{
    s64 i;
    memcpy(&i, m, 8);
    return i;
}
/* Integer results (FIST, FISTP, FBSTP, FRNDINT) round as the guest's control
 * word asks in its bits 10-11, as compilers rely on for a truncating
 * conversion; the instruction runs under the host word with those two bits
 * changed and the host word comes back right after.  A value out of range
 * stores the integer indefinite (8000h...). */
#define XL_RC_MASK 0x0C00u

static inline u16 xl_guest_rounding(void) { return (u16)((FPU_HOST_CONTROL & ~XL_RC_MASK) | (cpu.fpu_control & XL_RC_MASK)); }

#define XL_ROUNDED_STORE(name, type, insn, pops) \
    static inline void name(u8 *m, f80 v) \
    { \
        type r; \
        if (!(cpu.fpu_control & XL_RC_MASK)) { \
            if (pops) \
                __asm__(insn " %0" : "=m"(r) : "t"(v) : "st"); \
            else \
                __asm__(insn " %0" : "=m"(r) : "t"(v)); \
        } else { \
            u16 host = FPU_HOST_CONTROL, guest = xl_guest_rounding(); \
            if (pops) \
                __asm__ volatile("fldcw %1\n\t" insn " %0\n\tfldcw %2" : "=m"(r) : "m"(guest), "m"(host), "t"(v) : "st"); \
            else \
                __asm__ volatile("fldcw %1\n\t" insn " %0\n\tfldcw %2" : "=m"(r) : "m"(guest), "m"(host), "t"(v)); \
        } \
        memcpy(m, &r, sizeof r); \
    }
XL_ROUNDED_STORE(xl_sti16, s16, "fists", 0)
XL_ROUNDED_STORE(xl_sti32, s32, "fistl", 0)
XL_ROUNDED_STORE(xl_sti64, s64, "fistpll", 1)

static inline f80 xl_frndint(f80 x)
{
    f80 r;
    if (!(cpu.fpu_control & XL_RC_MASK)) {
        __asm__("frndint" : "=t"(r) : "0"(x));
    } else {
        u16 host = FPU_HOST_CONTROL, guest = xl_guest_rounding();
        __asm__ volatile("fldcw %2\n\tfrndint\n\tfldcw %3" : "=t"(r) : "0"(x), "m"(guest), "m"(host));
    }
    return r;
}

static inline f80 xl_ldbcd(const u8 *m)
{
    u8 b[10];
    memcpy(b, m, 10);
    f80 r;
    __asm__("fbld %1" : "=t"(r) : "m"(b));
    return r;
}
static inline void xl_stbcd(u8 *m, f80 v)
{
    u8 b[10];
    if (!(cpu.fpu_control & XL_RC_MASK)) {
        __asm__("fbstp %0" : "=m"(b) : "t"(v) : "st");
    } else {
        u16 host = FPU_HOST_CONTROL, guest = xl_guest_rounding();
        __asm__ volatile("fldcw %1\n\tfbstp %0\n\tfldcw %2" : "=m"(b) : "m"(guest), "m"(host), "t"(v) : "st");
    }
    memcpy(m, b, 10);
}

/* ---- status, compares ------------------------------------------------------- */

/* The status word as FNSTSW stores it. */
static inline u32 xl_fstsw(void) { return (cpu.fpu_status & 0xC7FFu) | ((cpu.fpu_top & 7) << 11); }

static inline void xl_fset_cc(u32 bits, u32 mask) { cpu.fpu_status = (u16)((cpu.fpu_status & ~mask) | (bits & mask)); }

/* C3, C2 and C0 of a compare: greater 000, less 001, equal 100, unordered 111. */
static inline void xl_fcom(f80 a, f80 b)
{
    u32 cc;
    if (a > b)
        cc = 0;
    else if (a < b)
        cc = XL_C0;
    else if (a == b)
        cc = XL_C3;
    else
        cc = XL_C3 | XL_C2 | XL_C0;
    xl_fset_cc(cc, XL_C3 | XL_C2 | XL_C0);
}

/* FXAM: the class in C3, C2, C0 and the sign in C1. */
static inline void xl_fxam(const f80 *v)
{
    u8 b[10];
    memcpy(b, v, 10);
    u64 sig;
    memcpy(&sig, b, 8);
    u32 exp = (b[8] | (u32)b[9] << 8) & 0x7FFF;
    int integer = (int)(sig >> 63);
    u64 frac = sig & 0x7FFFFFFFFFFFFFFFull;
    u32 cc;
    if (exp == 0x7FFF)
        cc = !integer ? 0 : frac ? XL_C0 : (XL_C2 | XL_C0); /* unsupported, NaN, infinity */
    else if (exp == 0)
        cc = sig ? (XL_C3 | XL_C2) : XL_C3;                 /* denormal, zero */
    else
        cc = integer ? XL_C2 : 0;                            /* normal, unnormal */
    if (b[9] & 0x80)
        cc |= XL_C1;
    xl_fset_cc(cc, XL_C3 | XL_C2 | XL_C1 | XL_C0);
}

/* ---- instructions without a C++ spelling ----------------------------------- */

#define XL_FCONST(name, insn) \
    static inline f80 name(void) \
    { \
        f80 r; \
        __asm__(insn : "=t"(r)); \
        return r; \
    }
XL_FCONST(xl_fldpi, "fldpi")
XL_FCONST(xl_fldl2t, "fldl2t")
XL_FCONST(xl_fldl2e, "fldl2e")
XL_FCONST(xl_fldlg2, "fldlg2")
XL_FCONST(xl_fldln2, "fldln2")

#define XL_FUNARY(name, insn) \
    static inline f80 name(f80 x) \
    { \
        f80 r; \
        __asm__(insn : "=t"(r) : "0"(x)); \
        return r; \
    }
XL_FUNARY(xl_fsqrt, "fsqrt")
XL_FUNARY(xl_f2xm1, "f2xm1")

/* FSIN and FCOS leave an operand out of range as it is and report it in C2. */
static inline f80 xl_fsin(f80 x)
{
    f80 r;
    u16 sw;
    __asm__("fsin\n\tfnstsw %1" : "=t"(r), "=a"(sw) : "0"(x));
    xl_fset_cc(sw, XL_C2);
    return r;
}
static inline f80 xl_fcos(f80 x)
{
    f80 r;
    u16 sw;
    __asm__("fcos\n\tfnstsw %1" : "=t"(r), "=a"(sw) : "0"(x));
    xl_fset_cc(sw, XL_C2);
    return r;
}

/* FPTAN: ST(0) = tan, then push 1.0; out of range: C2 set, nothing changes. */
static inline void xl_fptan(void)
{
    f80 r;
    u16 sw;
    __asm__("fptan\n\tfnstsw %1\n\ttestw $0x400, %1\n\tjnz 1f\n\tfstp %%st(0)\n1:" : "=t"(r), "=a"(sw) : "0"(*xl_st(0)));
    xl_fset_cc(sw, XL_C2);
    if (sw & XL_C2)
        return;
    *xl_st(0) = r;
    xl_fpush(1.0L);
}

/* FSINCOS: ST(0) = sin, then push cos; out of range: C2 set, nothing changes. */
static inline void xl_fsincos(void)
{
    f80 c, s;
    u16 sw;
    __asm__("fsincos\n\tfnstsw %2\n\ttestw $0x400, %2\n\tjz 1f\n\tfld %%st(0)\n1:"
            : "=t"(c), "=u"(s), "=a"(sw) : "0"(*xl_st(0)));
    xl_fset_cc(sw, XL_C2);
    if (sw & XL_C2)
        return;
    *xl_st(0) = s;
    xl_fpush(c);
}

/* FXTRACT: ST(0) = exponent, then push the significand. */
static inline void xl_fxtract(void)
{
    f80 sig, ex;
    __asm__("fxtract" : "=t"(sig), "=u"(ex) : "0"(*xl_st(0)));
    *xl_st(0) = ex;
    xl_fpush(sig);
}

static inline f80 xl_fscale(f80 x, f80 y)
{
    f80 r;
    __asm__("fscale" : "=t"(r) : "0"(x), "u"(y));
    return r;
}

/* FPREM and FPREM1: partial remainder; C2 set while incomplete, else the
 * low quotient bits in C0, C3, C1. */
static inline f80 xl_fprem(f80 x, f80 y)
{
    f80 r;
    u16 sw;
    __asm__("fprem\n\tfnstsw %1" : "=t"(r), "=a"(sw) : "0"(x), "u"(y));
    xl_fset_cc(sw, XL_C3 | XL_C2 | XL_C1 | XL_C0);
    return r;
}
static inline f80 xl_fprem1(f80 x, f80 y)
{
    f80 r;
    u16 sw;
    __asm__("fprem1\n\tfnstsw %1" : "=t"(r), "=a"(sw) : "0"(x), "u"(y));
    xl_fset_cc(sw, XL_C3 | XL_C2 | XL_C1 | XL_C0);
    return r;
}

/* Two operands x = ST(0), y = ST(1); the result replaces ST(1), then a pop. */
#define XL_FBINARY_POP(name, insn) \
    static inline f80 name(f80 x, f80 y) \
    { \
        f80 r; \
        __asm__(insn : "=t"(r) : "0"(x), "u"(y) : "st(1)"); \
        return r; \
    }
XL_FBINARY_POP(xl_fyl2x, "fyl2x")
XL_FBINARY_POP(xl_fyl2xp1, "fyl2xp1")
XL_FBINARY_POP(xl_fpatan, "fpatan")

#endif
