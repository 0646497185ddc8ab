/* mouse.cpp: the int 33h mouse driver.
 *
 * The event pump reports host motion and buttons; this module turns them into
 * a position inside the guest's range, motion counters (mickeys) and button
 * counts, and queues button events for the guest's event handler.  Queued
 * events reach the handler only from the periodic service, on the main
 * thread, never from the place that saw them. */
#include "mouse.h"
#include "services.h"

#include "../core/input.h"
#include "../core/regs.h"
#include "../video/frame.h"
#include "../video/options.h"
#include "../video/window.h"

#include <stdint.h>

u32 mouse_handler, mouse_handler_mask;
mouse_queued_event mouse_events[MOUSE_EVENT_RING];
u32 mouse_event_write, mouse_event_read;
u32 mouse_button_state;
u32 mouse_press_count[3], mouse_release_count[3];
s32 mouse_mickeys_x, mouse_mickeys_y, mouse_rem_x, mouse_rem_y;
s32 mouse_min_x = 0, mouse_max_x = 639, mouse_min_y = 0, mouse_max_y = 479;
s32 mouse_last_x = -1, mouse_last_y = -1;
u32 mouse_fn_uses[64];
u32 mouse_delivering;
u64 mouse_motion_read_ticks;

#define MICKEY_DIVISOR 400

void mouse_reset_state(void)
{
    mouse_handler = mouse_handler_mask = 0;
    mouse_event_write = mouse_event_read = 0;
    mouse_button_state = 0;
    memset(mouse_press_count, 0, sizeof mouse_press_count);
    memset(mouse_release_count, 0, sizeof mouse_release_count);
    mouse_mickeys_x = mouse_mickeys_y = mouse_rem_x = mouse_rem_y = 0;
    mouse_min_x = 0, mouse_max_x = 639, mouse_min_y = 0, mouse_max_y = 479;
    mouse_last_x = mouse_last_y = -1;
    memset(mouse_fn_uses, 0, sizeof mouse_fn_uses);
    mouse_delivering = 0;
    mouse_motion_read_ticks = 0;
}

/* ---- position -------------------------------------------------------------- */

static s64 mode_width(void) { return video_width ? (s64)video_width : 640; }
static s64 mode_height(void) { return video_height ? (s64)video_height : 480; }

static s32 range_to_guest(s32 min, s32 max, s32 host, s64 size)
{
    s64 v = min + ((s64)max - min + 1) * host / size;
    if (v > max)
        v = max;
    return (s32)v;
}

void mouse_get_position(s32 *x, s32 *y)
{
    *x = range_to_guest(mouse_min_x, mouse_max_x, mouse_x, mode_width());
    *y = range_to_guest(mouse_min_y, mouse_max_y, mouse_y, mode_height());
}

static s32 range_to_host(s32 min, s32 max, s32 v, s64 size)
{
    s64 p = ((s64)v - min) * size / ((s64)max - min + 1);
    if (p < 0)
        p = 0;
    if (p > size - 1)
        p = size - 1;
    return (s32)p;
}

void mouse_set_position(s32 x, s32 y)
{
    mouse_x = range_to_host(mouse_min_x, mouse_max_x, x, mode_width());
    mouse_y = range_to_host(mouse_min_y, mouse_max_y, y, mode_height());
    video_warp_mouse(mouse_x, mouse_y);
}

/* ---- motion and buttons --------------------------------------------------------- */

/* Adds d host pixels scaled by s / 400 to a counter, keeping the remainder
 * (with the sign of the sum) for the next motion.  The counter stops at the
 * 32-bit limits: wrapped, it would report the motion the wrong way.  d is
 * 64-bit so that the inverted vertical motion of -2^31 pixels stays +2^31. */
static void scale_motion(s64 d, s32 s, s32 *mickeys, s32 *rem)
{
    s64 t = d * s + *rem;
    s64 m = (s64)*mickeys + t / MICKEY_DIVISOR;
    *mickeys = m > INT32_MAX ? INT32_MAX : m < INT32_MIN ? INT32_MIN : (s32)m;
    *rem = (s32)(t % MICKEY_DIVISOR);
}

void mouse_add_motion(s32 dx, s32 dy)
{
    s32 s = opt_mouse_sensitivity;
    scale_motion(dx, s, &mouse_mickeys_x, &mouse_rem_x);
    scale_motion(opt_invert_mouse_y ? -(s64)dy : dy, s, &mouse_mickeys_y, &mouse_rem_y);
}

static void event_ring_clear(void) { mouse_event_read = mouse_event_write; }

static void queue_event(u32 condition, u32 buttons)
{
    u32 next = (mouse_event_write + 1) % MOUSE_EVENT_RING;
    if (!mouse_handler || next == mouse_event_read)
        return;
    mouse_events[mouse_event_write].condition = condition;
    mouse_events[mouse_event_write].buttons = buttons;
    mouse_event_write = next;
}

void mouse_button_event(u32 buttons, u32 pressed)
{
    for (u32 i = 0; i < 3; i++) {
        if (!(buttons & (1u << i)))
            continue;
        if (pressed) {
            mouse_button_state |= 1u << i;
            mouse_press_count[i]++;
        } else {
            mouse_button_state &= ~(1u << i);
            mouse_release_count[i]++;
        }
        queue_event((pressed ? 2u : 4u) << (2 * i), mouse_button_state);
    }
}

/* ---- the guest's event handler ---------------------------------------------------- */

void mouse_get_handler(u32 *addr, u32 *mask)
{
    *addr = mouse_handler;
    *mask = mouse_handler_mask;
}

void mouse_set_handler(u32 addr, u32 mask)
{
    mouse_handler = addr;
    mouse_handler_mask = mask;
    event_ring_clear();
}

void mouse_call_handler(u32 condition, u32 buttons)
{
    if (!mouse_handler)
        return;
    host_fn fn = rt_find_code(mouse_handler);
    if (!fn) {
        rt_log("mouse: event handler %08x has no code\n", mouse_handler);
        mouse_handler = 0;
        return;
    }
    s32 x, y;
    mouse_get_position(&x, &y);
    cpu_state saved = cpu;
    cpu.eax = condition;
    cpu.ebx = buttons;
    cpu.ecx = (u32)x;
    cpu.edx = (u32)y;
    cpu.esi = 0;
    cpu.edi = 0;
    /* a far return frame into the runtime: the handler's RETF ends the call */
    cpu.esp = ((cpu.esp - 64) & ~3u) - 8;
    guest_write32(cpu.esp, RT_RET_MOUSE);
    guest_write32(cpu.esp + 4, SEL_CODE);
    fn();
    /* everything but the x87 unit, which keeps what the handler left */
    memcpy(&cpu.eax, &saved.eax, 8 * sizeof(u32));
    memcpy(&cpu.cf, &saved.cf, 7 * sizeof(u32));
    memcpy(cpu.sel, saved.sel, sizeof cpu.sel);
    memcpy(cpu.seg_base, saved.seg_base, sizeof cpu.seg_base);
}

void mouse_deliver_events(void)
{
    if (!mouse_handler || mouse_delivering)
        return;
    mouse_delivering = 1;
    s32 x, y;
    mouse_get_position(&x, &y);
    if ((x != mouse_last_x || y != mouse_last_y) && (mouse_handler_mask & 1)) {
        mouse_last_x = x;
        mouse_last_y = y;
        mouse_call_handler(1, mouse_button_state);
    }
    while (mouse_event_read != mouse_event_write && mouse_handler) {
        mouse_queued_event ev = mouse_events[mouse_event_read];
        mouse_event_read = (mouse_event_read + 1) % MOUSE_EVENT_RING;
        if (ev.condition & mouse_handler_mask)
            mouse_call_handler(ev.condition & mouse_handler_mask, ev.buttons);
    }
    event_ring_clear(); /* a handler that was removed takes no more events */
    mouse_delivering = 0;
}

/* ---- int 33h ---------------------------------------------------------------------- */

static s32 clamp16(s32 v)
{
    if (v < -0x8000)
        return -0x8000;
    if (v > 0x7FFF)
        return 0x7FFF;
    return v;
}

/* Functions 05h and 06h: buttons, position and one button's count. */
static void mouse_report_count(u32 *counts)
{
    input_pump();
    set_lo16(&cpu.eax, mouse_get_buttons());
    s32 x, y;
    mouse_get_position(&x, &y);
    set_lo16(&cpu.ecx, (u32)x);
    set_lo16(&cpu.edx, (u32)y);
    u32 b = reg_bx() & 3;
    if (b == 3) {
        set_lo16(&cpu.ebx, 0);
        return;
    }
    set_lo16(&cpu.ebx, counts[b]);
    counts[b] = 0;
}

/* Functions 07h and 08h: the range, stored ordered so that its size is
 * never below 1. */
static void mouse_set_range(s32 *min, s32 *max)
{
    s32 a = (s16)reg_cx(), b = (s16)reg_dx();
    *min = a < b ? a : b;
    *max = a < b ? b : a;
}

void mouse_int33(void)
{
    u32 fn = reg_ax();
    if (fn < 0x40 && mouse_fn_uses[fn]++ == 0) {
        rt_log("mouse: fn %02x first use\n", fn);
        rt_backtrace("mouse");
    }
    s32 x, y;
    switch (fn) {
    case 0x00:
    case 0x21:
        set_lo16(&cpu.eax, 0xFFFF);
        set_lo16(&cpu.ebx, 2);
        mouse_set_position((s32)(((s64)mouse_min_x + mouse_max_x + 1) / 2),
                           (s32)(((s64)mouse_min_y + mouse_max_y + 1) / 2));
        break;
    case 0x01: case 0x02: /* no cursor is drawn */
    case 0x0F: case 0x13: case 0x1A: case 0x1D:
        break;
    case 0x03:
        input_pump();
        set_lo16(&cpu.ebx, mouse_get_buttons());
        mouse_get_position(&x, &y);
        set_lo16(&cpu.ecx, (u32)x);
        set_lo16(&cpu.edx, (u32)y);
        break;
    case 0x04:
        mouse_set_position((s16)reg_cx(), (s16)reg_dx());
        break;
    case 0x05: mouse_report_count(mouse_press_count); break;
    case 0x06: mouse_report_count(mouse_release_count); break;
    case 0x07: mouse_set_range(&mouse_min_x, &mouse_max_x); break;
    case 0x08: mouse_set_range(&mouse_min_y, &mouse_max_y); break;
    case 0x0B:
        input_pump();
        set_lo16(&cpu.ecx, (u32)clamp16(mouse_mickeys_x));
        set_lo16(&cpu.edx, (u32)clamp16(mouse_mickeys_y));
        mouse_mickeys_x = mouse_mickeys_y = 0;
        mouse_motion_read_ticks = video_clock_ms();
        break;
    case 0x0C:
    case 0x14:
        event_ring_clear();
        mouse_handler_mask = reg_cx();
        mouse_handler = reg_cx() ? cpu.edx : 0;
        rt_log("mouse: event handler %04x:%08x mask %04x\n", cpu.sel[SEG_ES], cpu.edx, reg_cx());
        break;
    case 0x1B:
        set_lo16(&cpu.ebx, 50);
        set_lo16(&cpu.ecx, 50);
        set_lo16(&cpu.edx, 50);
        break;
    case 0x24:
        set_lo16(&cpu.ebx, 0x0626);
        set_lo16(&cpu.ecx, 0x0400);
        break;
    default:
        rt_log("mouse: function %04x not provided\n", fn);
        break;
    }
}
