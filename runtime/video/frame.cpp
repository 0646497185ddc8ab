/* frame.cpp: the video state and frame building: the current picture in
 * VGA or VESA memory becomes a 32-bit ARGB frame for the presenter and for
 * screenshots. */
#include "frame.h"
#include "options.h"
#include "presenter.h"
#include "window.h"
#include "../core/machine.h"

#include <stdlib.h>

#include <SDL.h>
#include <windows.h>

/* Optional hooks, present only when the build has them. */
int hr_frame_query(const u16 **pixels, u32 *width, u32 *height) __attribute__((weak));
int game_movie_lines_active(void) __attribute__((weak));

u32 video_width, video_height, video_bpp;
u32 vesa_bank;
u8 dac_palette[256][3];
// Starts at 1 so that the first video_frame builds argb_palette from the DAC table before any
// frame is converted.
s32 dac_dirty = 1;
u32 argb_palette[256];
u32 *frame_argb;
u32 *hr_argb;
u32 hr_argb_capacity;
u64 video_last_frame_ms;
double video_source_aspect;
s32 video_shot_rows;

u32 fps_hash;
s32 fps_changed;
u64 fps_since;
s32 fps_env = -1;

// After XQ_SHOT is read, a value below 1 turns screenshots off for the rest of the run.
s64 shot_period_ms = -1;
u64 shot_next_ms;
s32 shot_counter;
static int shot_failure_logged; /* a shot that cannot be written is logged once */
s32 shotmem_state = -1;
u32 shotmem_addr;

static u64 sdl_clock_ms(void) { return SDL_GetTicks64(); }
u64 (*video_clock_ms)(void) = sdl_clock_ms;
int (*frame_client_size)(s32 *width, s32 *height) = video_client_size;

static u8 *vesa_store(void) { return guest_ptr(VESA_STORE_BASE); }
static u8 *vga_window(void) { return guest_ptr(VGA_WINDOW_BASE); }

void video_set_dac(u32 index, u32 r, u32 g, u32 b)
{
    // The index is masked to 0..255 and each component to its low 6 bits, so out-of-range values
    // wrap instead of reaching past the table; for example r = 0x45 stores 5.
    u8 *entry = dac_palette[index & 0xFF];
    entry[0] = (u8)(r & 0x3F);
    entry[1] = (u8)(g & 0x3F);
    entry[2] = (u8)(b & 0x3F);
    // argb_palette is rebuilt from the DAC table only at the next video_frame, once per change.
    dac_dirty = 1;
}

void video_load_grey_ramp(void)
{
    // i / 4 runs 0..63, so the ramp goes from black to full 6-bit white with each level on four
    // consecutive entries.
    for (u32 i = 0; i < 256; i++)
        video_set_dac(i, i / 4, i / 4, i / 4);
}

void video_set_mode(u32 width, u32 height, u32 bpp)
{
    vesa_bank = 0;
    // Clearing bit 0x80 here means a new mode starts with full-height direct-colour frames (see
    // build_direct_colour).
    crtc_regs[9] = 0;
    video_width = width;
    video_height = height;
    video_bpp = bpp;
    memset(vesa_store(), 0, VESA_STORE_SIZE);
    memset(vga_window(), 0, VGA_WINDOW_SIZE);
    // Width 0 or a failed malloc leaves frame_argb null, which video_frame treats as no mode.
    free(frame_argb);
    frame_argb = 0;
    if (width)
        frame_argb = (u32 *)malloc((size_t)width * height * 4);
    // Forced, so a new mode is built at once; with no mode a forced call presents nothing.
    video_frame(1);
}

/* The window is the working copy of its bank: it goes back into the store
 * before another bank is shown or a frame is built. */
static void window_to_store(void)
{
    memcpy(vesa_store() + (size_t)vesa_bank * VGA_WINDOW_SIZE, vga_window(), VGA_WINDOW_SIZE);
}

void video_set_bank(u32 bank)
{
    // Ignoring the bank already shown matters: reloading it from the store would drop writes made
    // through the window since the last flush.
    if (bank >= VESA_BANK_COUNT || bank == vesa_bank)
        return;
    // The current window is saved first so its writes land in the old bank's slot before the new
    // bank overwrites the window.
    window_to_store();
    memcpy(vga_window(), vesa_store() + (size_t)bank * VGA_WINDOW_SIZE, VGA_WINDOW_SIZE);
    vesa_bank = bank;
}

void video_count_fps(const u8 *src, u32 bytes, u64 now)
{
    if (fps_env < 0)
        fps_env = getenv("XQ_FPS") != 0;
    if (!opt_show_fps && !fps_env)
        return;
    // Only frames whose sampled hash differs from the last one count, so a static picture redrawn
    // many times counts once.
    u32 hash = pix_frame_hash(src, bytes);
    if (hash != fps_hash) {
        fps_changed++;
        fps_hash = hash;
    }
    // The title counter updates every second; the XQ_FPS log alone reports every 5 seconds.
    u64 period = opt_show_fps ? 1000 : 5000;
    if (now - fps_since < period)
        return;
    // The first call only starts a period; for example, 30 changed frames over 1000 ms give 30.0.
    if (fps_since != 0) {
        double rate = fps_changed * 1000.0 / (double)(now - fps_since);
        if (fps_env)
            rt_log("fps: %.1f\n", rate);
        if (opt_show_fps) {
            char title[64];
            snprintf(title, sizeof title, "Xandrel Quendar  -  %.0f fps", rate);
            video_set_title(title);
        }
    }
    fps_since = now;
    fps_changed = 0;
}

/* No mode: a black window.  Presented at every built frame, so a resize, a
 * menu command or a lost device never leaves the client area unpainted. */
static void present_black(void)
{
    // A single opaque black pixel with the crop reset to the whole frame.
    static const u32 black = 0xFF000000u;
    video_crop_top = 0.0f;
    video_crop_bottom = 1.0f;
    video_present(&black, 1, 1);
}

static void build_direct_colour(u64 now)
{
    // The store must hold the bank currently mapped at A0000h before it is read as the frame.
    window_to_store();
    u32 rows = video_height;
    // With bit 0x80 of register 9 set and at least 400 rows, only half are converted and shown,
    // e.g. 240 of 480.
    if ((crtc_regs[9] & 0x80) && video_height > 399)
        rows = video_height / 2;
    const u16 *src = (const u16 *)vesa_store();
    u32 count = rows * video_width;
    if (video_bpp == 15)
        pix_convert15(src, frame_argb, count);
    else
        pix_convert16(src, frame_argb, count);
    if (game_movie_lines_active && rows > 1 && game_movie_lines_active())
        pix_movie_lines(frame_argb, video_width, rows);
    // The hash covers 2 bytes per converted pixel.
    video_count_fps(vesa_store(), 2 * count, now);
    video_crop_top = 0.0f;
    video_crop_bottom = 1.0f;
    if (video_ready) {
        const u16 *hr = 0;
        u32 w = 0, h = 0;
        // The high-resolution picture is used only in 15-bit mode, and only when the hook exists,
        // returns 1 and gives non-null pixels with a non-zero size.
        if (video_bpp == 15 && hr_frame_query && hr_frame_query(&hr, &w, &h) == 1 && hr && w && h) {
            u64 need = (u64)w * h;
            // The buffer only grows; its capacity counts pixels, not bytes.
            if (need > hr_argb_capacity) {
                u32 *grown = (u32 *)realloc(hr_argb, (size_t)need * 4);
                if (!grown)
                    rt_fatal("out of host memory");
                hr_argb = grown;
                hr_argb_capacity = (u32)need;
            }
            pix_convert15(hr, hr_argb, (u32)need);
            // A 4:3 size such as 640x480 (1920 == 1920) leaves the aspect at 0; other sizes pass w
            // / h, and the value is cleared after presenting so later frames do not inherit it.
            video_source_aspect = (u64)w * 3 == (u64)h * 4 ? 0.0 : (double)w / (double)h;
            video_present(hr_argb, w, h);
            video_source_aspect = 0.0;
        } else {
            video_present(frame_argb, video_width, rows);
        }
    }
    video_shot_rows = (s32)rows;
}

/* XQ_SHOTMEM: a hexadecimal guest address whose bytes are shown in place of
 * the 8-bit picture, when the whole frame fits below 4 GiB. */
static const u8 *shotmem_source(u32 bytes)
{
    // XQ_SHOTMEM is parsed once; an empty value, trailing non-hex text or a value above 32 bits
    // leaves the override off.
    if (shotmem_state < 0) {
        const char *env = getenv("XQ_SHOTMEM");
        char *end = 0;
        shotmem_state = 0;
        if (env && *env) {
            unsigned long long v = strtoull(env, &end, 16);
            if (end && *end == 0 && v <= 0xFFFFFFFFull) {
                shotmem_addr = (u32)v;
                shotmem_state = 1;
            }
        }
    }
    if (shotmem_state != 1)
        return 0;
    // An address whose frame runs past the guest space turns the override off for the rest of the
    // run.
    if ((u64)shotmem_addr + bytes > GUEST_SPACE_SIZE) {
        rt_log("XQ_SHOTMEM %08x: the %u-byte frame runs past 4 GiB; ignored\n", shotmem_addr, bytes);
        shotmem_state = 0;
        return 0;
    }
    return guest_ptr(shotmem_addr);
}

static void build_palette_frame(u64 now)
{
    const u8 *src = vga_window();
    // A 320-wide mode is read straight from the window; other widths are banked, so the window is
    // flushed and the store is read.
    if (video_width != 320) {
        window_to_store();
        src = vesa_store();
    }
    u32 count = video_width * video_height;
    const u8 *mem = shotmem_source(count);
    if (mem)
        src = mem;
    video_count_fps(src, count, now);
    s32 cw = 0, ch = 0;
    // The crop runs only with a widescreen setting, opt_aspect 0 and a client size above zero;
    // otherwise crop_none shows all rows.
    if (opt_widescreen != 0 && opt_aspect == 0 && frame_client_size(&cw, &ch) && cw > 0 && ch > 0)
        crop_update(src, (s32)video_width, (s32)video_height, argb_palette, cw, ch, opt_widescreen, now);
    else
        crop_none((s32)video_height);
    pix_convert8(src, argb_palette, frame_argb, count);
    if (video_ready)
        video_present(frame_argb, video_width, video_height);
}

/* The emulated frame, or with XQ_SHOTOUT the picture as presented (then a
 * failure skips the shot). */
static SDL_Surface *shot_surface(void)
{
    if (getenv("XQ_SHOTOUT") && video_ready && tex_upscale)
        return video_read_picture();
    // Zero, as palette frames leave it, means the full mode height.
    u32 rows = video_shot_rows ? (u32)video_shot_rows : video_height;
    SDL_Surface *s = SDL_CreateRGBSurfaceWithFormat(0, (int)video_width, (int)rows, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!s)
        return 0;
    // Copied row by row because the surface pitch may be wider than video_width * 4 bytes.
    for (u32 y = 0; y < rows; y++)
        memcpy((u8 *)s->pixels + (size_t)y * s->pitch, frame_argb + (size_t)y * video_width, (size_t)video_width * 4);
    return s;
}

static void take_shot(u64 now)
{
    if (shot_period_ms < 0) {
        const char *env = getenv("XQ_SHOT");
        // Read once, as decimal milliseconds; when XQ_SHOT is unset the period is 0, which
        // disables shots.
        shot_period_ms = env ? strtoll(env, 0, 10) : 0;
        shot_failure_logged = 0;
    }
    if (shot_period_ms < 1 || now < shot_next_ms)
        return;
    // The next shot is timed from now, so a late frame does not cause a burst of shots to catch
    // up.
    shot_next_ms = now + (u64)shot_period_ms;
    CreateDirectoryA("shots", 0);
    char name[64];
    // The counter advances even when the shot fails, e.g. the name shots/shot_0007.bmp is not
    // reused.
    snprintf(name, sizeof name, "shots/shot_%04d.bmp", shot_counter++);
    SDL_Surface *s = shot_surface();
    if (!s)
        return;
    SDL_RWops *rw = SDL_RWFromFile(name, "wb");
    // The second argument 1 makes SDL close rw after saving.
    int saved = rw && SDL_SaveBMP_RW(s, rw, 1) == 0;
    SDL_FreeSurface(s);
    // The post-increment lets only the first failure be logged.
    if (!saved && !shot_failure_logged++)
        rt_log("shot: cannot write %s in the current folder (%s)\n", name, SDL_GetError());
}

void video_frame(int forced)
{
    u64 now = video_clock_ms();
    // Unforced calls within FRAME_MIN_GAP_MS of the last frame are dropped: with the last frame at
    // 1000 ms, 1014 is skipped and 1015 is built.
    if (!forced && now - video_last_frame_ms <= FRAME_MIN_GAP_MS)
        return;
    video_last_frame_ms = now;
    video_shot_rows = 0;
    if (dac_dirty) {
        pix_build_palette(dac_palette, argb_palette);
        dac_dirty = 0;
    }
    if (video_width == 0 || !frame_argb) {
        // Without a mode, forced calls and calls before the presenter is ready show nothing;
        // others paint the window black.
        if (forced || !video_ready)
            return;
        present_black();
        return;
    }
    if (video_bpp > 8)
        build_direct_colour(now);
    else
        build_palette_frame(now);
    take_shot(now);
}
