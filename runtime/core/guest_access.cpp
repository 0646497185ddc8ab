/* guest_access.cpp: bounded access to guest memory for runtime code whose
 * address or length comes from the guest.  Portable: the native build tools
 * compile it too. */
#include "rt.h"

/* ---- bounded helpers: every byte address is taken modulo 4 GiB ---------- */

u16 guest_read16(u32 a)
{
    return (u16)(guest_mem[a] | guest_mem[(u32)(a + 1)] << 8);
}

u32 guest_read32(u32 a)
{
    u32 v;
    if (a <= 0xFFFFFFFCu) {
        memcpy(&v, guest_mem + a, 4);
        return v;
    }
    v = 0;
    for (u32 i = 0; i < 4; i++)
        v |= (u32)guest_mem[(u32)(a + i)] << (8 * i);
    return v;
}

void guest_write16(u32 a, u16 v)
{
    guest_mem[a] = (u8)v;
    guest_mem[(u32)(a + 1)] = (u8)(v >> 8);
}

void guest_write32(u32 a, u32 v)
{
    if (a <= 0xFFFFFFFCu) {
        memcpy(guest_mem + a, &v, 4);
        return;
    }
    for (u32 i = 0; i < 4; i++)
        guest_mem[(u32)(a + i)] = (u8)(v >> (8 * i));
}

/* Length of the run from addr that stays below the 4 GiB end, at most len. */
static u32 run_before_wrap(u32 addr, u32 len)
{
    u64 room = GUEST_SPACE_SIZE - addr;
    return room < len ? (u32)room : len;
}

void guest_read_block(void *dst, u32 src, u32 len)
{
    u8 *out = (u8 *)dst;
    while (len) {
        u32 n = run_before_wrap(src, len);
        memcpy(out, guest_mem + src, n);
        out += n;
        src += n;
        len -= n;
    }
}

void guest_write_block(u32 dst, const void *src, u32 len)
{
    const u8 *in = (const u8 *)src;
    while (len) {
        u32 n = run_before_wrap(dst, len);
        memcpy(guest_mem + dst, in, n);
        in += n;
        dst += n;
        len -= n;
    }
}

void guest_fill(u32 dst, u8 value, u32 len)
{
    while (len) {
        u32 n = run_before_wrap(dst, len);
        memset(guest_mem + dst, value, n);
        dst += n;
        len -= n;
    }
}

#define CLEAR_PAGE 0x1000u

static int all_zero(const u8 *p, u32 n)
{
    static const u8 zero_page[CLEAR_PAGE] = {0};
    return memcmp(p, zero_page, n) == 0;
}

void guest_clear(u32 dst, u32 len)
{
    while (len) {
        u32 n = CLEAR_PAGE - (dst & (CLEAR_PAGE - 1)); /* to the end of dst's page */
        if (n > len)
            n = len;
        if (!all_zero(guest_mem + dst, n))
            memset(guest_mem + dst, 0, n);
        dst += n; /* wraps at 4 GiB with the address */
        len -= n;
    }
}

/* Copies with memmove semantics when the ranges do not straddle the wrap;
 * a wrapping copy goes byte by byte in the direction that keeps overlaps. */
void guest_copy(u32 dst, u32 src, u32 len)
{
    if (run_before_wrap(dst, len) == len && run_before_wrap(src, len) == len) {
        memmove(guest_mem + dst, guest_mem + src, len);
        return;
    }
    if ((u32)(dst - src) >= len) {
        for (u32 i = 0; i < len; i++)
            guest_mem[(u32)(dst + i)] = guest_mem[(u32)(src + i)];
    } else {
        for (u32 i = len; i-- > 0;)
            guest_mem[(u32)(dst + i)] = guest_mem[(u32)(src + i)];
    }
}

u32 guest_read_string(char *buf, u32 size, u32 src)
{
    if (size == 0)
        return 0; /* no room even for the terminator */
    u32 n = 0;
    while (n + 1 < size) {
        char c = (char)guest_mem[(u32)(src + n)];
        if (!c)
            break;
        buf[n++] = c;
    }
    buf[n] = 0;
    return n;
}
