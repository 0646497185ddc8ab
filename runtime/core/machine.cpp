/* machine.cpp: the emulated PC around the guest.
 *
 * Nothing here runs asynchronously except the 1 ms timer that sets
 * poll_flag: interrupts are delivered synchronously, inside rt_int (software
 * interrupts) and rt_service (timer and keyboard), which generated code calls
 * at INT instructions and at loop back-edges while poll_flag is set. */
#include "machine.h"
#include "regs.h"

#include "debug.h"
#include "input.h"
#include "../services/mouse.h"
#include "../services/services.h"
#include "../sound/sequencer.h"
#include "../video/frame.h"

#include <stdlib.h>

#include <SDL.h>
#include <windows.h>

// Set to 1 by the 1 ms SDL timer on its own thread and cleared at the start of rt_service;
// volatile so that each back-edge check in generated code reads it again.
volatile u32 poll_flag;
u32 poll_timer_started;

// irq_reset points each entry n at RT_THUNK_BASE + n; an entry that rt_is_guest_handler accepts is
// called instead of the built-in handling.
u32 pm_vectors[256];
// Per-vector counts of interrupts rt_int could not serve; only the first of each vector is logged.
u32 int_unprovided_count[256];

// 0x10000 is what a written divisor of 0 means. pit_period is in performance-counter ticks, and a
// pit_deadline of 0 means the timer has not started.
u32 pit_divisor = 0x10000;
u64 pit_period;
u64 pit_deadline;
u64 qpc_frequency;
// 0 ignores writes to port 40h, 1 waits for the low byte and 2 waits for the high byte.
u32 pit_write_state;
u32 pit_low_byte;

// The head is where the next code goes and the tail is the next one to deliver. Equal means empty,
// and one slot always stays unused, so KBD_RING_SIZE - 1 codes fit.
u8 kbd_ring[KBD_RING_SIZE];
u32 kbd_head, kbd_tail;
u8 port60_value;

// dac_component is shared by reads and writes; writing 3C7h or 3C8h resets it to 0.
u32 dac_read_index, dac_write_index, dac_component;
u8 dac_write_rgb[3];
u8 crtc_index;
u8 crtc_regs[64];
u32 crtc_log_count;
u8 vga_status;
// Each key is port * 2 + direction for a port already logged.
u32 port_log_keys[PORT_LOG_KEYS];
u32 port_log_key_count;

// Set while rt_service runs, so a nested call from guest handler code that reaches a back-edge
// returns at once.
u32 service_busy;

/* ---- performance counter --------------------------------------------------- */

static u64 qpc_counter_host(void)
{
    LARGE_INTEGER v;
    QueryPerformanceCounter(&v);
    return (u64)v.QuadPart;
}

static u64 qpc_frequency_host(void)
{
    LARGE_INTEGER v;
    QueryPerformanceFrequency(&v);
    return (u64)v.QuadPart;
}

// pit_service and pit_compute_period read time only through this pair.
machine_clock pit_clock = {qpc_counter_host, qpc_frequency_host};

/* ---- poll timer ------------------------------------------------------------ */

u32 poll_timer_callback(u32 interval, void *param)
{
    (void)param;
    poll_flag = 1;
    // Returning the interval keeps the SDL timer repeating.
    return interval;
}

static Uint32 SDLCALL poll_timer_tick(Uint32 interval, void *param)
{
    return poll_timer_callback(interval, param);
}

/* The timer needs SDL's timer part, which start-up initialises before any
 * guest code runs; a process without it (a test) simply gets no timer. */
static void poll_timer_start(void)
{
    // Called from each rt_int, so the first software interrupt starts the timer.
    if (poll_timer_started || !SDL_WasInit(SDL_INIT_TIMER))
        return;
    poll_timer_started = 1;
    SDL_AddTimer(1, poll_timer_tick, 0);
}

/* ---- vectors --------------------------------------------------------------- */

static void kbd_ring_clear(void) { kbd_head = kbd_tail = 0; }

void irq_reset(void)
{
    for (u32 n = 0; n < 256; n++)
        pm_vectors[n] = RT_THUNK_BASE + n;
    pit_divisor = 0x10000;
    pit_period = 0;
    pit_deadline = 0;
    kbd_ring_clear();
    port60_value = 0;
    service_busy = 0;
}

irq_snapshot *irq_save(void)
{
    // The keyboard ring is not saved; irq_restore empties it.
    irq_snapshot *snap = (irq_snapshot *)malloc(sizeof *snap);
    if (!snap)
        rt_fatal("out of memory saving the interrupt vectors");
    memcpy(snap->vectors, pm_vectors, sizeof snap->vectors);
    snap->divisor = pit_divisor;
    snap->service_busy = service_busy;
    return snap;
}

void irq_restore(irq_snapshot *snap)
{
    memcpy(pm_vectors, snap->vectors, sizeof pm_vectors);
    // pit_set_divisor is called only on a change, so the period is recomputed and logged only
    // then.
    if (snap->divisor != pit_divisor)
        pit_set_divisor(snap->divisor);
    kbd_ring_clear();
    /* A child program that ends from inside a guest handler leaves the
     * service it ran in without clearing service_busy; the parent gets back
     * its own state, or it would never be serviced again. */
    service_busy = snap->service_busy;
    free(snap);
}

void irq_set_vector(u32 n, u32 addr)
{
    n &= 0xFF;
    if (!rt_is_thunk(addr))
        rt_log("irq: vector %02x -> %08x\n", n, addr);
    pm_vectors[n] = addr;
}

u32 irq_get_vector(u32 n) { return pm_vectors[n & 0xFF]; }

/* ---- interval timer --------------------------------------------------------- */

static u64 pit_compute_period(u32 d)
{
    if (!qpc_frequency)
        qpc_frequency = pit_clock.frequency();
    // The product is taken in 64 bits before dividing, so the period grows linearly with d:
    // doubling the divisor doubles the counter ticks between interrupts.
    return qpc_frequency * d / PIT_INPUT_HZ;
}

void pit_set_divisor(u32 d)
{
    if (d == 0)
        d = 0x10000;
    pit_divisor = d;
    pit_period = pit_compute_period(d);
    rt_log("timer: %u Hz\n", PIT_INPUT_HZ / d);
}

u32 pit_get_divisor(void) { return pit_divisor; }

static void pit_write_control(u8 value)
{
    // Only access mode 3 (bits 4 and 5 both set, low byte then high) arms the byte pair. Any other
    // control write makes later data writes be ignored.
    pit_write_state = (value & 0x30) == 0x30 ? 1 : 0;
}

static void pit_write_data(u8 value)
{
    if (pit_write_state == 1) {
        pit_low_byte = value;
        pit_write_state = 2;
    } else if (pit_write_state == 2) {
        pit_set_divisor(pit_low_byte | (u32)value << 8);
        // Returning to state 1 lets a following pair of writes set another divisor.
        pit_write_state = 1;
    }
}

/* Delivers the timer interrupts that are due, at most PIT_MAX_CATCH_UP per
 * call; beyond that much lag the missed ones are dropped. */
static void pit_service(void)
{
    // A service before any divisor was written runs at divisor 0x10000.
    if (pit_period == 0) {
        pit_divisor = 0x10000;
        pit_period = pit_compute_period(pit_divisor);
        rt_log("timer: %u Hz\n", PIT_INPUT_HZ / 0x10000);
    }
    u64 now = pit_clock.counter();
    // The first service only sets the deadline one period ahead, so it delivers no tick.
    if (pit_deadline == 0)
        pit_deadline = now + pit_period;
    // The signed difference stays correct across counter wrap. Each pass moves the deadline one
    // period on. When now is 3.5 periods past the deadline, 4 ticks are due, capped at
    // PIT_MAX_CATCH_UP.
    for (u32 delivered = 0; (s64)(now - pit_deadline) >= 0 && delivered < PIT_MAX_CATCH_UP;
         delivered++) {
        pit_deadline += pit_period;
        if (rt_is_guest_handler(pm_vectors[8]))
            irq_call_handler(pm_vectors[8]);
        else
            rt_thunk(8); /* BIOS tick count and the user tick, vector 1Ch */
    }
    // When still more than PIT_MAX_CATCH_UP periods behind, the deadline restarts from now, so the
    // dropped ticks are never delivered later.
    if ((s64)(now - pit_deadline) > (s64)(PIT_MAX_CATCH_UP * pit_period))
        pit_deadline = now + pit_period;
}

/* ---- keyboard ---------------------------------------------------------------- */

int kbd_ring_push(u8 code)
{
    u32 next = (kbd_head + 1) % KBD_RING_SIZE;
    // When the ring is full the code is dropped and 0 is returned.
    if (next == kbd_tail)
        return 0;
    kbd_ring[kbd_head] = code;
    kbd_head = next;
    return 1;
}

/* One keyboard interrupt per queued scancode; the handler reads port 60h. */
static void kbd_service(void *host_ret)
{
    while (kbd_head != kbd_tail) {
        // Port 60h is set before the handler runs and keeps the last code afterwards.
        port60_value = kbd_ring[kbd_tail];
        kbd_irq_log(port60_value, host_ret);
        kbd_tail = (kbd_tail + 1) % KBD_RING_SIZE;
        // Without a guest handler the code is consumed and no interrupt is raised.
        if (rt_is_guest_handler(pm_vectors[9]))
            irq_call_handler(pm_vectors[9]);
    }
}

/* ---- software interrupts ------------------------------------------------------ */

static void bios_int1a(void)
{
    // Only function 0 is served. The 32-bit tick count is split with its high half in CX and its
    // low half in DX.
    if (reg_ah() != 0)
        return;
    u32 ticks = guest_read32(BIOS_TICK_COUNT_ADDR);
    set_lo8(&cpu.eax, 0);
    set_lo16(&cpu.ecx, ticks >> 16);
    set_lo16(&cpu.edx, ticks);
}

void rt_int(u32 vector, u32 from)
{
    u32 n = vector & 0xFF;
    poll_timer_start();
    switch (n) {
    case 0x10: bios_int10(); return;
    case 0x16: bios_int16(); return;
    case 0x21: dos_int21(); return;
    case 0x2F: mscdex_int2f(); return;
    case 0x31: dpmi_int31(); return;
    case 0x33: mouse_int33(); return;
    }
    // The vectors in the switch above are always served by the runtime, even when the guest has
    // set a handler for them; other vectors go to a guest handler first.
    if (rt_is_guest_handler(pm_vectors[n])) {
        irq_call_handler(pm_vectors[n]);
        return;
    }
    if (n == 0x1A) {
        bios_int1a();
        return;
    }
    if (n == 0x4B) {
        cpu.cf = 1; /* no virtual DMA services */
        return;
    }
    // The post-increment makes only the first use of each vector log.
    if (int_unprovided_count[n]++ == 0)
        rt_log("int %02x (ax=%04x) at %08x not provided\n", n, cpu.eax & 0xFFFF, from);
    // An unserved int 8 still runs the built-in tick thunk.
    if (n == 8)
        rt_thunk(8);
}

/* ---- periodic service ------------------------------------------------------------ */

void rt_service(void)
{
    // Cleared first, so a timer firing during the service sets it again for the next back-edge.
    poll_flag = 0;
    if (service_busy)
        return;
    service_busy = 1;
    void *host_ret = __builtin_return_address(0);
    // Timer ticks go first. Input is pumped before the mouse and keyboard deliveries so they see
    // this call's events, and the frame is drawn last.
    pit_service();
    watch_service();
    dump_service(host_ret);
    stats_service();
    snd_service();
    input_pump();
    mouse_deliver_events();
    kbd_service(host_ret);
    video_frame(0);
    service_busy = 0;
}

/* ---- ports -------------------------------------------------------------------------- */

void port_log_first_use(u16 port, u32 eip, u32 direction)
{
    // For example, an out to port 3C0h gives key 0x781.
    u32 key = (u32)port * 2 + direction;
    for (u32 i = 0; i < port_log_key_count; i++)
        if (port_log_keys[i] == key)
            return;
    // Once the table is full, ports not yet recorded are logged again on every use.
    if (port_log_key_count < PORT_LOG_KEYS)
        port_log_keys[port_log_key_count++] = key;
    rt_log("port %s %04x first used at %08x\n", direction ? "out" : "in", port, eip);
}

static u8 dac_read(void)
{
    u8 v = dac_palette[dac_read_index][dac_component];
    if (++dac_component == 3) {
        dac_component = 0;
        // Read and write indexes wrap from 255 to 0.
        dac_read_index = (dac_read_index + 1) & 0xFF;
    }
    return v;
}

static void dac_write(u8 value)
{
    dac_write_rgb[dac_component] = value;
    // The third component commits the colour. Writing 3C8h = 5 and then 3C9h three times sets
    // entry 5 and moves the write index to 6.
    if (++dac_component == 3) {
        video_set_dac(dac_write_index, dac_write_rgb[0], dac_write_rgb[1], dac_write_rgb[2]);
        dac_component = 0;
        dac_write_index = (dac_write_index + 1) & 0xFF;
    }
}

u8 port_in8(u16 port, u32 eip)
{
    switch (port) {
    case 0x60: return port60_value;
    case 0x61: return 0x20;
    case 0x64: return 0x1C;
    case 0x3C9: return dac_read();
    case 0x3DA:
        // Toggling bits 0 and 3 on each read lets a loop that waits for either state of them
        // finish.
        vga_status ^= 0x09; /* retrace and display-enable bits alternate */
        return vga_status;
    }
    port_log_first_use(port, eip, 0);
    // Other ports read as all ones.
    return 0xFF;
}

u32 port_in32(u16 port, u32 eip)
{
    port_log_first_use(port, eip, 0);
    return 0xFFFFFFFFu;
}

static void crtc_write(u8 value, u32 eip)
{
    if (++crtc_log_count <= CRTC_LOG_LIMIT)
        rt_log("crtc %02x = %02x at %08x\n", crtc_index, value, eip);
    // The index is masked to the 64 stored registers; only the first CRTC_LOG_LIMIT writes are
    // logged.
    crtc_regs[crtc_index & 0x3F] = value;
}

void port_out8(u16 port, u8 value, u32 eip)
{
    switch (port) {
    // Writes to the interrupt controllers are dropped without a log line.
    case 0x20: case 0x21: case 0xA0: case 0xA1: return; /* interrupt controllers */
    case 0x40: pit_write_data(value); return;
    case 0x43: pit_write_control(value); return;
    case 0x3C7: dac_read_index = value; dac_component = 0; return;
    case 0x3C8: dac_write_index = value; dac_component = 0; return;
    case 0x3C9: dac_write(value); return;
    case 0x3D4: crtc_index = value; return;
    case 0x3D5: crtc_write(value, eip); return;
    }
    port_log_first_use(port, eip, 1);
}

void port_out16(u16 port, u16 value, u32 eip)
{
    // A word write is split into the low byte at port and the high byte at port + 1. An out of AX
    // to 3D4h thus sets the CRTC index from AL and writes AH through 3D5h.
    port_out8(port, (u8)value, eip);
    port_out8((u16)(port + 1), (u8)(value >> 8), eip);
}

void port_out32(u16 port, u32 value, u32 eip)
{
    (void)value;
    // 32-bit writes are only logged; the value is dropped.
    port_log_first_use(port, eip, 1);
}
