/*
 * Keeps one window and its Direct3D 9 device for the whole test process, and gives tests helpers
 * to size the client, present a frame, read the back buffer back and compare it with a bilinear
 * reference. The first SetUp opens the window, and later ones reuse it. video_init runs only then,
 * with the screen size forced to 640 x 480 and the log captured. Its log and the x87 control word
 * read just after it are kept in init_log and init_control_word for the start-up tests. Each SetUp
 * puts the display options back to fixed values, and TearDown clears opt_path.
 */
#include "video_fixture.h"
#include "core/x87.h"

#include <SDL.h>

#include <math.h>
#include <stdlib.h>

std::string init_log;
u16 init_control_word;

// fnstcw stores the x87 control word to memory without first waiting on pending FPU exceptions.
static u16 control_word(void)
{
    u16 cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

/* The back buffer starts at 640 x 480, so growing the window resets. */
static void small_screen(u32 *w, u32 *h)
{
    *w = 640;
    *h = 480;
}

// main_window is set by the first video_init, so every later call returns here and start-up runs
// once per process.
static void open_window_once(void)
{
    if (main_window)
        return;
    test_guest_memory();
    // An ASSERT failing here returns only from this function, so SetUp checks main_window again
    // afterwards.
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    fpu_host_init();
    // Set before video_init so that start-up sizes the back buffer from 640 x 480 rather than from
    // the real screen.
    video_screen_size = small_screen;
    opt_fullscreen = 0;
    // The log is started just before video_init, so init_log holds only start-up's lines.
    test_log_begin();
    video_init();
    // Read straight after video_init, before any test code can change the FPU state.
    init_control_word = control_word();
    init_log = test_log_text();
}

void Video::SetUp()
{
    open_window_once();
    ASSERT_TRUE(main_window);
    opt_filter = 0;
    opt_sharpen = 0;
    opt_fxaa = 0;
    opt_aspect = 1;
    opt_widescreen = 0;
    video_crop_top = 0.0f;
    video_crop_bottom = 1.0f;
    video_source_aspect = 0.0;
    video_width = 320;
    video_height = 200;
    // Starts each test with an empty log; init_log keeps start-up's lines.
    test_log_begin();
}

void Video::TearDown() { opt_path[0] = 0; /* no test writes another's settings */ }

void set_client(s32 w, s32 h)
{
    // The size is asserted exactly, so a test never runs at a client size other than the one it
    // asked for.
    video_set_window_size(w, h);
    s32 cw, ch;
    ASSERT_TRUE(video_client_size(&cw, &ch));
    ASSERT_EQ(cw, w);
    ASSERT_EQ(ch, h);
}

// Copies the back buffer into a system-memory surface, because a render target cannot be locked
// directly. Only the client-sized top-left rectangle is locked and copied. If the back buffer
// cannot be fetched, the result has w and h of 0 and no pixels.
picture read_back(void)
{
    picture p = {0, 0, {}};
    s32 cw, ch;
    video_client_size(&cw, &ch);
    IDirect3DSurface9 *back = 0, *sys = 0;
    D3DSURFACE_DESC d;
    if (FAILED(d3d_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)))
        return p;
    back->GetDesc(&d);
    if (SUCCEEDED(d3d_device->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &sys, 0)) &&
        SUCCEEDED(d3d_device->GetRenderTargetData(back, sys))) {
        D3DLOCKED_RECT lr;
        RECT r = {0, 0, cw, ch};
        if (SUCCEEDED(sys->LockRect(&lr, &r, D3DLOCK_READONLY))) {
            p.w = cw;
            p.h = ch;
            p.px.resize((size_t)cw * ch);
            for (s32 y = 0; y < ch; y++)
                memcpy(&p.px[(size_t)y * cw], (u8 *)lr.pBits + (size_t)y * lr.Pitch, (size_t)cw * 4);
            sys->UnlockRect();
        }
    }
    if (sys)
        sys->Release();
    back->Release();
    // Alpha is forced opaque, so comparisons with opaque frames ignore the buffer's alpha byte.
    for (u32 &v : p.px)
        v |= 0xFF000000u;
    return p;
}

picture present_frame(const std::vector<u32> &frame, u32 w, u32 h)
{
    video_present(frame.data(), w, h);
    return read_back();
}

std::vector<u32> pattern_frame(u32 w, u32 h)
{
    std::vector<u32> f((size_t)w * h);
    for (u32 y = 0; y < h; y++)
        for (u32 x = 0; x < w; x++)
            f[(size_t)y * w + x] = 0xFF000000u | ((x * 37 + y * 11) & 0xFF) << 16 | ((x * 5 + y * 71) & 0xFF) << 8 |
                                   ((x ^ y) * 13 & 0xFF);
    return f;
}

static u32 channel(u32 c, int shift) { return (c >> shift) & 0xFF; }

/* The bilinear reference: output pixel centres mapped onto texel centres,
 * clamped at the edges. */
u32 bilinear(const std::vector<u32> &f, s32 fw, s32 fh, double sx, double sy)
{
    // Subtracting 0.5 moves from pixel-centre coordinates to texel indices. For example, sx = 1.0
    // gives x = 0.5, which is an equal blend of texels 0 and 1.
    double x = sx - 0.5, y = sy - 0.5;
    s32 x0 = (s32)floor(x), y0 = (s32)floor(y);
    double ax = x - x0, ay = y - y0;
    u32 out = 0xFF000000u;
    // Blue, green and red sit at shifts 0, 8 and 16; alpha is always 0xFF.
    for (int shift = 0; shift <= 16; shift += 8) {
        double v = 0;
        for (int j = 0; j < 2; j++)
            for (int i = 0; i < 2; i++) {
                // Taps beyond an edge clamp to the edge texel, so a frame 1 pixel wide repeats its
                // single column.
                s32 xi = x0 + i < 0 ? 0 : x0 + i >= fw ? fw - 1 : x0 + i;
                s32 yj = y0 + j < 0 ? 0 : y0 + j >= fh ? fh - 1 : y0 + j;
                double w = (i ? ax : 1 - ax) * (j ? ay : 1 - ay);
                v += w * channel(f[(size_t)yj * fw + xi], shift);
            }
        // Adding 0.5 before truncating rounds each channel half-up.
        out |= (u32)(v + 0.5) << shift;
    }
    return out;
}

s32 worst_difference(const picture &p, const std::vector<u32> &f, s32 fw, s32 fh)
{
    s32 worst = 0;
    for (s32 y = 0; y < p.h; y++)
        for (s32 x = 0; x < p.w; x++) {
            // Each picture pixel centre is mapped into source pixels. For example, a 640-wide
            // picture of a 320-wide frame maps x = 0 to 0.25. bilinear then takes floor(-0.25) =
            // -1, and both taps clamp to texel 0.
            u32 want = bilinear(f, fw, fh, (x + 0.5) * fw / p.w, (y + 0.5) * fh / p.h);
            for (int shift = 0; shift <= 16; shift += 8) {
                s32 d = abs((s32)channel(p.at(x, y), shift) - (s32)channel(want, shift));
                worst = d > worst ? d : worst;
            }
        }
    // The largest difference over the red, green and blue channels of any pixel; 0 for an empty
    // picture.
    return worst;
}

