/* hires_bench.exe: one synthetic 3D frame through N_hr_frame at scale 6 and
 * 576 game pixels wide, and the same frame at 1x, in one run: 2000 triangles
 * of mixed sizes, 40 sprites, a whole-screen sprite, 20 tiles and 10 lines.
 * Prints the median time per frame as a ratio to the 70 Hz budget
 * (14.29 ms), with the time spent in the fake game routines (rasterizer,
 * sprite and line routines) apart.  Run by bench/hires.sh; not a test. */
#include "test_support.h"
#include "hires.h"
#include "packets.h"

#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <algorithm>
#include <vector>

namespace {

const u32 STACK = 0x00300000, RET = 0x00412340, PACKETS = 0x00600000, PACKET_SIZE = 0x40;
const u32 H_TRI = 0x44B934, H_SPRT = 0x44CC90, H_SPRITE2 = 0x44B818, H_TILE = 0x44C904, H_LINE = 0x44960C;
const double BUDGET_MS = 1000.0 / 70.0;

LARGE_INTEGER qpf;
s64 fake_ticks; /* time spent inside the fake game routines */

s64 now_ticks(void)
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

double ticks_ms(s64 t) { return (double)t * 1000.0 / (double)qpf.QuadPart; }

/* Fills one row span of the current draw target, clipped to the viewport. */
void span(s32 y, s32 x0, s32 x1, u16 colour)
{
    s32 max_x = (s32)guest_read32(HR_VP_MAX_X), max_y = (s32)guest_read32(HR_VP_MAX_Y);
    if (y < 0 || y > max_y)
        return;
    if (x0 < 0) x0 = 0;
    if (x1 > max_x) x1 = max_x;
    if (x1 < x0)
        return;
    u32 at = guest_read32(HR_FRAME_PTR) + (u32)y * guest_read32(HR_PITCH) + (u32)x0 * 2;
    u16 *row = (u16 *)guest_ptr(at);
    for (s32 x = x0; x <= x1; x++)
        row[x - x0] = colour;
}

/* The game's triangle rasterizer: a flat fill of the 16.16 x and integer y
 * registers. */
void fake_rasterizer(void)
{
    s64 t0 = now_ticks();
    double x[3], y[3];
    for (u32 i = 0; i < 3; i++) {
        x[i] = (s32)guest_read32(HR_REG_X + 4 * i) / 65536.0;
        y[i] = (s32)guest_read32(HR_REG_Y + 4 * i);
    }
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 2 - i; j++)
            if (y[j] > y[j + 1]) {
                std::swap(y[j], y[j + 1]);
                std::swap(x[j], x[j + 1]);
            }
    u16 colour = (u16)(guest_read32(HR_REG_U) >> 16);
    for (s32 r = (s32)y[0]; r < (s32)y[2]; r++) {
        double t = (r - y[0]) / (y[2] - y[0]);
        double xa = x[0] + (x[2] - x[0]) * t, xb;
        if (r < y[1])
            xb = y[1] > y[0] ? x[0] + (x[1] - x[0]) * (r - y[0]) / (y[1] - y[0]) : x[1];
        else
            xb = y[2] > y[1] ? x[1] + (x[2] - x[1]) * (r - y[1]) / (y[2] - y[1]) : x[1];
        if (xa > xb)
            std::swap(xa, xb);
        span(r, (s32)xa, (s32)xb, colour);
    }
    cpu.esp += 4;
    fake_ticks += now_ticks() - t0;
}

/* The game's sprite routine: a box of the packet's size at 1x pixels. */
void fake_sprite(void)
{
    s64 t0 = now_ticks();
    u32 p = cpu.eax;
    s32 x = (s16)guest_read16(p + 12), y = (s16)guest_read16(p + 14);
    s32 w = (s16)guest_read16(p + 20), h = (s16)guest_read16(p + 22);
    for (s32 r = y; r < y + h; r++)
        span(r, x, x + w - 1, 0x56B5);
    cpu.esp += 4;
    fake_ticks += now_ticks() - t0;
}

/* The game's whole-screen sprite: every 7th pixel of 320 x 240. */
void fake_sprite2(void)
{
    s64 t0 = now_ticks();
    for (s32 r = 0; r < 240; r += 7)
        for (s32 c = 0; c < 320; c += 7)
            span(r, c, c, 0x7FE0);
    cpu.esp += 4;
    fake_ticks += now_ticks() - t0;
}

/* The game's line routine: a horizontal or vertical walk of the longer axis. */
void fake_line(void)
{
    s64 t0 = now_ticks();
    u32 p = cpu.eax;
    s32 x0 = (s16)guest_read16(p + 12), y0 = (s16)guest_read16(p + 14);
    s32 x1 = (s16)guest_read16(p + 20), y1 = (s16)guest_read16(p + 22);
    s32 n = std::max(abs(x1 - x0), abs(y1 - y0));
    for (s32 i = 0; i <= n; i++)
        span(y0 + (n ? (y1 - y0) * i / n : 0), x0 + (n ? (x1 - x0) * i / n : 0),
             x0 + (n ? (x1 - x0) * i / n : 0), 0x7BC0);
    cpu.esp += 4;
    fake_ticks += now_ticks() - t0;
}

void call_native(void (*fn)(void), u32 ret)
{
    guest_push(ret);
    fn();
}

/* Sets the rasterizer's registers for a triangle packet, scaled as the
 * game's projection would have placed it. */
void triangle_registers(u32 p)
{
    s32 s = (s32)render_scale;
    guest_write8(HR_RAST_MODE, 1);
    for (u32 i = 0; i < 3; i++) {
        s32 x = (s16)guest_read16(p + 12 + 4 * i), y = (s16)guest_read16(p + 14 + 4 * i);
        guest_write32(HR_REG_X + 4 * i, (u32)((x * s) << 16));
        guest_write32(HR_REG_Y + 4 * i, (u32)(y * s));
        guest_write32(HR_REG_U + 4 * i, (u32)guest_read16(p + 8) << 16);
        guest_write32(HR_REG_V + 4 * i, 0);
    }
}

/* The game's frame routine: the full viewport, then every packet of the
 * list by its handler, then the copy. */
void fake_frame(void)
{
    call_native(hr_viewport_full, 0x449400);
    for (u32 p = cpu.eax; p != 0; p = guest_read32(p)) {
        cpu.eax = p;
        switch (guest_read32(p + 4)) {
        case H_TRI:
            triangle_registers(p);
            call_native(N_tri, 0x449420);
            break;
        case H_SPRT: call_native(N_pk_sprt, 0x449420); break;
        case H_SPRITE2: call_native(N_pk_sprite2, 0x449420); break;
        case H_TILE: call_native(N_pk_tile, 0x449420); break;
        case H_LINE: call_native(N_pk_line, 0x449420); break;
        }
    }
    guest_write32(HR_COPY_DEST, HR_GAME_BUF0);
    call_native(N_hr_copy, 0x449430);
    cpu.esp += 4;
}

void fake_return(void) { cpu.esp += 4; }

const native_hook hooks[] = {
    {0x4493CC, fake_frame, "N_hr_frame"}, {H_TRI, fake_rasterizer, "N_tri"},
    {H_SPRT, fake_sprite, "N_pk_sprt"},   {H_SPRITE2, fake_sprite2, "N_pk_sprite2"},
    {H_TILE, fake_return, "N_pk_tile"},   {H_LINE, fake_line, "N_pk_line"},
    {0x459010, fake_return, "N_hr_copy"}, {0, 0, 0},
};
const code_map_entry map[] = {{0x400000, fake_return}};

u32 rng = 12345;
s32 rand_in(s32 lo, s32 hi)
{
    rng = rng * 1103515245u + 12345u;
    return lo + (s32)((rng >> 8) % (u32)(hi - lo + 1));
}

/* The packet list in game pixels of the 576-wide view. */
void build_packets(void)
{
    u32 p = PACKETS;
    auto next = [&](u32 handler) {
        guest_fill(p, 0, PACKET_SIZE);
        guest_write32(p, p + PACKET_SIZE);
        guest_write32(p + 4, handler);
        p += PACKET_SIZE;
        return p - PACKET_SIZE;
    };
    auto i16 = [](u32 a, s32 v) { guest_write16(a, (u16)v); };
    for (int i = 0; i < 2000; i++) {
        /* mostly small, some medium, a few large */
        int kind = rand_in(0, 99);
        s32 size = kind < 70 ? rand_in(3, 30) : kind < 95 ? rand_in(30, 100) : rand_in(100, 300);
        s32 x = rand_in(-20, 576), y = rand_in(-10, 240);
        u32 t = next(H_TRI);
        guest_write16(t + 8, (u16)rand_in(0, 0x7FFF));
        i16(t + 12, x), i16(t + 14, y);
        i16(t + 16, x + size), i16(t + 18, y + rand_in(0, size / 2));
        i16(t + 20, x + rand_in(0, size)), i16(t + 22, y + size);
    }
    for (int i = 0; i < 40; i++) {
        u32 s = next(H_SPRT);
        i16(s + 12, rand_in(0, 300)), i16(s + 14, rand_in(0, 220));
        i16(s + 20, rand_in(4, 24)), i16(s + 22, rand_in(4, 24));
    }
    next(H_SPRITE2);
    for (int i = 0; i < 20; i++) {
        u32 t = next(H_TILE);
        guest_write16(t + 8, (u16)rand_in(0, 0x7FFF));
        i16(t + 12, rand_in(-10, 300)), i16(t + 14, rand_in(0, 230));
        i16(t + 16, rand_in(5, 60)), i16(t + 18, rand_in(5, 30));
    }
    for (int i = 0; i < 10; i++) {
        u32 l = next(H_LINE);
        i16(l + 12, rand_in(0, 319)), i16(l + 14, rand_in(0, 239));
        i16(l + 20, rand_in(0, 319)), i16(l + 22, rand_in(0, 239));
    }
    guest_write32(p - PACKET_SIZE, 0);
}

struct timing {
    double total_ms, fake_ms;
};

/* Median of runs frames at this scale and width (XQ_WIDE is even, 320..576). */
timing frame_time(const char *scale, const char *wide, int runs)
{
    char env[64];
    snprintf(env, sizeof env, "XQ_HRSCALE=%s", scale);
    _putenv(env);
    snprintf(env, sizeof env, "XQ_WIDE=%s", wide);
    _putenv(env);
    std::vector<timing> t;
    for (int i = 0; i < runs + 2; i++) {
        hr_gun_seen = 1;
        cpu.eax = PACKETS;
        fake_ticks = 0;
        s64 t0 = now_ticks();
        call_native(N_hr_frame, RET);
        s64 t1 = now_ticks();
        if (i >= 2) /* the first two settle the width */
            t.push_back(timing{ticks_ms(t1 - t0), ticks_ms(fake_ticks)});
    }
    std::sort(t.begin(), t.end(), [](const timing &a, const timing &b) { return a.total_ms < b.total_ms; });
    return t[t.size() / 2];
}

} // namespace

int main(void)
{
    QueryPerformanceFrequency(&qpf);
    test_guest_memory();
    test_use_program(map, 1, hooks);
    memset(&cpu, 0, sizeof cpu);
    cpu.esp = STACK;
    program_name = "QUENDAR";
    guest_write16(HR_CENTRE_X, 160);
    guest_write32(HR_PROJ_DIST, 256);
    guest_write32(HR_GUN_PACKET, 0x510000);
    build_packets();

    timing hi = frame_time("6", "576", 15);
    timing lo = frame_time("1", "320", 15);
    printf("hi-res frame: 2000 triangles, 40 sprites, a whole-screen sprite, 20 tiles, 10 lines; median of 15;\n"
           "ratios to the 70 Hz budget of %.2f ms (target for the renderer's own time: at most 0.5)\n",
           BUDGET_MS);
    const struct {
        const char *name;
        timing t;
    } rows[] = {{"scale 6, 576 wide (3456x1440)", hi}, {"scale 1, 320 wide", lo}};
    for (auto &r : rows) {
        double own = r.t.total_ms - r.t.fake_ms;
        printf("  %-30s total %7.2f ms (%.2f)  fake game routines %7.2f ms  renderer's own %7.2f ms (%.2f)\n", r.name,
               r.t.total_ms, r.t.total_ms / BUDGET_MS, r.t.fake_ms, own, own / BUDGET_MS);
    }
    return 0;
}
