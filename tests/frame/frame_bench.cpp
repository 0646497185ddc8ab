/* frame_bench: forced frames of three kinds against a memcpy of the same
 * ARGB bytes and against the 70 Hz frame budget (14.3 ms), in one run. */
#include "rt.h"
#include "x87.h"
#include "video/frame.h"
#include "video/options.h"
#include "video/presenter.h"

#include <stdlib.h>
#include <windows.h>

void rt_fill_parity_table(void);

static const u16 *hr_pixels;
static u32 hr_w, hr_h;
// Returns 0 until main sets hr_pixels, so the first two benches run without a hi-res frame.
int hr_frame_query(const u16 **pixels, u32 *width, u32 *height)
{
    if (!hr_pixels)
        return 0;
    *pixels = hr_pixels;
    *width = hr_w;
    *height = hr_h;
    return 1;
}

// Installed as frame_client_size, so every frame is scaled to a fixed 1600x900 client area.
static int wide_client(s32 *w, s32 *h)
{
    *w = 1600;
    *h = 900;
    return 1;
}

// The frequency is read on the first call only; the zero-initialised static marks that it has not
// been read yet.
static double seconds(void)
{
    static LARGE_INTEGER f;
    LARGE_INTEGER c;
    if (!f.QuadPart)
        QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return (double)c.QuadPart / (double)f.QuadPart;
}

static u32 seed = 12345;
// A linear congruential step wrapping modulo 2^32, seeded the same every run so each run draws the
// same pixel data.
static u32 next(void) { return seed = seed * 1103515245u + 12345u; }

static void report(const char *name, double frame_s, double copy_s, int runs, double budget_share_target)
{
    // The ratio is frame time over memcpy time, and the budget share is frame time over 14.3 ms
    // (1000/70): a 2 ms frame gives 0.14.
    double per_frame_ms = frame_s / runs * 1000.0;
    double per_copy_ms = copy_s / runs * 1000.0;
    printf("%-34s %8.3f ms/frame  memcpy %7.3f ms  ratio %5.2f (target <= 4)  budget %5.3f (target <= %.2f)\n",
           name, per_frame_ms, per_copy_ms, per_frame_ms / per_copy_ms, per_frame_ms / 14.3,
           budget_share_target);
}

static void bench(const char *name, u32 pixels, int runs, double target)
{
    u32 *a = (u32 *)malloc((size_t)pixels * 4), *b = (u32 *)malloc((size_t)pixels * 4);
    for (u32 i = 0; i < pixels; i++)
        a[i] = next();
    video_frame(1); /* warm */
    double t0 = seconds();
    for (int i = 0; i < runs; i++) {
        // One byte of the 64000-byte VGA window changes per run, so no two frames are identical.
        guest_write8(VGA_WINDOW_BASE + (u32)i % 64000, (u8)i); /* a changing picture */
        video_frame(1);
    }
    double t1 = seconds();
    for (int i = 0; i < runs; i++) {
        // Flipping one bit keeps each copy working on changing data, matching the changing frames.
        a[i % pixels] ^= 1;
        memcpy(b, a, (size_t)pixels * 4);
    }
    double t2 = seconds();
    report(name, t1 - t0, t2 - t1, runs, target);
    free(a);
    free(b);
}

int main(void)
{
    fpu_host_init();
    rt_reserve_guest_memory();
    rt_exception_handler_install();
    rt_fill_parity_table();
    rt_commit_guest(VESA_STORE_BASE, VESA_STORE_SIZE);
    video_load_grey_ramp();
    frame_client_size = wide_client;
    opt_show_fps = 0;

    video_set_mode(320, 200, 8);
    // Only rows 20 to 179 get random bytes; the 20 rows above and below keep their contents.
    for (u32 r = 20; r < 180; r++)
        for (u32 x = 0; x < 320; x++)
            guest_write8(VGA_WINDOW_BASE + r * 320 + x, (u8)next());
    opt_widescreen = 2;
    opt_aspect = 0;
    bench("320x200x8, Widescreen 2 crop", 320 * 200, 2000, 0.05);

    video_set_mode(800, 600, 16);
    for (u32 i = 0; i < 800 * 600 * 2; i++)
        guest_write8(VESA_STORE_BASE + i, (u8)next());
    bench("800x600x16", 800 * 600, 500, 0.05);

    // Static because 1920*1200 u16 values take about 4.6 MB.
    static u16 hr[1920 * 1200];
    for (u32 i = 0; i < 1920 * 1200; i++)
        hr[i] = (u16)next();
    hr_pixels = hr;
    hr_w = 1920;
    hr_h = 1200;
    video_set_mode(320, 200, 15);
    video_ready = 1; /* the hi-res frame is taken only for a presenter; without a device nothing is shown */
    // The pixel count adds the 320x200 mode frame to the hi-res frame, so memcpy copies the same
    // total.
    bench("1920x1200 hi-res (RenderScale 6)", 1920 * 1200 + 320 * 200, 200, 0.15);
    video_ready = 0;
    return 0;
}
