/* packets.cpp: the draw-packet natives and the triangle and rectangle entries
 * of the game's rasterizer.
 *
 * While the hi-res renderer is active a large triangle would overflow the
 * rasterizer's 16.16 x registers, so hr_tri and hr_rect cut large shapes into
 * pieces of one band x band cell each and draw every piece with the game's
 * own translated rasterizer.  The other packet natives still run the game's
 * routine unchanged. */
#include "packets.h"
#include "hires.h"
#include "hr_probe.h"
#include "slice_geom.h"

#include <SDL.h>
#include <stdlib.h>

const char *hr_path = "orig";

static void pk_run_original(const char *name)
{
    if (!call_original(name))
        rt_fatal("native %s is not built yet", name);
}

/* ---- packet boxes ------------------------------------------------------ */

static const u8 hr_vertex_a[4] = {0x0C, 0x10, 0x14, 0x18};
static const u8 hr_vertex_b[4] = {0x0C, 0x14, 0x1C, 0x24};

static s32 pk_i16(u32 addr) { return (s32)(s16)guest_read16(addr); }

int hr_packet_bounds(u32 p, s32 *x0, s32 *y0, s32 *x1, s32 *y1)
{
    const u8 *table = 0;
    int count = 0;
    switch (guest_read32(p + 4)) {
    case 0x4497DC: table = hr_vertex_a; count = 3; break;
    case 0x4498DC:
    case 0x449DD0:
        if (!guest_read8(p + 11))
            return 0;
        table = hr_vertex_a;
        count = 4;
        break;
    case 0x44A444:
    case 0x44B234:
    case 0x44B400:
        if (guest_read16(p + 34) == 0)
            return 0;
        table = hr_vertex_b;
        count = 4;
        break;
    case 0x44B5CC:
    case 0x44B710:
    case 0x44B818: table = hr_vertex_b; count = 3; break;
    case 0x44C904: /* tile */
        *x0 = pk_i16(p + 12), *y0 = pk_i16(p + 14);
        *x1 = *x0 + pk_i16(p + 16), *y1 = *y0 + pk_i16(p + 18);
        break;
    case 0x44CC90: /* sprite */
        *x0 = pk_i16(p + 12), *y0 = pk_i16(p + 14);
        *x1 = *x0 + pk_i16(p + 20), *y1 = *y0 + pk_i16(p + 22);
        break;
    case 0x44E53C: /* bar */
        *x0 = pk_i16(p + 12), *y0 = pk_i16(p + 14);
        *x1 = pk_i16(p + 20), *y1 = pk_i16(p + 30);
        break;
    case 0x44960C: /* line */
        *x0 = pk_i16(p + 12), *y0 = pk_i16(p + 14);
        *x1 = pk_i16(p + 20), *y1 = pk_i16(p + 22);
        break;
    default: return 0;
    }
    if (table) {
        *x0 = *y0 = 0x40000000;
        *x1 = *y1 = -0x40000000;
        for (int i = 0; i < count; i++) {
            s32 x = pk_i16(p + table[i]), y = pk_i16(p + table[i] + 2);
            if (x < *x0) *x0 = x;
            if (x > *x1) *x1 = x;
            if (y < *y0) *y0 = y;
            if (y > *y1) *y1 = y;
        }
    }
    if (*x1 < *x0) { s32 t = *x0; *x0 = *x1; *x1 = t; }
    if (*y1 < *y0) { s32 t = *y0; *y0 = *y1; *y1 = t; }
    return 1;
}

/* ---- slicing through the game's rasterizer ------------------------------- */

/* The cell size in hi-res pixels: XQ_SLICE, 240 when it is not set or not a
 * positive number. */
static double hr_band(void)
{
    static double band;
    if (band == 0) {
        band = 240;
        const char *e = getenv("XQ_SLICE");
        if (e) {
            char *end;
            long v = strtol(e, &end, 10);
            if (end != e && *end == 0 && v > 0)
                band = (double)v;
            else
                rt_log("XQ_SLICE %s is not a positive number of pixels: slicing at 240\n", e);
        }
    }
    return band;
}

static int hr_env_flag(const char *name, int *cache)
{
    if (*cache < 0)
        *cache = getenv(name) ? 1 : 0;
    return *cache;
}

/* The guest registers that every piece is drawn with (esp excepted). */
struct hr_saved_regs {
    u32 eax, ecx, edx, ebx, ebp, esi, edi;
};
static hr_saved_regs hr_saved;

static void hr_save_regs(void)
{
    hr_saved = hr_saved_regs{cpu.eax, cpu.ecx, cpu.edx, cpu.ebx, cpu.ebp, cpu.esi, cpu.edi};
}

static void hr_load_regs(void)
{
    cpu.eax = hr_saved.eax, cpu.ecx = hr_saved.ecx, cpu.edx = hr_saved.edx, cpu.ebx = hr_saved.ebx;
    cpu.ebp = hr_saved.ebp, cpu.esi = hr_saved.esi, cpu.edi = hr_saved.edi;
}

static void hr_draw_piece(const hr_vertex *a, const hr_vertex *b, const hr_vertex *c, void *ctx)
{
    (void)ctx;
    hr_piece_regs r;
    if (!hr_piece_setup(a, b, c, &r))
        return;
    static int log_flag = -1, logged;
    if (hr_env_flag("XQ_PIECELOG", &log_flag) && guest_read8(HR_RAST_MODE) == 5 && logged < 40) {
        logged++;
        rt_log("piece x %.2f %.2f %.2f y %ld %ld %ld\n", r.xs[0], r.xs[1], r.xs[2], (long)r.y[0], (long)r.y[1],
               (long)r.y[2]);
    }
    for (u32 i = 0; i < 3; i++) {
        guest_write32(HR_REG_X + 4 * i, (u32)r.x[i]);
        guest_write32(HR_REG_Y + 4 * i, (u32)r.y[i]);
        guest_write32(HR_REG_U + 4 * i, (u32)r.u[i]);
        guest_write32(HR_REG_V + 4 * i, (u32)r.v[i]);
    }
    hr_load_regs();
    u32 entry = 0;
    host_fn rasterizer = rt_find_hook("N_tri", &entry);
    if (!rasterizer)
        rt_fatal("native %s is not built yet", "N_tri");
    guest_push(entry);
    rasterizer(); /* its return pops the pushed word */
}

/* Cuts the triangle into cells inside the viewport (no further than the
 * largest hi-res picture, whatever the viewport words say) and draws them. */
static void hr_slice_triangle(const hr_vertex tri[3])
{
    s32 max_x = (s32)guest_read32(HR_VP_MAX_X), max_y = (s32)guest_read32(HR_VP_MAX_Y);
    double x_end = (double)max_x + 1, y_end = (double)max_y + 1;
    if (x_end > 576 * 6) x_end = 576 * 6;
    if (y_end > 240 * 6) y_end = 240 * 6;
    hr_slice_geometry(tri, hr_band(), x_end, y_end, hr_draw_piece, 0);
}

static void hr_tri(void)
{
    static int m5_flag = -1, m5_logged, nocull_flag = -1, slice_flag = -1, slice_logged;
    u8 mode = guest_read8(HR_RAST_MODE);
    if (hr_env_flag("XQ_M5LOG", &m5_flag) && mode == 5 && m5_logged < 12) {
        m5_logged++;
        rt_log("m5 x %d %d %d y %d %d %d c6 %02x\n", (s32)guest_read32(HR_REG_X) >> 16,
               (s32)guest_read32(HR_REG_X + 4) >> 16, (s32)guest_read32(HR_REG_X + 8) >> 16,
               (s32)guest_read32(HR_REG_Y), (s32)guest_read32(HR_REG_Y + 4), (s32)guest_read32(HR_REG_Y + 8),
               guest_read8(0x8002C6));
    }
    if (!hr_active) {
        pk_run_original("N_tri");
        return;
    }
    hr_vertex tri[3];
    int big = 0;
    for (u32 i = 0; i < 3; i++) {
        s32 xr = (s32)guest_read32(HR_REG_X + 4 * i);
        tri[i].x = xr / 65536.0;
        tri[i].y = (double)(s32)guest_read32(HR_REG_Y + 4 * i);
        tri[i].u = (s32)guest_read32(HR_REG_U + 4 * i) / 65536.0;
        tri[i].v = (s32)guest_read32(HR_REG_V + 4 * i) / 65536.0;
        for (s32 k = 0; k < hr_overflow_count && k < HR_MAX_OVERFLOW; k++) {
            if (hr_overflow[k].key == xr) {
                tri[i].x = hr_overflow[k].value;
                big = 1;
                break;
            }
        }
    }
    double band = hr_band();
    if (!big && hr_piece_fits(tri, band)) {
        pk_run_original("N_tri");
        return;
    }
    if (!hr_env_flag("XQ_NOCULL", &nocull_flag)) {
        double s = render_scale, right = (double)render_width * s - 1;
        int left_of = 0, right_of = 0, above = 0, below = 0;
        for (int i = 0; i < 3; i++) {
            left_of |= tri[i].x < 0;
            right_of |= tri[i].x > right;
            if (tri[i].y < -64 * s)
                above = 1;
            else if (tri[i].y > 281 * s)
                below = 1;
        }
        if ((left_of && right_of) || (above && below)) {
            hr_path = "cull";
            native_return();
            return;
        }
    }
    hr_path = big ? "slice-big" : "slice";
    hr_save_regs();
    if (hr_env_flag("XQ_SLICELOG", &slice_flag) && slice_logged < 40) {
        slice_logged++;
        char line[600];
        int len = snprintf(line, sizeof line, "slice mode %u eax %08x |", mode, cpu.eax);
        for (u32 a = 0x800190; a <= 0x80024C && len < (int)sizeof line - 10; a += 4)
            len += snprintf(line + len, sizeof line - len, " %08x", guest_read32(a));
        rt_log("%s\n", line);
    }
    hr_slice_triangle(tri);
    hr_load_regs();
    native_return();
}

static void hr_rect(void)
{
    if (!hr_active) {
        pk_run_original("N_rect");
        return;
    }
    s32 x0 = (s32)guest_read32(HR_REG_X), x1 = (s32)guest_read32(HR_REG_X + 4);
    s32 y0 = (s32)guest_read32(HR_REG_Y), y1 = (s32)guest_read32(HR_REG_Y + 8);
    double band = hr_band();
    if ((double)((s64)x1 - x0) <= band && x0 >= 0 && (double)((s64)y1 - y0) <= band) {
        pk_run_original("N_rect");
        return;
    }
    if (y1 < 0 || y0 > (s32)guest_read32(HR_VP_MAX_Y) || x0 > (s32)guest_read32(HR_VP_MAX_X) || x1 < 0 || x0 == x1) {
        native_return();
        return;
    }
    double ul = (s32)guest_read32(HR_REG_U), ur = (s32)guest_read32(HR_REG_U + 4);
    double vt = (s32)guest_read32(HR_REG_V), vb = (s32)guest_read32(HR_REG_V + 8);
    hr_vertex a[3] = {{(double)x0, (double)y0, ul, vt}, {(double)x1, (double)y0, ur, vt}, {(double)x0, (double)y1, ul, vb}};
    hr_vertex b[3] = {{(double)x1, (double)y0, ur, vt}, {(double)x1, (double)y1, ur, vb}, {(double)x0, (double)y1, ul, vb}};
    hr_save_regs();
    hr_slice_triangle(a);
    hr_slice_triangle(b);
    hr_load_regs();
    native_return();
}

void N_tri(void) { hr_probe_call(hr_tri, "tri"); }
void N_rect(void) { hr_probe_call(hr_rect, "rect"); }

/* ---- HUD placement and scaled packets ----------------------------------- */

static const u8 hr_table_f3[6] = {0x0C, 0x0E, 0x10, 0x12, 0x14, 0x16};
static const u8 hr_table_quad[8] = {0x0C, 0x0E, 0x14, 0x16, 0x1C, 0x1E, 0x24, 0x26};

/* XQ_HUDLOG: the decisions of 25 ms from the first one at or after the time. */
static void hr_hud_log(u32 p, int boxed, s32 x0, s32 y0, s32 x1, s32 y1, s32 shift)
{
    static int read;
    static s64 at = -1, start = -1;
    if (!read) {
        read = 1;
        const char *e = getenv("XQ_HUDLOG");
        at = e ? atoll(e) : -1;
    }
    if (at < 0)
        return;
    s64 now = (s64)SDL_GetTicks64();
    if (now < at)
        return;
    if (start < 0)
        start = now;
    if (now - start > 25)
        return;
    if (!boxed)
        x0 = y0 = x1 = y1 = -1;
    rt_log("hud %08x h %08x box %d,%d-%d,%d shift %d on %d\n", p, guest_read32(p + 4), x0, y0, x1, y1, shift,
           (int)hr_clusters_active);
}

s32 hr_hud_shift(u32 p)
{
    s32 e = (s32)hr_hud_extra;
    s32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int boxed = hr_packet_bounds(p, &x0, &y0, &x1, &y1);
    s32 shift;
    if (!boxed || e == 0 || !hr_clusters_active) {
        shift = e;
    } else {
        s32 lo = x0, hi = x1;
        if ((s64)x1 - x0 <= 15 && (s64)y1 - y0 <= 15) {
            for (s32 i = 0; i < hr_cluster_count && i < HR_MAX_CLUSTERS; i++) {
                const hud_cluster *c = &hr_clusters[i];
                s64 dy = (s64)c->y - y0;
                if (dy >= -2 && dy <= 2 && (s64)x0 <= (s64)c->max_x + 16 && (s64)x1 >= (s64)c->min_x - 16) {
                    lo = c->min_x;
                    hi = c->max_x;
                    break;
                }
            }
        }
        if (lo < 40)
            shift = 0;
        else if (hi > 280)
            shift = 2 * e;
        else if (hi < 169)
            shift = 0;
        else if (lo < 152)
            shift = e;
        else
            shift = 2 * e;
    }
    hr_hud_log(p, boxed, x0, y0, x1, y1, shift);
    return shift;
}

/* Runs the game's routine with the packet's coordinate fields shifted and
 * scaled to the hi-res picture, then puts the fields back. */
static void hr_call_shifted(const char *name, const u8 *table, int n)
{
    if (!hr_active) {
        pk_run_original(name);
        return;
    }
    u32 p = cpu.eax;
    s32 shift = hr_hud_shift(p);
    u16 saved[8];
    for (int i = 0; i < n; i++) {
        u32 a = p + table[i];
        saved[i] = guest_read16(a);
        s32 value = (s16)saved[i];
        if ((i & 1) == 0)
            value += shift;
        guest_write16(a, (u16)(u32)((s64)value * render_scale));
    }
    pk_run_original(name);
    for (int i = 0; i < n; i++)
        guest_write16(p + table[i], saved[i]);
}

static void hr_pk_f3(void) { hr_call_shifted("N_pk_f3", hr_table_f3, 6); }

static void hr_pk_quad(void)
{
    if (guest_read16(cpu.eax + 34) != 0)
        hr_call_shifted("N_pk_quad", hr_table_quad, 8);
    else
        pk_run_original("N_pk_quad");
}

/* A filled rectangle drawn natively into the hi-res picture. */
static void hr_pk_tile(void)
{
    if (!hr_active) {
        pk_run_original("N_pk_tile");
        return;
    }
    u32 p = cpu.eax;
    s32 x = (s16)guest_read16(p + 12), y = (s16)guest_read16(p + 14);
    s32 w = (s16)guest_read16(p + 16), h = (s16)guest_read16(p + 18);
    s32 wide = (s32)render_width, s = (s32)render_scale;
    u16 colour = guest_read16(p + 8);
    if (x + w <= 0 || x >= wide || y + h <= 0 || y > 239) {
        native_return();
        return;
    }
    s32 col, width;
    if (x <= 0 && x + w >= 320) {
        col = 0;
        width = wide;
    } else {
        static int log_flag = -1, logged;
        if (hr_env_flag("XQ_TILELOG", &log_flag) && logged < 400) {
            logged++;
            rt_log("tile %d,%d %dx%d W %u c %04x\n", x, y, w, h, render_width, colour);
        }
        col = x < 0 ? 0 : x;
        width = x < 0 ? x + w : w;
        if (col + width > wide)
            width = wide - col;
    }
    s32 row0 = (y < 0 ? 0 : y) * s, row1 = (y + h < 240 ? y + h : 240) * s;
    u32 buffer = guest_read8(HR_BUF_BYTE) ? HR_BUFFER1 : HR_BUFFER0;
    u32 pitch = (u32)(wide * s * 2);
    for (s32 r = row0; r < row1; r++) {
        u32 at = buffer + (u32)r * pitch + (u32)(col * s) * 2;
        for (s32 i = 0; i < width * s; i++)
            guest_write16(at + (u32)i * 2, colour);
    }
    native_return();
}

void N_pk_f3(void) { hr_probe_call(hr_pk_f3, "f3"); }
void N_pk_quad(void) { hr_probe_call(hr_pk_quad, "quad"); }
void N_pk_tile(void) { hr_probe_call(hr_pk_tile, "tile"); }

void N_pk_line(void) { pk_run_original("N_pk_line"); }
void N_pk_4498dc(void) { pk_run_original("N_pk_4498dc"); }
void N_pk_449dd0(void) { pk_run_original("N_pk_449dd0"); }
void N_pk_sprite2(void) { pk_run_original("N_pk_sprite2"); }
void N_pk_sprt(void) { pk_run_original("N_pk_sprt"); }
void N_pk_bar(void) { pk_run_original("N_pk_bar"); }
