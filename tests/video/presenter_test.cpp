/* The presenter on this machine's device: the picture rectangle, the plain
 * or shader path as the compiler allows, black bars, the back buffer's
 * growth, and start-up without any HLSL compiler. */
#include "video_fixture.h"

#include <SDL.h>

#include <math.h>

TEST_F(Video, PictureRectangles)
{
    struct {
        s32 aspect;
        float t, b;
        double source;
        u32 mode_w, mode_h;
        s32 cw, ch, x, y, w, h;
    } cases[] = {
        {0, 0.0f, 1.0f, 0.0, 320, 200, 1280, 960, 0, 0, 1280, 960},
        {0, 0.0f, 1.0f, 0.0, 320, 200, 1920, 1080, 240, 0, 1440, 1080},
        {0, 0.125f, 0.875f, 0.0, 320, 200, 1920, 1080, 0, 0, 1920, 1080},
        {0, 0.0f, 1.0f, 0.0, 320, 200, 1000, 1000, 0, 125, 1000, 750},
        {0, 0.0f, 1.0f, 4.0 / 3.0, 320, 200, 1920, 1080, 240, 0, 1440, 1080},
        {0, 0.0f, 1.0f, 2.4, 320, 200, 1920, 1080, 0, 140, 1920, 800}, /* a 2304 x 960 frame */
        {0, 0.5f, 0.5f, 0.0, 320, 200, 1920, 1080, 240, 0, 1440, 1080}, /* no rows: taken as all */
        {1, 0.0f, 1.0f, 0.0, 320, 200, 1000, 700, 0, 0, 1000, 700},
        {2, 0.0f, 1.0f, 0.0, 320, 200, 1000, 700, 20, 50, 960, 600},
        {2, 0.0f, 1.0f, 0.0, 320, 200, 300, 150, 0, 0, 300, 150},
        {2, 0.0f, 1.0f, 0.0, 0, 0, 1000, 700, 20, 50, 960, 600}, /* no mode: 320 x 200 */
        {2, 0.0f, 1.0f, 0.0, 640, 480, 1920, 1080, 320, 60, 1280, 960},
        {0, 0.0f, 1.0f, 0.0, 320, 200, 1, 1, 0, 0, 1, 1},
    };
    for (auto &c : cases) {
        opt_aspect = c.aspect;
        video_crop_top = c.t;
        video_crop_bottom = c.b;
        video_source_aspect = c.source;
        video_width = c.mode_w;
        video_height = c.mode_h;
        s32 x, y, w, h;
        video_picture_rect(c.cw, c.ch, &x, &y, &w, &h);
        EXPECT_EQ(x, c.x) << c.aspect << " " << c.cw << "x" << c.ch;
        EXPECT_EQ(y, c.y) << c.aspect << " " << c.cw << "x" << c.ch;
        EXPECT_EQ(w, c.w) << c.aspect << " " << c.cw << "x" << c.ch;
        EXPECT_EQ(h, c.h) << c.aspect << " " << c.cw << "x" << c.ch;
    }
}

/* Filter 0 at whole multiples: every output pixel is its source pixel. */
TEST_F(Video, NearestIsPixelExactAtWholeMultiples)
{
    std::vector<u32> frame = pattern_frame(320, 200);
    for (s32 k : {2, 3}) {
        set_client(320 * k, 200 * k);
        picture p = present_frame(frame, 320, 200);
        ASSERT_EQ(p.w, 320 * k);
        s32 bad = 0;
        for (s32 y = 0; y < p.h; y++)
            for (s32 x = 0; x < p.w; x++)
                bad += p.at(x, y) != frame[(size_t)(y / k) * 320 + x / k];
        EXPECT_EQ(bad, 0) << "scale " << k;
    }
}

TEST_F(Video, BilinearIsWithinThreeOfTheReference)
{
    opt_filter = 1;
    std::vector<u32> frame = pattern_frame(160, 100);
    set_client(640, 400);
    picture p = present_frame(frame, 160, 100);
    ASSERT_EQ(p.w, 640);
    EXPECT_LE(worst_difference(p, frame, 160, 100), 3);
}

TEST_F(Video, BlackBarsBesideAFourThreePicture)
{
    opt_aspect = 0;
    set_client(1280, 720);
    std::vector<u32> white(320 * 200, 0xFFFFFFFFu);
    picture p = present_frame(white, 320, 200);
    ASSERT_EQ(p.w, 1280);
    /* the picture is 960 x 720 at x = 160 */
    for (s32 y : {0, 360, 719}) {
        EXPECT_EQ(p.at(0, y), 0xFF000000u);
        EXPECT_EQ(p.at(159, y), 0xFF000000u);
        EXPECT_EQ(p.at(160, y), 0xFFFFFFFFu);
        EXPECT_EQ(p.at(1119, y), 0xFFFFFFFFu);
        EXPECT_EQ(p.at(1120, y), 0xFF000000u);
        EXPECT_EQ(p.at(1279, y), 0xFF000000u);
    }
}

TEST_F(Video, BackBufferGrowsOnceAndNeverShrinks)
{
    std::vector<u32> frame = pattern_frame(320, 200);
    set_client(640, 480);
    video_present(frame.data(), 320, 200);
    u32 resets = video_reset_count;
    u32 bw = present_params.BackBufferWidth, bh = present_params.BackBufferHeight;
    s32 w = (s32)bw + 64, h = (s32)bh > 900 ? (s32)bh : 900;
    set_client(w, h);
    video_present(frame.data(), 320, 200);
    EXPECT_EQ(video_reset_count, resets + 1);
    EXPECT_EQ(present_params.BackBufferWidth, (u32)w);
    EXPECT_EQ(present_params.BackBufferHeight, (u32)h > bh ? (u32)h : bh);
    picture p = read_back();
    EXPECT_EQ(p.w, w) << "the picture is shown after the reset";
    video_present(frame.data(), 320, 200);
    set_client(640, 480);
    video_present(frame.data(), 320, 200);
    EXPECT_EQ(video_reset_count, resets + 1);
    EXPECT_EQ(present_params.BackBufferWidth, (u32)w);
}

/* XQ_SHOTOUT: the shot is the presented picture, the client area with its
 * black bars, equal to the back buffer read back. */
TEST_F(Video, PresentedPictureShotEqualsTheReadBack)
{
    opt_aspect = 0;
    opt_filter = 1;
    set_client(900, 600);
    video_set_mode(320, 200, 8);
    for (u32 i = 0; i < 256; i++)
        video_set_dac(i, i & 0x3F, (i >> 2) & 0x3F, (i * 7) & 0x3F);
    for (u32 y = 0; y < 200; y++)
        for (u32 x = 0; x < 320; x++)
            guest_write8(VGA_WINDOW_BASE + y * 320 + x, (u8)(x * 3 + y * 5));

    std::string dir = test_temp_dir("shotout");
    char old[MAX_PATH];
    GetCurrentDirectoryA(sizeof old, old);
    SetCurrentDirectoryA(dir.c_str());
    _putenv("XQ_SHOT=1000");
    _putenv("XQ_SHOTOUT=1");
    shot_period_ms = -1;
    shot_next_ms = 0;
    shot_counter = 0;
    video_frame(1);
    _putenv("XQ_SHOT=");
    _putenv("XQ_SHOTOUT=");
    shot_period_ms = 0;
    SetCurrentDirectoryA(old);
    picture back = read_back();

    SDL_Surface *s = SDL_LoadBMP((dir + "\\shots\\shot_0000.bmp").c_str());
    ASSERT_TRUE(s) << SDL_GetError();
    SDL_Surface *shot = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(s);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->w, 900);
    EXPECT_EQ(shot->h, 600);
    ASSERT_EQ(back.w, 900);
    s32 bad = 0;
    for (s32 y = 0; y < shot->h && y < back.h; y++) {
        const u32 *row = (const u32 *)((const u8 *)shot->pixels + (size_t)y * shot->pitch);
        for (s32 x = 0; x < shot->w && x < back.w; x++)
            bad += row[x] != back.at(x, y);
    }
    EXPECT_EQ(bad, 0);
    /* a black bar (the picture is 800 x 600 at x = 50) and the picture */
    const u32 *mid = (const u32 *)((const u8 *)shot->pixels + (size_t)300 * shot->pitch);
    EXPECT_EQ(mid[10], 0xFF000000u);
    EXPECT_NE(mid[450], 0xFF000000u);
    SDL_FreeSurface(shot);
    video_load_grey_ramp(); /* as video_init left them, for the tests after */
    video_set_mode(0, 0, 0);
}
