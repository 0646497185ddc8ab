/* translated.h: the small helpers that translated guest code is written with.
 *
 * Every translated function keeps the guest memory base in a local M, so the
 * compiler never has to reload it after a guest store.  Accesses are
 * little-endian at any alignment and take the 32-bit guest address as it is
 * (it wraps at 4 GiB by its type). */
#ifndef QUENDAR_TRANSLATED_H
#define QUENDAR_TRANSLATED_H

#include "rt.h"
#include "x87.h"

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

/* An indirect CALL of translated code, made with every register in cpu, sp
 * the esp stored there and ret the return address pushed at sp.  A target
 * with a direct-call body in the map's direct table is entered there at once,
 * as its entry would enter it, when no poll is pending and no expected return
 * address is (translated code sets one only right before a tail transfer):
 * one load finds the body.  Anything else (a poll, a target without such a
 * body, a thunk, an address the table does not hold) goes through
 * rt_call_indirect.  Returns eax as the callee left it in cpu: from a
 * direct-call body in a host register, which spares the caller waiting on a
 * store and a load of it before it tests the result. */
static inline u32 xl_call_indirect(u32 target, u32 from, u32 sp, u32 ret)
{
    u32 at = target - rt_direct_lo;
    if (at < rt_direct_span) {
        direct_fn body = rt_direct_body[at];
        if (body && !(poll_flag | pending_ret))
            return body(sp, ret, cpu.eax).eax;
    }
    rt_call_indirect(target, from);
    return cpu.eax;
}

/* A block copy or fill stays inside the 4 GiB reservation only when it does
 * not wrap past the top of the guest space. */
static inline int xl_fits(u32 addr, u64 len) { return (u64)addr + len <= 0x100000000ull; }

#endif
