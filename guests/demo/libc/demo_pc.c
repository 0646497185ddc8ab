/* demo_pc.c: the PC services of the demo programs (see demo_pc.h). */
#include "demo_pc.h"

static void set_pm_vector(u32 vector, void (*handler)(void))
{
    struct dos_regs r = {0x0205, vector, 0x10, (u32)handler, 0, 0};
    dpmi_int31(&r);
}

void pc_start_timer(void)
{
    /* 1193182 / 60 truncates to 19886, which is written low byte then high byte after the mode
       command on port 43h. */
    const u32 divisor = 1193182 / 60; /* 19886 */
    set_pm_vector(8, timer_isr);
    outb(0x43, 0x36);
    outb(0x40, (u8)(divisor & 0xFF));
    outb(0x40, (u8)(divisor >> 8));
}

void pc_hook_keyboard(void)
{
    set_pm_vector(9, kbd_isr);
}

static u32 scan_tail;

int pc_next_scan(void)
{
    /* scan_head counts the codes written into the 64-entry scan_ring, and scan_tail counts the
       codes read. */
    if (scan_tail == scan_head)
        return -1;
    /* If the reader falls more than 64 codes behind, the overwritten ones are skipped. With head
       100 and tail 20, tail jumps to 36 and ring[36] is returned. */
    if (scan_head - scan_tail > 64)
        scan_tail = scan_head - 64;
    return scan_ring[scan_tail++ & 63];
}

u32 pc_wait_tick(u32 last)
{
    u32 now;
    /* Spins until the timer handler advances irq_ticks, then returns the new count to pass in next
       time. */
    while ((now = irq_ticks) == last)
        ;
    return now;
}

int pc_read_key(void)
{
    struct dos_regs r = {0x0100, 0, 0, 0, 0, 0};
    /* Function 01h only peeks and sets ZF when no key waits. Function 00h then removes the key and
       returns the scan code in AH and the character in AL. */
    if (bios_int16(&r) & EFLAGS_ZERO)
        return -1;
    r.eax = 0x0000;
    bios_int16(&r);
    return (int)(r.eax & 0xFFFF);
}

int pc_mouse_start(u32 width, u32 height)
{
    struct dos_regs r = {0, 0, 0, 0, 0, 0};
    mouse_int33(&r);
    /* Reset (function 0) reports AX = FFFFh only when a mouse driver is present. */
    if ((r.eax & 0xFFFF) != 0xFFFF)
        return 0;
    struct dos_regs x = {7, 0, 0, width - 1, 0, 0};
    mouse_int33(&x);
    struct dos_regs y = {8, 0, 0, height - 1, 0, 0};
    mouse_int33(&y);
    struct dos_regs h = {0x0C, 0, 0x03, (u32)mouse_event_handler, 0, 0}; /* motion, left press */
    mouse_int33(&h);
    return 1;
}

void pc_mouse_move(u32 x, u32 y)
{
    struct dos_regs r = {4, 0, x, y, 0, 0};
    mouse_int33(&r);
}

int pc_set_vesa_mode(u32 mode)
{
    struct dos_regs r = {0x4F02, mode, 0, 0, 0, 0};
    bios_int10(&r);
    return (r.eax & 0xFFFF) == 0x004F;
}

void pc_set_bios_mode(u32 mode)
{
    struct dos_regs r = {mode & 0xFF, 0, 0, 0, 0, 0};
    bios_int10(&r);
}

static void set_bank(u32 bank)
{
    struct dos_regs r = {0x4F05, 0, 0, bank, 0, 0};
    bios_int10(&r);
}

void pc_show15(const u16 *pixels)
{
    const u8 *src = (const u8 *)pixels;
    u32 left = 320 * 200 * 2;
    for (u32 bank = 0; left; bank++) {
        /* 320x200 at two bytes is 128000 bytes, so bank 0 takes 65536 bytes and bank 1 the
           remaining 62464, each copied through the window at A0000h. */
        u32 n = left < 65536 ? left : 65536;
        set_bank(bank);
        memcpy((void *)0xA0000, src, n);
        src += n;
        left -= n;
    }
}

void pc_set_palette_bios(u32 first, u32 count, const u8 *rgb)
{
    struct dos_regs r = {0x1012, first, count, (u32)rgb, 0, 0};
    bios_int10(&r);
}

void pc_set_palette_ports(u32 first, u32 count, const u8 *rgb)
{
    outb(0x3C8, (u8)first);
    /* Port 3C8h takes the first index, then each red, green and blue byte goes to 3C9h. */
    for (u32 i = 0; i < count * 3; i++)
        outb(0x3C9, rgb[i]);
}

u32 pc_dos_alloc(u32 bytes)
{
    /* Rounds bytes up to 16-byte paragraphs, so 128 asks for 8. The returned segment shifted left
       by 4 is the block's linear address. */
    struct dos_regs r = {0x0100, (bytes + 15) / 16, 0, 0, 0, 0};
    if (dpmi_int31(&r))
        return 0;
    return (r.eax & 0xFFFF) << 4;
}

int load_file(const char *path, void *buf, u32 size)
{
    int h = dos_open(path, 0);
    if (h < 0)
        return -1;
    /* Reads at most size bytes and returns the count or -error. Any longer file is cut short
       without notice. */
    int n = dos_read(h, buf, size);
    dos_close(h);
    return n;
}
