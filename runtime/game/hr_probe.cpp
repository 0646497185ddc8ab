/* hr_probe.cpp: the entry of every packet and rasterizer native.
 *
 * Normally it only runs the native's body.  During a comparison run of the
 * frame routine (XQ_HRCMP) it writes one line per packet with the
 * rasterizer's registers and the path the body took, so the hi-res and the
 * 1x run can be compared line by line; with XQ_PROBE it watches one pixel of
 * the current target and logs which packet changed it. */
#include "hr_probe.h"
#include "hires.h"

#include <SDL.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { PROBE_LOG_MAX = 80 };

static FILE *hr_trace;
static int hr_trace_active;

void hr_trace_begin(const char *name)
{
    hr_trace = fopen(name, "w");
    hr_trace_active = hr_trace != 0;
    if (!hr_trace)
        rt_log("hrcmp: cannot write %s (%s)\n", name, strerror(errno));
}

void hr_trace_end(void)
{
    if (hr_trace)
        fclose(hr_trace);
    hr_trace = 0;
    hr_trace_active = 0;
}

/* The probe position and start time, read at the first call. */
static int probe_read, probe_on, probe_logged;
static s32 probe_x, probe_y;
static s64 probe_at;

static void probe_settings(void)
{
    if (probe_read)
        return;
    probe_read = 1;
    const char *pos = getenv("XQ_PROBE");
    probe_on = pos && sscanf(pos, "%d,%d", &probe_x, &probe_y) == 2;
    const char *at = getenv("XQ_PROBE_AT");
    probe_at = at ? atoll(at) : 0;
}

/* The guest address of the probed pixel in the current target: the hi-res
 * buffer of this frame while the renderer is active, else the game's buffer;
 * 0 when the position lies outside it. */
static u32 probe_address(void)
{
    u32 hires = hr_active == 1;
    u32 width = hires ? render_width * render_scale : 320;
    u32 height = hires ? 240 * render_scale : 240;
    if (probe_x < 0 || probe_y < 0 || (u32)probe_x >= width || (u32)probe_y >= height)
        return 0;
    u32 second = guest_read8(HR_BUF_BYTE) != 0;
    u32 base = hires ? (second ? HR_BUFFER1 : HR_BUFFER0) : (second ? HR_GAME_BUF1 : HR_GAME_BUF0);
    return base + ((u32)probe_y * width + (u32)probe_x) * 2;
}

static s32 reg(u32 addr) { return (s32)guest_read32(addr); }

static void trace_call(void (*body)(void), const char *label)
{
    int upper = label[0] == 't';
    s32 x[3], y[3];
    for (u32 i = 0; i < 3; i++) {
        x[i] = upper ? reg(HR_REG_X + 4 * i) >> 16 : reg(HR_REG_X + 4 * i);
        y[i] = reg(HR_REG_Y + 4 * i);
    }
    u32 mode = guest_read8(HR_RAST_MODE), eax = cpu.eax, scale = render_scale;
    hr_path = "orig";
    body();
    if (hr_trace)
        fprintf(hr_trace, "%s mode %u eax %08x n %u x %d %d %d y %d %d %d path %s\n", label, mode, eax, scale, x[0],
                x[1], x[2], y[0], y[1], y[2], hr_path);
}

static void probe_call(void (*body)(void), const char *label, u32 pixel)
{
    s32 x[3], y[3];
    for (u32 i = 0; i < 3; i++) {
        x[i] = reg(HR_REG_X + 4 * i);
        y[i] = reg(HR_REG_Y + 4 * i);
    }
    u32 mode = guest_read8(HR_RAST_MODE), eax = cpu.eax;
    u16 before = guest_read16(pixel);
    body();
    u16 after = guest_read16(pixel);
    if (after != before && probe_logged < PROBE_LOG_MAX) {
        probe_logged++;
        rt_log("probe %s %04x->%04x mode %u eax %08x x %d %d %d y %d %d %d\n", label, before, after, mode, eax, x[0],
               x[1], x[2], y[0], y[1], y[2]);
    }
}

void hr_probe_call(void (*body)(void), const char *label)
{
    if (hr_trace_active) {
        trace_call(body, label);
        return;
    }
    probe_settings();
    if (probe_on && probe_logged < PROBE_LOG_MAX && (s64)SDL_GetTicks64() >= probe_at) {
        u32 pixel = probe_address();
        if (pixel) {
            probe_call(body, label, pixel);
            return;
        }
    }
    body();
}
