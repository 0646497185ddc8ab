/* hires.cpp: the hi-res renderer's frame, viewport and wide view.
 *
 * Translated drawing code reads render_width, render_scale, hr_active and
 * hr_lowres_target wherever the game used its 320x240 constants, so at their
 * initial values every patched instruction behaves exactly like the game's
 * own.  N_hr_frame raises them around the game's frame routine, which then
 * draws its 3D view into a larger buffer; N_hr_copy samples that picture back
 * into the game's buffer and marks it for the presenter. */
#include "hires.h"
#include "hr_probe.h"
#include "regs.h"
#include "../video/options.h"
#include "../video/window.h"

#include <SDL.h>
#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

u32 render_width = 320;
u32 render_scale = 1;
u32 hr_active = 0;
u32 hr_lowres_target = 0;

s32 hr_extra = 0;
u32 hr_hud_extra = 0;
s32 hr_centre_base = -1;
u32 hr_gun_seen = 0;
s32 hr_frames_without_gun = 1000;
u32 hr_frame_running = 0;
u32 hr_frame_ready = 0, hr_frame_addr = 0, hr_frame_scale = 1, hr_frame_width = 320;
hud_cluster hr_clusters[HR_MAX_CLUSTERS];
s32 hr_cluster_count = 0;
u32 hr_clusters_active = 0;
hr_overflow_entry hr_overflow[HR_MAX_OVERFLOW];
s32 hr_overflow_count = 0;

static u32 hr_last_scale = 1;
static u32 hr_last_width = 320;

static s32 hr_setting_scale(void) { return opt_render_scale; }
static s32 hr_setting_wide(void) { return opt_get_int("game", "WideView", 1, 0, 1); }
static double hr_client_aspect(void) { return video_client_aspect(); }

/* A hook runs the routine it replaces; the hook table is constant, so a
 * missing routine is a build fault. */
static void hr_run_original(const char *name)
{
    if (!call_original(name))
        rt_fatal("native %s is not built yet", name);
}

static u32 hr_game_buffer(void) { return guest_read8(HR_BUF_BYTE) ? HR_GAME_BUF1 : HR_GAME_BUF0; }
static u32 hr_hires_buffer(void) { return guest_read8(HR_BUF_BYTE) ? HR_BUFFER1 : HR_BUFFER0; }

/* ---- wide view ------------------------------------------------------------ */

void hr_set_wide_offset(s32 extra)
{
    if (hr_centre_base < 0)
        hr_centre_base = (s32)(s16)guest_read16(HR_CENTRE_X) - hr_extra;
    guest_write16(HR_CENTRE_X, (u16)(hr_centre_base + extra));
    hr_extra = extra;
    if (extra != 0) {
        patch_vars[2] = (u32)(320 + 2 * extra);
        s32 dist = (s32)guest_read32(HR_PROJ_DIST);
        double d = dist <= 0 ? 256.0 : (double)dist;
        double turn = (atan2(extra + 160.0, d) - atan2(160.0, d)) * 4096.0 / 6.28318530717958 + 8.0;
        patch_vars[3] = (u32)(s32)trunc(turn);
    } else {
        patch_vars[2] = 0;
        patch_vars[3] = 0;
    }
}

/* W limited to 320..576 with its lowest bit cleared, as an extra. */
static s32 hr_extra_of_width(u32 w)
{
    w &= ~1u;
    if (w < 320) w = 320;
    if (w > 576) w = 576;
    return (s32)(w / 2) - 160;
}

s32 hr_extra_for_aspect(double aspect)
{
    if (!(aspect >= 1.3433333333333333))
        return 0;
    /* clamped before the conversion: a window one pixel high has a huge aspect */
    double w = aspect * 240.0 + 0.5;
    if (w > 1000.0)
        w = 1000.0;
    return hr_extra_of_width((u32)trunc(w));
}

static s32 hr_wanted_extra(void)
{
    const char *wide = getenv("XQ_WIDE");
    if (wide)
        return hr_extra_of_width((u32)atoi(wide));
    if (hr_setting_wide() == 0)
        return 0;
    return hr_extra_for_aspect(hr_client_aspect());
}

void N_geom_offset(void)
{
    u32 a = lo16(cpu.eax);
    hr_run_original("N_geom_offset");
    if (a == 160) {
        s32 prev = hr_extra;
        hr_centre_base = 160;
        hr_extra = 0;
        hr_set_wide_offset(prev);
    } else {
        guest_write16(HR_CENTRE_X, (u16)(a + 2u * (u32)hr_extra));
    }
}

void N_gun_sprite(void)
{
    u32 p = guest_read32(HR_GUN_PACKET);
    hr_run_original("N_gun_sprite");
    hr_gun_seen = 1;
    if (patch_vars[2] != 0) {
        s32 d = ((s32)patch_vars[2] - 320) / 2;
        if (d != 0) {
            static const u32 x_fields[4] = {12, 20, 28, 36};
            for (int i = 0; i < 4; i++)
                guest_write16(p + x_fields[i], (u16)(guest_read16(p + x_fields[i]) + (u32)d));
        }
    }
}

u32 hr_near_patch(u32 addr)
{
    if ((s32)guest_read32(addr) > 31 || patch_vars[2] == 0 || getenv("XQ_NONEAR"))
        return addr;
    guest_write32(HR_NEAR_WORD, 32);
    return HR_NEAR_WORD;
}

/* ---- viewport and vertices ------------------------------------------------ */

static u32 hr_view_buffer(void) { return hr_active ? hr_hires_buffer() : hr_game_buffer(); }

static u32 hr_view_steps(void)
{
    u32 n = guest_read8(HR_VIEW_SIZE);
    return n > 4 ? 4 : n;
}

static void hr_set_viewport(u32 width, u32 height, u32 frame_ptr)
{
    guest_write32(HR_VP_WIDTH, width);
    guest_write32(HR_VP_HEIGHT, height);
    guest_write32(HR_VP_MAX_X, width - 1);
    guest_write32(HR_VP_MAX_Y, height - 1);
    guest_write32(HR_FRAME_PTR, frame_ptr);
}

void hr_viewport_full(void)
{
    guest_write8(HR_REDUCED_FLAG, 0);
    hr_set_viewport(render_width * render_scale, 240 * render_scale, hr_view_buffer());
    native_return();
}

void hr_viewport_reduced(void)
{
    guest_write8(HR_REDUCED_FLAG, 1);
    u32 n = hr_view_steps();
    u32 pitch = guest_read32(HR_PITCH);
    hr_set_viewport((render_width - 40 * n) * render_scale, (240 - 30 * n) * render_scale,
                    hr_view_buffer() + n * (pitch * 15 + 40) * render_scale);
    native_return();
}

/* value x mul / div in 32-bit signed arithmetic: the product wraps like the
 * game's imul, the division truncates. */
static s32 hr_mul_div(s32 value, s32 mul, s32 div)
{
    s32 product = (s32)(u32)((u64)((s64)value * (s64)mul));
    if (div == 0)
        return product;
    return (s32)(u32)(u64)((s64)product / (s64)div);
}

void hr_scale_vertices(void)
{
    if (guest_read16(HR_VIEW_SIZE) == 0 && !hr_active) {
        native_return();
        return;
    }
    hr_overflow_count = 0;
    s32 vw = (s32)guest_read32(HR_VP_WIDTH), vh = (s32)guest_read32(HR_VP_HEIGHT);
    for (u32 i = 0; i < 4; i++) {
        s32 x = hr_mul_div((s32)guest_read32(HR_REG_X + 4 * i), vw, (s32)render_width);
        s32 y = hr_mul_div((s32)guest_read32(HR_REG_Y + 4 * i), vh, 240);
        guest_write32(HR_REG_X + 4 * i, (u32)x);
        guest_write32(HR_REG_Y + 4 * i, (u32)y);
        if ((x < -32768 || x > 32767) && hr_overflow_count < HR_MAX_OVERFLOW) {
            hr_overflow[hr_overflow_count].key = (s32)((u32)x << 16);
            hr_overflow[hr_overflow_count].value = x;
            hr_overflow_count++;
        }
    }
    native_return();
}

/* ---- HUD clusters ----------------------------------------------------------- */

static int hr_cluster_near(s32 y, s32 min_x, s32 max_x, const hud_cluster *c)
{
    s64 dy = (s64)c->y - y;
    return dy >= -2 && dy <= 2 && (s64)min_x <= (s64)c->max_x + 16 && (s64)max_x >= (s64)c->min_x - 16;
}

static void hr_build_clusters(u32 packet)
{
    hr_cluster_count = 0;
    for (int n = 0; n < 6000 && packet != 0; n++, packet = guest_read32(packet)) {
        s32 x0, y0, x1, y1;
        if (!hr_packet_bounds(packet, &x0, &y0, &x1, &y1))
            continue;
        if ((s64)x1 - x0 > 15 || (s64)y1 - y0 > 15)
            continue;
        int found = 0;
        for (s32 i = 0; i < hr_cluster_count && !found; i++) {
            hud_cluster *c = &hr_clusters[i];
            if (hr_cluster_near(y0, x0, x1, c)) {
                if (x0 < c->min_x) c->min_x = x0;
                if (x1 > c->max_x) c->max_x = x1;
                found = 1;
            }
        }
        if (!found && hr_cluster_count < HR_MAX_CLUSTERS) {
            hud_cluster *c = &hr_clusters[hr_cluster_count++];
            c->y = y0;
            c->min_x = x0;
            c->max_x = x1;
        }
    }
    int merged = 1;
    while (merged) {
        merged = 0;
        for (s32 i = 0; i < hr_cluster_count; i++) {
            for (s32 j = i + 1; j < hr_cluster_count; j++) {
                hud_cluster *a = &hr_clusters[i], *b = &hr_clusters[j];
                if (!hr_cluster_near(b->y, b->min_x, b->max_x, a))
                    continue;
                if (b->min_x < a->min_x) a->min_x = b->min_x;
                if (b->max_x > a->max_x) a->max_x = b->max_x;
                hr_clusters[j] = hr_clusters[hr_cluster_count - 1];
                hr_cluster_count--;
                merged = 1;
            }
        }
    }
}

/* ---- frame ---------------------------------------------------------------- */

/* A time in milliseconds from an environment variable, read once: -1 when it
 * is not set. */
static s64 hr_env_time(const char *name, s64 *cache, int *read)
{
    if (!*read) {
        *read = 1;
        const char *e = getenv(name);
        *cache = e ? atoll(e) : -1;
    }
    return *cache;
}

static void hr_ot_log(u32 packet)
{
    static s64 at;
    static int read, done;
    if (done || hr_env_time("XQ_OTLOG", &at, &read) < 0 || (s64)SDL_GetTicks64() < at)
        return;
    done = 1;
    for (int n = 0; n < 3000 && packet != 0; n++, packet = guest_read32(packet)) {
        u32 w[7];
        for (u32 i = 0; i < 7; i++)
            w[i] = guest_read32(packet + 8 + 4 * i);
        rt_log("ot %08x h %08x: %08x %08x %08x %08x %08x %08x %08x\n", packet, guest_read32(packet + 4), w[0], w[1],
               w[2], w[3], w[4], w[5], w[6]);
    }
}

static void hr_restore_1x(void)
{
    render_width = 320;
    render_scale = 1;
    hr_active = 0;
    guest_write32(HR_PITCH, 640);
    if (guest_read8(HR_REDUCED_FLAG)) {
        u32 n = hr_view_steps();
        hr_set_viewport(320 - 40 * n, 240 - 30 * n, hr_game_buffer() + 9640 * n);
    } else {
        hr_set_viewport(320, 240, hr_game_buffer());
    }
}

/* Writes count u16 pixels of guest memory to a file; one that cannot be
 * opened is logged and skipped. */
static void hr_write_raw(const char *name, u32 addr, u32 count)
{
    FILE *f = fopen(name, "wb");
    if (!f) {
        rt_log("hrdump: cannot write %s (%s)\n", name, strerror(errno));
        return;
    }
    u16 row[1024];
    while (count > 0) {
        u32 n = count < 1024 ? count : 1024;
        guest_read_block(row, addr, n * 2);
        fwrite(row, 2, n, f);
        addr += n * 2;
        count -= n;
    }
    fclose(f);
}

/* XQ_HRCMP: due once, at the first frame at or after the time that is drawn
 * at a higher scale without wide view. */
static int hr_compare_due(void)
{
    static s64 at;
    static int read, done;
    if (done || hr_env_time("XQ_HRCMP", &at, &read) < 0)
        return 0;
    if (render_scale <= 1 || render_width != 320 || (s64)SDL_GetTicks64() < at)
        return 0;
    done = 1;
    return 1;
}

/* Runs the game's frame routine once with the hook's own address as return
 * address, the packet natives tracing into the named file. */
static void hr_compare_pass(const char *trace)
{
    u32 entry = 0;
    host_fn frame = rt_find_hook("N_hr_frame", &entry);
    if (!frame)
        rt_fatal("native %s is not built yet", "N_hr_frame");
    hr_trace_begin(trace);
    guest_push(entry);
    frame(); /* its return pops the pushed word */
    hr_trace_end();
}

/* The comparison run: the same frame drawn at the scale and at 1x, each with
 * a per-packet trace and its picture written out raw.  The hi-res state is
 * left on and the frame left unmarked. */
static void hr_compare_run(u32 scale)
{
    u32 regs[7] = {cpu.eax, cpu.ecx, cpu.edx, cpu.ebx, cpu.ebp, cpu.esi, cpu.edi};
    u8 buffer_byte = guest_read8(HR_BUF_BYTE);
    hr_compare_pass("hrcmp_hr.txt");
    hr_write_raw("hr.raw", buffer_byte ? HR_BUFFER1 : HR_BUFFER0, scale * scale * 76800);
    cpu.eax = regs[0], cpu.ecx = regs[1], cpu.edx = regs[2], cpu.ebx = regs[3];
    cpu.ebp = regs[4], cpu.esi = regs[5], cpu.edi = regs[6];
    guest_write8(HR_BUF_BYTE, buffer_byte);
    render_scale = 1;
    hr_active = 0;
    guest_write32(HR_PITCH, 640);
    hr_compare_pass("hrcmp_lo.txt");
    hr_write_raw("lo1.raw", hr_game_buffer(), 76800);
    render_scale = scale;
    hr_active = 1;
    guest_write32(HR_PITCH, scale * 640);
    hr_frame_ready = 0;
    rt_log("hrcmp: %ux frame written\n", scale);
    native_return();
}

void N_hr_frame(void)
{
    const char *env_scale = getenv("XQ_HRSCALE");
    s32 raw = env_scale ? atoi(env_scale) : hr_setting_scale();
    u32 scale = raw == 0 ? 1 : ((u32)raw > 6 ? 6 : (u32)raw);

    int play;
    if (hr_gun_seen) {
        hr_frames_without_gun = 0;
        play = 1;
    } else {
        if (hr_frames_without_gun < 1000000)
            hr_frames_without_gun++;
        play = hr_frames_without_gun <= 2;
    }
    s32 new_extra = play ? hr_wanted_extra() : 0;

    u32 width = (u32)(320 + 2 * hr_extra);
    if (scale != hr_last_scale || width != hr_last_width) {
        hr_last_scale = scale;
        hr_last_width = width;
        hr_frame_ready = 0;
    }
    render_scale = scale;
    render_width = width;
    hr_active = (width != 320 || (raw != 0 && raw != 1)) ? 1 : 0;
    hr_hud_extra = (u32)hr_extra & 0x7FFFFFFFu;

    hr_gun_seen = 0;
    if (width != 320 && play) {
        hr_clusters_active = 1;
        hr_build_clusters(cpu.eax);
    } else {
        hr_clusters_active = 0;
    }
    if (new_extra != hr_extra)
        hr_set_wide_offset(new_extra);

    guest_write32(HR_PITCH, render_width * render_scale * 2);
    if (hr_active)
        guest_fill(hr_hires_buffer(), 0, render_width * render_scale * render_scale * 480);

    hr_ot_log(cpu.eax);
    if (hr_compare_due()) {
        hr_compare_run(scale);
        return;
    }

    hr_frame_running = hr_active;
    hr_run_original("N_hr_frame");
    hr_frame_running = 0;

    if (hr_active)
        hr_restore_1x();
    hr_last_scale = scale;
}

/* XQ_HRDUMP: a comma-separated list of times; the first marked frame at or
 * after the next due time is written out. */
static void hr_dump(u32 src, u32 dest)
{
    static const char *list;
    static int read, dumps;
    if (!read) {
        read = 1;
        list = getenv("XQ_HRDUMP");
    }
    if (!list || !*list)
        return;
    char *end;
    long long due = strtoll(list, &end, 10);
    if ((s64)SDL_GetTicks64() < due)
        return;
    list = *end == ',' ? end + 1 : "";
    u32 s = render_scale, w = render_width;
    const char *base = getenv("XQ_HRDUMPFILE");
    char name[301];
    if (!base)
        snprintf(name, sizeof name, "hr.raw");
    else if (snprintf(name, sizeof name, "%s%d.raw", base, dumps++) >= (int)sizeof name)
        name[0] = 0;
    if (name[0])
        hr_write_raw(name, src, s * s * w * 240);
    hr_write_raw("lo.raw", dest, 76800);
    rt_log("hrdump: %ux width %u\n", s, w * s);
}

/* The copy fills only one of the game's two frame buffers: any other word
 * there would have it write 150 KB wherever the word points. */
static int hr_copy_dest_ok(u32 dest)
{
    static int logged;
    if (dest == HR_GAME_BUF0 || dest == HR_GAME_BUF1)
        return 1;
    if (!logged) {
        logged = 1;
        rt_log("hi-res copy: %08x is not one of the game's frame buffers; the frame is not sampled\n", dest);
    }
    return 0;
}

void N_hr_copy(void)
{
    if (hr_active == 1 && hr_frame_running == 1 && hr_copy_dest_ok(guest_read32(HR_COPY_DEST))) {
        u32 dest = guest_read32(HR_COPY_DEST);
        u32 src = dest == HR_GAME_BUF1 ? HR_BUFFER1 : HR_BUFFER0;
        u32 s = render_scale, w = render_width, e = hr_hud_extra;
        u32 pitch = w * s * 2;
        for (u32 i = 0; i < 240; i++) {
            u32 row = src + (s / 2 + i * s) * pitch;
            for (u32 j = 0; j < 320; j++)
                guest_write16(dest + i * 640 + j * 2, guest_read16(row + (s / 2 + s * e + j * s) * 2));
        }
        hr_frame_addr = src;
        hr_frame_scale = s;
        hr_frame_width = w;
        hr_frame_ready = 1;
        hr_dump(src, dest);
    } else {
        hr_frame_ready = 0;
    }
    hr_run_original("N_hr_copy");
}

/* ---- the presenter's questions -------------------------------------------- */

int hr_frame_query(const u16 **pixels, u32 *width, u32 *height)
{
    if (_stricmp(program_name, "QUENDAR") != 0) {
        hr_frame_ready = 0;
        return 0;
    }
    if (!hr_frame_ready || (hr_frame_scale <= 1 && hr_frame_width == 320))
        return 0;
    *pixels = (const u16 *)guest_ptr(hr_frame_addr);
    *width = hr_frame_width * hr_frame_scale;
    *height = 240 * hr_frame_scale;
    return 1;
}

/* There is no overlay layer. */
int hr_overlay_query(const u16 **pixels, u32 *width, u32 *height, u32 *flags)
{
    (void)pixels;
    (void)width;
    (void)height;
    (void)flags;
    return 0;
}

/* Scales 1 to 6. */
u32 hr_scale_mask(void) { return 126; }
