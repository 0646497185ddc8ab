/* The hi-res frame on the real Direct3D 9 presenter: a frame drawn at 4x
 * and 426 game pixels wide by a fake frame routine, marked by the copy
 * native, shown by video_frame in a 15-bit mode, and saved as the presented
 * picture by the screenshot. */
#include "test_support.h"
#include "core/x87.h"
#include "video/frame.h"
#include "video/options.h"
#include "video/presenter.h"
#include "video/window.h"
#include "hires.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <direct.h>
#include <stdlib.h>

namespace {

const u32 STACK = 0x00300000, RET = 0x00412340;

/* RGB555 colours of the four quadrants and what the presenter makes of them. */
const u16 QUADRANT[4] = {0x7C00, 0x03E0, 0x001F, 0x7FFF};
const u32 SHOWN[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};

void call_native(void (*fn)(void), u32 ret)
{
    guest_push(ret);
    fn();
}

/* The game's frame routine: the full viewport, four quadrants painted
 * through the frame pointer and the pitch word, then the copy. */
void fake_frame(void)
{
    call_native(hr_viewport_full, 0x449400);
    u32 fp = guest_read32(HR_FRAME_PTR), pitch = guest_read32(HR_PITCH);
    u32 w = guest_read32(HR_VP_WIDTH), h = guest_read32(HR_VP_HEIGHT);
    for (u32 y = 0; y < h; y++)
        for (u32 x = 0; x < w; x++)
            guest_write16(fp + y * pitch + x * 2, QUADRANT[(y >= h / 2) * 2 + (x >= w / 2)]);
    guest_write32(HR_COPY_DEST, HR_GAME_BUF0);
    call_native(N_hr_copy, 0x449410);
    cpu.esp += 4;
}
void fake_return(void) { cpu.esp += 4; }

const native_hook hooks[] = {
    {0x428C54, fake_return, "N_gun_sprite"},
    {0x4493CC, fake_frame, "N_hr_frame"},
    {0x459010, fake_return, "N_hr_copy"},
    {0, 0, 0},
};
const code_map_entry map[] = {{0x400000, fake_return}};

} // namespace

TEST(RendererPresent, QuadrantsOfAWideFourTimesFrameInTheShot)
{
    test_guest_memory();
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    fpu_host_init();
    opt_fullscreen = 0;
    opt_filter = 0;
    opt_sharpen = 0;
    opt_fxaa = 0;
    video_init();
    ASSERT_TRUE(video_ready);
    video_set_window_size(852, 480);
    s32 cw = 0, ch = 0;
    ASSERT_TRUE(video_client_size(&cw, &ch));
    ASSERT_EQ(852, cw);
    ASSERT_EQ(480, ch);
    video_set_mode(320, 240, 15);

    test_use_program(map, 1, hooks);
    memset(&cpu, 0, sizeof cpu);
    cpu.esp = STACK;
    program_name = "QUENDAR";
    guest_write8(HR_BUF_BYTE, 0);
    guest_write8(HR_REDUCED_FLAG, 0);
    guest_write16(HR_VIEW_SIZE, 0);
    guest_write16(HR_CENTRE_X, 160);
    guest_write32(HR_PROJ_DIST, 256);
    guest_write32(HR_GUN_PACKET, 0x510000);
    _putenv("XQ_HRSCALE=4");
    _putenv("XQ_WIDE=426");
    for (int n = 0; n < 2; n++) { /* the wide width arrives with the second frame */
        call_native(N_gun_sprite, RET);
        cpu.eax = 0;
        call_native(N_hr_frame, RET);
        ASSERT_EQ(STACK, cpu.esp);
    }
    const u16 *px;
    u32 w, h;
    ASSERT_EQ(1, hr_frame_query(&px, &w, &h));
    ASSERT_EQ(1704u, w);
    ASSERT_EQ(960u, h);

    std::string dir = test_temp_dir("shot");
    ASSERT_EQ(0, _chdir(dir.c_str()));
    _putenv("XQ_SHOT=1");
    _putenv("XQ_SHOTOUT=1");
    shot_period_ms = -1;
    shot_counter = 0;
    video_frame(1);
    SDL_Surface *loaded = SDL_LoadBMP("shots/shot_0000.bmp");
    ASSERT_NE(nullptr, loaded) << SDL_GetError();
    SDL_Surface *shot = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    ASSERT_NE(nullptr, shot);
    ASSERT_EQ(852, shot->w);
    ASSERT_EQ(480, shot->h);
    auto at = [&](s32 x, s32 y) { return ((const u32 *)((const u8 *)shot->pixels + (size_t)y * shot->pitch))[x] | 0xFF000000u; };

    /* where the presenter puts a 1704 x 960 picture in this client area */
    s32 rx, ry, rw, rh;
    video_source_aspect = 1704.0 / 960.0;
    video_picture_rect(cw, ch, &rx, &ry, &rw, &rh);
    video_source_aspect = 0.0;
    ASSERT_GT(rw, 100);
    ASSERT_GT(rh, 100);
    for (int q = 0; q < 4; q++) {
        s32 qx = rx + (q & 1) * rw / 2, qy = ry + (q >> 1) * rh / 2;
        /* the middle and four points near the corners of each quadrant */
        const s32 pts[5][2] = {{rw / 4, rh / 4}, {2, 2}, {rw / 2 - 3, 2}, {2, rh / 2 - 3}, {rw / 2 - 3, rh / 2 - 3}};
        for (auto &p : pts)
            EXPECT_EQ(SHOWN[q], at(qx + p[0], qy + p[1])) << "quadrant " << q << " at " << p[0] << "," << p[1];
    }
    SDL_FreeSurface(shot);
    _putenv("XQ_SHOT=");
    _putenv("XQ_SHOTOUT=");
    _putenv("XQ_HRSCALE=");
    _putenv("XQ_WIDE=");
}
