/* demo_libc.c: the demo guests' C library. */
#include "demo_libc.h"

char psp_tail[128];

void *memcpy(void *dst, const void *src, u32 n)
{
    u8 *d = dst;
    const u8 *s = src;
    while (n--)
        *d++ = *s++;
    return dst;
}

void *memset(void *dst, int c, u32 n)
{
    u8 *d = dst;
    while (n--)
        *d++ = (u8)c;
    return dst;
}

int memcmp(const void *a, const void *b, u32 n)
{
    const u8 *x = a, *y = b;
    for (; n; n--, x++, y++)
        if (*x != *y)
            return *x - *y;
    return 0;
}

u32 strlen(const char *s)
{
    u32 n = 0;
    while (s[n])
        n++;
    return n;
}

int strcmp(const char *a, const char *b)
{
    while (*a && *a == *b)
        a++, b++;
    return (u8)*a - (u8)*b;
}

const char *skip_blanks(const char *s)
{
    while (*s == ' ')
        s++;
    return s;
}

static int result(struct dos_regs *r, int carry)
{
    /* On failure this returns minus the DOS error code in AX. On success it returns all of EAX,
       for example a handle or a byte count. */
    return carry ? -(int)(r->eax & 0xFFFF) : (int)r->eax;
}

void put_str(const char *s)
{
    dos_write(1, s, strlen(s));
}

void put_line(const char *s)
{
    put_str(s);
    put_str("\r\n");
}

void put_dec(int v)
{
    char buf[12];
    int i = sizeof buf;
    /* Negating as unsigned keeps the most negative int right: -2147483648 becomes 2147483648. */
    u32 u = v < 0 ? -(u32)v : (u32)v;
    buf[--i] = 0;
    /* Digits are written backward from the end of buf. For -305, this writes 5, 0, 3, then '-' in
       front. Twelve bytes hold a sign, ten digits and the NUL. */
    do {
        buf[--i] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0)
        buf[--i] = '-';
    put_str(buf + i);
}

void put_hex(u32 v)
{
    char buf[9];
    /* Always eight digits, so 0x1A prints as 0000001a. */
    for (int i = 7; i >= 0; i--, v >>= 4)
        buf[i] = "0123456789abcdef"[v & 15];
    buf[8] = 0;
    put_str(buf);
}

int dos_open(const char *path, int mode)
{
    struct dos_regs r = {0x3D00 | (mode & 0xFF), 0, 0, (u32)path, 0, 0};
    return result(&r, dos_int21(&r));
}

int dos_create(const char *path)
{
    struct dos_regs r = {0x3C00, 0, 0, (u32)path, 0, 0};
    return result(&r, dos_int21(&r));
}

int dos_close(int h)
{
    struct dos_regs r = {0x3E00, (u32)h, 0, 0, 0, 0};
    /* Returns 0 or minus the error code. dos_delete, dos_find_first/next, dos_exec, dos_mkdir and
       dos_chdir instead return the error code unnegated. */
    return dos_int21(&r) ? -(int)(r.eax & 0xFFFF) : 0;
}

int dos_read(int h, void *buf, u32 n)
{
    struct dos_regs r = {0x3F00, (u32)h, n, (u32)buf, 0, 0};
    return result(&r, dos_int21(&r));
}

int dos_write(int h, const void *buf, u32 n)
{
    struct dos_regs r = {0x4000, (u32)h, n, (u32)buf, 0, 0};
    return result(&r, dos_int21(&r));
}

int dos_seek(int h, int origin, int offset)
{
    /* AL picks the origin (0 start, 2 end) and CX:DX carries the offset. dos_seek(h, 2, 0)
       therefore returns the file size, taken from DX:AX. */
    struct dos_regs r = {0x4200 | (origin & 0xFF), (u32)h, (u32)offset >> 16, (u32)offset & 0xFFFF, 0, 0};
    if (dos_int21(&r))
        return -(int)(r.eax & 0xFFFF);
    return (int)((r.edx & 0xFFFF) << 16 | (r.eax & 0xFFFF));
}

int dos_delete(const char *path)
{
    struct dos_regs r = {0x4100, 0, 0, (u32)path, 0, 0};
    return dos_int21(&r) ? (int)(r.eax & 0xFFFF) : 0;
}

void dos_set_dta(void *dta)
{
    struct dos_regs r = {0x1A00, 0, 0, (u32)dta, 0, 0};
    dos_int21(&r);
}

int dos_find_first(const char *pattern, int attributes)
{
    struct dos_regs r = {0x4E00, 0, (u32)attributes, (u32)pattern, 0, 0};
    return dos_int21(&r) ? (int)(r.eax & 0xFFFF) : 0;
}

int dos_find_next(void)
{
    struct dos_regs r = {0x4F00, 0, 0, 0, 0, 0};
    return dos_int21(&r) ? (int)(r.eax & 0xFFFF) : 0;
}

/* The exec parameter block: environment selector, then the command tail as
 * a 48-bit pointer at offset 6 (offset, then selector). */
struct exec_block {
    u16 env;
    u32 reserved;
    u32 tail_offset;
    u16 tail_selector;
} __attribute__((packed));

int dos_exec(const char *path, const char *tail)
{
    static char dos_tail[128];
    static struct exec_block block;
    u32 n = strlen(tail);
    /* At most 125 characters, so the length byte, blank, text and CR fill at most the 128 bytes of
       dos_tail. */
    if (n > 125)
        n = 125;
    /* This is the DOS tail layout. For "DEMO 7", n is 6, the length byte is 7 (counting the
       leading blank), and the text is " DEMO 7" followed by CR. */
    dos_tail[0] = (char)(n + 1);
    dos_tail[1] = ' ';
    memcpy(dos_tail + 2, tail, n);
    dos_tail[n + 2] = '\r';
    block.env = 0;
    block.tail_offset = (u32)dos_tail;
    block.tail_selector = 0x18;
    struct dos_regs r = {0x4B00, (u32)&block, 0, (u32)path, 0, 0};
    return dos_int21(&r) ? (int)(r.eax & 0xFFFF) : 0;
}

int dos_child_code(void)
{
    struct dos_regs r = {0x4D00, 0, 0, 0, 0, 0};
    dos_int21(&r);
    /* AL is the child's exit code and AH how it ended; both are returned. */
    return (int)(r.eax & 0xFFFF);
}

int dos_mkdir(const char *path)
{
    struct dos_regs r = {0x3900, 0, 0, (u32)path, 0, 0};
    return dos_int21(&r) ? (int)(r.eax & 0xFFFF) : 0;
}

int dos_chdir(const char *path)
{
    struct dos_regs r = {0x3B00, 0, 0, (u32)path, 0, 0};
    return dos_int21(&r) ? (int)(r.eax & 0xFFFF) : 0;
}

u32 dpmi_alloc(u32 size, u32 *handle)
{
    /* Function 0501h takes the size in BX:CX, so 1 << 20 gives BX 0x10 and CX 0. It returns the
       linear address in BX:CX and the handle in SI:DI. */
    struct dos_regs r = {0x0501, size >> 16, size & 0xFFFF, 0, 0, 0};
    if (dpmi_int31(&r))
        return 0;
    *handle = (r.esi & 0xFFFF) << 16 | (r.edi & 0xFFFF);
    return (r.ebx & 0xFFFF) << 16 | (r.ecx & 0xFFFF);
}

int dpmi_free(u32 handle)
{
    /* Passes the handle back in SI:DI, split the way dpmi_alloc joined it. */
    struct dos_regs r = {0x0502, 0, 0, 0, handle >> 16, handle & 0xFFFF};
    return dpmi_int31(&r);
}
