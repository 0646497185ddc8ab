/* packets.cpp: the draw-packet natives and the triangle and rectangle entries
 * of the game's rasterizer.
 *
 * While the hi-res renderer is active a large triangle would overflow the
 * rasterizer's 16.16 x registers, so hr_tri and hr_rect cut large shapes into
 * pieces of one band x band cell each and draw every piece with the game's
 * own translated rasterizer.  Polygon packets run the game's routine with
 * their coordinates scaled; sprites and bars run it at the game's own
 * resolution into a scratch picture whose changed pixels are enlarged into
 * the hi-res picture; tiles and lines are drawn natively. */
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

/* Cuts the triangle into the cells inside the viewport's maxima and draws
 * them. */
static void hr_slice_triangle(const hr_vertex tri[3])
{
    s32 max_x = (s32)guest_read32(HR_VP_MAX_X), max_y = (s32)guest_read32(HR_VP_MAX_Y);
    hr_slice_geometry(tri, hr_band(), (double)max_x + 1, (double)max_y + 1, hr_draw_piece, 0);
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

/* ---- 2D elements drawn at the game's resolution and merged --------------- */

static const u8 hr_table_generic[8] = {0x0C, 0x0E, 0x10, 0x12, 0x14, 0x16, 0x18, 0x1A};

/* The scratch picture before the last low-resolution run. */
static u16 hr_prev_lowres[320 * 240];

/* The render variables and the game's viewport words: a low-resolution run
 * saves them once and puts them back once, whichever way it ends. */
struct hr_render_state {
    u32 width, scale, active, lowres_target;
    u32 frame_ptr, pitch, vp_width, vp_height, max_x, max_y;
};

static void hr_state_save(hr_render_state *st)
{
    st->width = render_width, st->scale = render_scale, st->active = hr_active;
    st->lowres_target = hr_lowres_target;
    st->frame_ptr = guest_read32(HR_FRAME_PTR), st->pitch = guest_read32(HR_PITCH);
    st->vp_width = guest_read32(HR_VP_WIDTH), st->vp_height = guest_read32(HR_VP_HEIGHT);
    st->max_x = guest_read32(HR_VP_MAX_X), st->max_y = guest_read32(HR_VP_MAX_Y);
}

static void hr_state_restore(const hr_render_state *st)
{
    render_width = st->width, render_scale = st->scale, hr_active = st->active;
    hr_lowres_target = st->lowres_target;
    guest_write32(HR_FRAME_PTR, st->frame_ptr);
    guest_write32(HR_PITCH, st->pitch);
    guest_write32(HR_VP_WIDTH, st->vp_width);
    guest_write32(HR_VP_HEIGHT, st->vp_height);
    guest_write32(HR_VP_MAX_X, st->max_x);
    guest_write32(HR_VP_MAX_Y, st->max_y);
}

static u32 hr_this_buffer(void) { return guest_read8(HR_BUF_BYTE) ? HR_BUFFER1 : HR_BUFFER0; }

/* Bytes of the hi-res picture of this frame. */
static u32 hr_picture_bytes(void) { return render_width * render_scale * 2 * 240 * render_scale; }

/* The game's routine at 1x into the scratch picture, its changed pixels
 * enlarged into the hi-res picture as s x s blocks.  The caller saved the
 * state in st and puts it back afterwards. */
static void hr_lowres_run(const char *name, s32 x, s32 y, s32 w, s32 h, s32 shift, const hr_render_state *st)
{
    u32 wide = st->width, s = st->scale;
    u32 buffer = hr_this_buffer(), row_bytes = wide * s * 2;
    u32 off = st->frame_ptr - buffer;
    s64 right = (s64)x + w, bottom = (s64)y + h;
    if (x < 0) { w += x; x = 0; }
    if (y < 0) { h += y; y = 0; }
    if (right > 320) w = 320 - x;
    if (bottom > 240) h = 240 - y;
    if (w <= 0 || h <= 0) {
        native_return();
        return;
    }
    /* hi-res column of the block of game column c: (c + shift) x s; blocks
     * that would pass the row's end are neither sampled nor filled */
    s64 last_block = (s64)wide - 1;
    for (s32 r = y; r < y + h; r++) {
        for (s32 c = x; c < x + w; c++) {
            s64 gc = (s64)c + shift;
            u16 value = 0;
            if (gc >= 0 && gc <= last_block)
                value = guest_read16(buffer + ((u32)r * s + s / 2) * row_bytes + ((u32)gc * s + s / 2) * 2);
            guest_write16(HR_SCRATCH + (u32)r * 640 + (u32)c * 2, value);
            hr_prev_lowres[r * 320 + c] = value;
        }
    }
    u32 row = off / row_bytes, col = (off % row_bytes) / 2 / s;
    s64 inset = (s64)col - shift;
    u32 b = inset > 0 ? (u32)inset * 2 : 0;
    s64 limit = inset > 0 ? 320 - inset : 320;
    s64 vp_width = st->vp_width / s;
    if (vp_width > limit)
        vp_width = limit;
    if (vp_width < 0)
        vp_width = 0; /* an origin beyond the scratch's right edge */
    guest_write32(HR_PITCH, 640);
    guest_write32(HR_VP_WIDTH, (u32)vp_width);
    render_scale = 1, render_width = 320, hr_active = 0, hr_lowres_target = HR_SCRATCH;
    guest_write32(HR_FRAME_PTR, HR_SCRATCH + (row / s) * 640 + b);
    guest_write32(HR_VP_MAX_X, (u32)(s32)(vp_width - 1));
    guest_write32(HR_VP_MAX_Y, (u32)(s32)(((s64)(s32)st->max_y + 1) / s - 1));
    guest_write32(HR_VP_HEIGHT, st->vp_height / s);
    pk_run_original(name);
    for (s32 r = y; r < y + h; r++) {
        for (s32 c = x; c < x + w; c++) {
            u16 value = guest_read16(HR_SCRATCH + (u32)r * 640 + (u32)c * 2);
            s64 gc = (s64)c + shift;
            if (value == hr_prev_lowres[r * 320 + c] || gc < 0 || gc > last_block)
                continue;
            for (u32 k = 0; k < s; k++) {
                u32 at = buffer + ((u32)r * s + k) * row_bytes + (u32)gc * s * 2;
                for (u32 j = 0; j < s; j++)
                    guest_write16(at + j * 2, value);
            }
        }
    }
}

/* Draws a 2D element with the game's routine at the game's resolution over
 * the box (game pixels) and merges what it changed into the hi-res picture. */
static void hr_call_lowres_merge(const char *name, s32 x, s32 y, s32 w, s32 h)
{
    if (!hr_active) {
        pk_run_original(name);
        return;
    }
    if (guest_read32(HR_FRAME_PTR) - hr_this_buffer() >= hr_picture_bytes()) {
        /* The game draws somewhere else, e.g. into its own buffer: its routine
         * runs at 1x, and what it leaves in the game's words stays. */
        u32 s = render_scale, wide = render_width;
        render_scale = 1, render_width = 320, hr_active = 0;
        pk_run_original(name);
        render_scale = s, render_width = wide, hr_active = 1;
        return;
    }
    s32 shift = hr_hud_shift(cpu.eax);
    hr_render_state saved;
    hr_state_save(&saved);
    hr_lowres_run(name, x, y, w, h, shift, &saved);
    hr_state_restore(&saved);
}

static void hr_call_boxed(const char *name)
{
    s32 x0, y0, x1, y1;
    if (hr_active && hr_packet_bounds(cpu.eax, &x0, &y0, &x1, &y1))
        hr_call_lowres_merge(name, x0, y0, (s32)((s64)x1 - x0 + 1), (s32)((s64)y1 - y0 + 1));
    else
        hr_call_shifted(name, hr_table_generic, 8);
}

static void hr_pk_sprt(void)
{
    u32 p = cpu.eax;
    hr_call_lowres_merge("N_pk_sprt", pk_i16(p + 12), pk_i16(p + 14), pk_i16(p + 20), pk_i16(p + 22));
}

static void hr_pk_bar(void)
{
    u32 p = cpu.eax;
    s32 x0 = pk_i16(p + 12), y0 = pk_i16(p + 14), x1 = pk_i16(p + 20), y1 = pk_i16(p + 30);
    hr_call_lowres_merge("N_pk_bar", x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

static void hr_pk_sprite2(void) { hr_call_lowres_merge("N_pk_sprite2", 0, 0, 320, 240); }

/* XQ_PKLOG: the first three visits of the packet at 4B2668h. */
static void hr_pk_log(u32 p)
{
    static int log_flag = -1, logged;
    if (p != 0x4B2668 || !hr_env_flag("XQ_PKLOG", &log_flag) || logged >= 3)
        return;
    logged++;
    rt_log("pk %08x: %08x %08x %08x %08x %08x %08x 294 %u 29c %u 548 %u 54c %u 58c %08x\n", p, guest_read32(p + 8),
           guest_read32(p + 12), guest_read32(p + 16), guest_read32(p + 20), guest_read32(p + 24), guest_read32(p + 28),
           guest_read32(HR_VP_WIDTH), guest_read32(HR_VP_HEIGHT), guest_read32(HR_VP_MAX_X), guest_read32(HR_VP_MAX_Y),
           guest_read32(HR_FRAME_PTR));
}

static void hr_pk_4498dc(void)
{
    hr_pk_log(cpu.eax);
    if (guest_read8(cpu.eax + 11))
        hr_call_boxed("N_pk_4498dc");
    else
        pk_run_original("N_pk_4498dc");
}

static void hr_pk_449dd0(void)
{
    if (guest_read8(cpu.eax + 11))
        hr_call_boxed("N_pk_449dd0");
    else
        pk_run_original("N_pk_449dd0");
}

/* An end point in the viewport: value x size / full, the product wrapped to
 * 32 bits like the game's multiply, the division truncating. */
static s32 hr_line_scale(s32 value, s64 size, s32 full)
{
    s32 product = (s32)(u32)(u64)((s64)value * size);
    return full == 0 ? product : (s32)((s64)product / full);
}

/* Fills the s x s block of viewport point (px, py); the block stays inside
 * the picture's rows and the row it starts on. */
static void hr_line_block(u32 buffer, u32 row_bytes, u32 rows, u32 origin_row, u32 origin_byte, s64 px, s64 py, u32 s)
{
    for (u32 k = 0; k < s; k++) {
        u64 r = (u64)origin_row + (u64)py * s + k;
        if (r >= rows)
            return;
        for (u32 j = 0; j < s; j++) {
            u64 byte = (u64)origin_byte + ((u64)px * s + j) * 2;
            if (byte + 2 > row_bytes)
                break;
            guest_write16(buffer + (u32)r * row_bytes + (u32)byte, 0x7BC0);
        }
    }
}

/* A line drawn natively: Bresenham over game pixels of the viewport, each
 * point an s x s block, at most 4096 steps. */
static void hr_pk_line(void)
{
    u32 p = cpu.eax;
    s32 x0 = pk_i16(p + 12), y0 = pk_i16(p + 14), x1 = pk_i16(p + 20), y1 = pk_i16(p + 22);
    static int log_flag = -1, logged;
    if (hr_env_flag("XQ_LINELOG", &log_flag) && logged < 300) {
        logged++;
        rt_log("line t %llu %d,%d-%d,%d W %u\n", (unsigned long long)SDL_GetTicks64(), x0, y0, x1, y1, render_width);
    }
    if (!hr_active) {
        pk_run_original("N_pk_line");
        return;
    }
    u32 buffer = hr_this_buffer(), s = render_scale, row_bytes = render_width * s * 2;
    u32 off = guest_read32(HR_FRAME_PTR) - buffer;
    if (off >= hr_picture_bytes()) {
        hr_call_lowres_merge("N_pk_line", 0, 0, 320, 240);
        return;
    }
    s64 vw = guest_read32(HR_VP_WIDTH) / s, vh = guest_read32(HR_VP_HEIGHT) / s;
    u32 origin_row = off / row_bytes, origin_byte = off % row_bytes;
    s64 cx = hr_line_scale(x0, vw, (s32)render_width), cy = hr_line_scale(y0, vh, 240);
    s64 ex = hr_line_scale(x1, vw, (s32)render_width), ey = hr_line_scale(y1, vh, 240);
    s64 dx = ex - cx, dy = ey - cy;
    s64 adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    s64 sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1, err = adx - ady;
    for (int step = 0;; step++) {
        if (cx >= 0 && cx < vw && cy >= 0 && cy < vh)
            hr_line_block(buffer, row_bytes, 240 * s, origin_row, origin_byte, cx, cy, s);
        if ((cx == ex && cy == ey) || step == 4096)
            break;
        s64 e2 = 2 * err;
        if (e2 > -ady) { err -= ady; cx += sx; }
        if (e2 < adx) { err += adx; cy += sy; }
    }
    native_return();
}

void N_pk_f3(void) { hr_probe_call(hr_pk_f3, "f3"); }
void N_pk_quad(void) { hr_probe_call(hr_pk_quad, "quad"); }
void N_pk_tile(void) { hr_probe_call(hr_pk_tile, "tile"); }
void N_pk_line(void) { hr_probe_call(hr_pk_line, "line"); }
void N_pk_4498dc(void) { hr_probe_call(hr_pk_4498dc, "4498dc"); }
void N_pk_449dd0(void) { hr_probe_call(hr_pk_449dd0, "449dd0"); }
void N_pk_sprite2(void) { hr_probe_call(hr_pk_sprite2, "sprite2"); }
void N_pk_sprt(void) { hr_probe_call(hr_pk_sprt, "sprt"); }
void N_pk_bar(void) { hr_probe_call(hr_pk_bar, "bar"); }
