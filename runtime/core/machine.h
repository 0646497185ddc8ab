/* machine.h: the emulated PC around the guest: the poll flag and its 1 ms
 * timer, the protected-mode interrupt vectors, the interval timer (PIT
 * channel 0), the keyboard interrupt ring, the VGA ports and the periodic
 * service.  rt.h declares the entries that generated code calls (rt_int,
 * rt_service, the port routines); this header holds the rest. */
#ifndef QUENDAR_MACHINE_H
#define QUENDAR_MACHINE_H

#include "rt.h"

/* ---- Poll timer ---------------------------------------------------------- */

extern u32 poll_timer_started;
/* SDL timer callback: requests a service call and keeps the timer running. */
u32 poll_timer_callback(u32 interval, void *param);

/* ---- Interrupt vectors ---------------------------------------------------- */

struct irq_snapshot {
    u32 vectors[256];
    u32 divisor;
    u32 service_busy; /* a child that ends inside a service must not leave it set */
};

extern u32 int_unprovided_count[256];

void irq_reset(void);
irq_snapshot *irq_save(void);
void irq_restore(irq_snapshot *snap); /* frees snap */
void irq_set_vector(u32 n, u32 addr);
u32 irq_get_vector(u32 n);

/* ---- Interval timer (PIT channel 0) -------------------------------------- */

#define PIT_INPUT_HZ 1193182u
#define PIT_MAX_CATCH_UP 8u

/* The performance counter, behind one seam so tests can drive time. */
struct machine_clock {
    u64 (*counter)(void);
    u64 (*frequency)(void);
};
extern machine_clock pit_clock;

extern u32 pit_divisor;
extern u64 pit_period;
extern u64 pit_deadline;
extern u64 qpc_frequency; /* cached; 0 until first fetched */
extern u32 pit_write_state;
extern u32 pit_low_byte;

void pit_set_divisor(u32 d);
u32 pit_get_divisor(void);

/* BIOS tick count at 46Ch of the BIOS data area. */
#define BIOS_TICK_COUNT_ADDR 0x46Cu

/* ---- Keyboard ring and port 60h ----------------------------------------- */

#define KBD_RING_SIZE 64u

extern u8 kbd_ring[KBD_RING_SIZE];
extern u32 kbd_head, kbd_tail;
extern u8 port60_value;

/* Queues a scancode for the keyboard interrupt; returns 0 (code dropped)
 * when the ring is full. */
int kbd_ring_push(u8 code);

/* ---- Ports --------------------------------------------------------------- */

#define PORT_LOG_KEYS 64u
#define CRTC_LOG_LIMIT 60u

extern u32 dac_read_index, dac_write_index, dac_component;
extern u8 dac_write_rgb[3];
extern u8 crtc_index;
extern u8 crtc_regs[64]; /* read by the presenter */
extern u32 crtc_log_count;
extern u8 vga_status;
extern u32 port_log_keys[PORT_LOG_KEYS];
extern u32 port_log_key_count;

void port_log_first_use(u16 port, u32 eip, u32 direction);

/* ---- Periodic service ---------------------------------------------------- */

extern u32 service_busy;

#endif
