/* demo_pc.h: the PC services the demo programs use beyond DOS: the video
 * BIOS and its VESA functions, the keyboard BIOS, the mouse driver, the
 * CD-ROM extensions, the interval timer and their own interrupt handlers. */
#ifndef DEMO_PC_H
#define DEMO_PC_H

#include "demo_libc.h"

#define EFLAGS_CARRY 0x01u
#define EFLAGS_ZERO 0x40u

/* Each loads the registers from *r, runs the interrupt, stores them back
 * and returns EFLAGS. */
u32 bios_int10(struct dos_regs *r);
u32 bios_int16(struct dos_regs *r);
u32 mux_int2f(struct dos_regs *r);
u32 mouse_int33(struct dos_regs *r);

static inline void outb(u16 port, u8 value)
{
    __asm__ volatile("outb %0, %w1" : : "a"(value), "Nd"(port));
}

/* Kept by the handlers of irq.asm. */
extern volatile u32 irq_ticks;
extern volatile u32 scan_head;
extern volatile u8 scan_ring[64];
extern volatile u32 mouse_px, mouse_py, mouse_buttons_now, mouse_presses, mouse_events;
void timer_isr(void);
void kbd_isr(void);
void mouse_event_handler(void);

/* The interval timer at 60 interrupts a second, counted in irq_ticks by
 * the program's own vector 8 handler; the keyboard handler on vector 9. */
void pc_start_timer(void);
void pc_hook_keyboard(void);
/* The next scan code the keyboard handler queued, or -1. */
int pc_next_scan(void);
/* Waits until irq_ticks is past last; returns the new count. */
u32 pc_wait_tick(u32 last);

/* int 16h: a waiting keystroke (scan << 8 | ASCII) taken, or -1. */
int pc_read_key(void);

/* The mouse driver: reset, a range of width x height and the event handler
 * for motion and button presses.  0 when there is no driver. */
int pc_mouse_start(u32 width, u32 height);
/* Moves the pointer (after a mode change the driver's position is that of
 * the old mode's pixels). */
void pc_mouse_move(u32 x, u32 y);

/* Video modes. */
int pc_set_vesa_mode(u32 mode);  /* 1 when the mode is set */
void pc_set_bios_mode(u32 mode);
/* Copies a 320 x 200 picture of 15-bit pixels into the banked window. */
void pc_show15(const u16 *pixels);
/* A DAC block through int 10h 1012h: count entries of 3 bytes from first. */
void pc_set_palette_bios(u32 first, u32 count, const u8 *rgb);
/* The same through the DAC ports 3C8h and 3C9h. */
void pc_set_palette_ports(u32 first, u32 count, const u8 *rgb);

/* Conventional memory below 1 MiB (DPMI 0100h): its flat address, or 0. */
u32 pc_dos_alloc(u32 bytes);

/* A whole file into buf (at most size bytes): its length, or -1. */
int load_file(const char *path, void *buf, u32 size);

#endif
