/* translated.h: the small helpers that translated guest code is written with.
 *
 * Every translated function keeps the guest memory base in a local M, so the
 * compiler never has to reload it after a guest store.  Accesses are
 * little-endian at any alignment and take the 32-bit guest address as it is
 * (it wraps at 4 GiB by its type). */
#ifndef QUENDAR_TRANSLATED_H
#define QUENDAR_TRANSLATED_H

#include "rt.h"

static inline u32 xl_r8(const u8 *m, u32 a) { return m[a]; }
static inline u32 xl_r16(const u8 *m, u32 a)
{
    u16 v;
    memcpy(&v, m + a, 2);
    return v;
}
static inline u32 xl_r32(const u8 *m, u32 a)
{
    u32 v;
    memcpy(&v, m + a, 4);
    return v;
}
static inline void xl_w8(u8 *m, u32 a, u32 v) { m[a] = (u8)v; }
static inline void xl_w16(u8 *m, u32 a, u32 v)
{
    u16 x = (u16)v;
    memcpy(m + a, &x, 2);
}
static inline void xl_w32(u8 *m, u32 a, u32 v) { memcpy(m + a, &v, 4); }

#define R8(a) xl_r8(M, (a))
#define R16(a) xl_r16(M, (a))
#define R32(a) xl_r32(M, (a))
#define W8(a, v) xl_w8(M, (a), (v))
#define W16(a, v) xl_w16(M, (a), (v))
#define W32(a, v) xl_w32(M, (a), (v))

/* ---- x87 -------------------------------------------------------------------
 * The register stack lives in cpu: ST(i) is fpr[(fpu_top + i) & 7].  The
 * arithmetic is the host's own 80-bit arithmetic. */
#define ST(i) cpu.fpr[(cpu.fpu_top + (i)) & 7]

static inline void xl_fpush(f80 v)
{
    cpu.fpu_top = (cpu.fpu_top - 1) & 7;
    cpu.fpr[cpu.fpu_top] = v;
}
static inline void xl_fpop(void) { cpu.fpu_top = (cpu.fpu_top + 1) & 7; }

static inline f80 xl_rf32(const u8 *m, u32 a)
{
    float f;
    memcpy(&f, m + a, 4);
    return f;
}
static inline f80 xl_rf64(const u8 *m, u32 a)
{
    double d;
    memcpy(&d, m + a, 8);
    return d;
}
static inline f80 xl_rf80(const u8 *m, u32 a)
{
    f80 v = 0;
    memcpy(&v, m + a, 10);
    return v;
}
static inline void xl_wf32(u8 *m, u32 a, f80 v)
{
    float f = (float)v;
    memcpy(m + a, &f, 4);
}
static inline void xl_wf64(u8 *m, u32 a, f80 v)
{
    double d = (double)v;
    memcpy(m + a, &d, 8);
}
static inline void xl_wf80(u8 *m, u32 a, f80 v) { memcpy(m + a, &v, 10); }

/* C3, C2 and C0 of a compare of a with b; every other status bit stays. */
static inline void xl_fcom(f80 a, f80 b)
{
    u16 s = cpu.fpu_status & 0xBAFF;
    if (a != a || b != b)
        s |= 0x4500;
    else if (a < b)
        s |= 0x0100;
    else if (a == b)
        s |= 0x4000;
    cpu.fpu_status = s;
}

/* The status word as FNSTSW stores it. */
static inline u32 xl_fstsw(void) { return (cpu.fpu_status & 0xC7FFu) | ((cpu.fpu_top & 7) << 11); }

/* Rounding to an integer value by the rounding field of the guest's control
 * word (integer stores and FRNDINT: compiled code truncates through it). */
static inline f80 xl_fround(f80 v)
{
    switch ((cpu.fpu_control >> 10) & 3) {
    case 0: return __builtin_rintl(v);
    case 1: return __builtin_floorl(v);
    case 2: return __builtin_ceill(v);
    default: return __builtin_truncl(v);
    }
}
/* Integer stores: out of range and NaN give the integer indefinite. */
static inline u32 xl_fist16(f80 v)
{
    v = xl_fround(v);
    return v >= -32768.0L && v <= 32767.0L ? (u32)(u16)(s16)v : 0x8000u;
}
static inline u32 xl_fist32(f80 v)
{
    v = xl_fround(v);
    return v >= -2147483648.0L && v <= 2147483647.0L ? (u32)(s32)v : 0x80000000u;
}
static inline u64 xl_fist64(f80 v)
{
    v = xl_fround(v);
    return v >= -9223372036854775808.0L && v < 9223372036854775808.0L ? (u64)(s64)v : 0x8000000000000000ull;
}

/* A block copy or fill stays inside the 4 GiB reservation only when it does
 * not wrap past the top of the guest space. */
static inline int xl_fits(u32 addr, u64 len) { return (u64)addr + len <= 0x100000000ull; }

#endif
