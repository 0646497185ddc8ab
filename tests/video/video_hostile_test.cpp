/* The window, the mouse mapping and the presenter at their edges: the pointer
 * put on a game pixel by the guest, positions outside the client area and in
 * the black bars, frames one pixel wide or high in every aspect and filter
 * setting, a device that needs a reset, and menu commands just beside every
 * group and twice in a row. */
#include "chain_fixture.h"

#include <SDL.h>

#include <stdlib.h>

/* A client position and back: for every pixel of the frame's shown rows,
 * the client position that the guest's mouse position is moved to maps back
 * to that pixel, whenever the picture has a client pixel for every game
 * pixel (bars beside, bars above and below, a crop, stretched, whole
 * multiples, a mode of another size), also after each resize; and it lies
 * in the picture.  Moved one client pixel short, the pointer's next position
 * report would put the game's mouse on the pixel before. */
TEST_F(Video, WarpedPointerMapsBackToItsPixel)
{
    struct {
        s32 aspect;
        float t, b;
        u32 mw, mh;
        s32 cw, ch;
    } cases[] = {
        {0, 0.0f, 1.0f, 320, 200, 1920, 1080},      /* 4.5 x 5.4 client pixels a game pixel */
        {0, 0.125f, 0.875f, 320, 200, 1920, 1080},  /* the crop fills the client */
        {0, 0.1f, 0.85f, 320, 200, 1000, 700},
        {0, 0.0f, 1.0f, 320, 200, 1000, 1000},      /* bars above and below */
        {1, 0.0f, 1.0f, 320, 200, 1000, 700},
        {2, 0.0f, 1.0f, 320, 200, 1000, 700},
        {0, 0.0f, 1.0f, 640, 480, 1000, 700},
        {1, 0.0f, 1.0f, 800, 600, 801, 601},        /* just over one */
        {0, 0.0f, 1.0f, 1024, 768, 1920, 1080},
    };
    opt_widescreen = 0;
    for (auto &c : cases) {
        set_client(c.cw, c.ch);
        opt_aspect = c.aspect;
        video_crop_top = c.t;
        video_crop_bottom = c.b;
        video_width = c.mw;
        video_height = c.mh;
        s32 px, py, pw, ph;
        video_picture_rect(c.cw, c.ch, &px, &py, &pw, &ph);
        s32 first_row = (s32)(c.mh * c.t + 0.999), end_row = (s32)(c.mh * c.b);
        s32 wrong_x = 0, wrong_y = 0, outside = 0;
        for (s32 g = 0; g < (s32)c.mw || g < end_row; g++) {
            s32 gx = g < (s32)c.mw ? g : 0, gy = g >= first_row && g < end_row ? g : first_row;
            s32 cx, cy, bx, by;
            ASSERT_TRUE(video_game_to_client(gx, gy, &cx, &cy));
            video_window_to_game(cx, cy, &bx, &by);
            wrong_x += bx != gx;
            wrong_y += by != gy;
            outside += cx < px || cx >= px + pw || cy < py || cy >= py + ph;
        }
        EXPECT_EQ(0, wrong_x) << c.aspect << " " << c.mw << "x" << c.mh << " in " << c.cw << "x" << c.ch;
        EXPECT_EQ(0, wrong_y) << c.aspect << " " << c.mw << "x" << c.mh << " in " << c.cw << "x" << c.ch;
        EXPECT_EQ(0, outside) << c.aspect << " " << c.mw << "x" << c.mh << " in " << c.cw << "x" << c.ch;
    }
    video_width = 0; /* no mode: no client position */
    s32 cx, cy;
    EXPECT_FALSE(video_game_to_client(5, 5, &cx, &cy));
}

/* Positions in the bars and far outside the client area map through the
 * same formula, unclamped and without wrapping: the bars map outside the
 * frame (a part of a pixel from its edge truncates to the edge), and the
 * picture's own corners map to the frame's corners. */
TEST_F(Video, PositionsOutsideThePictureMapUnclamped)
{
    set_client(1000, 600); /* a 4:3 picture of 800 x 600 at x = 100 */
    opt_aspect = 0;
    struct {
        s32 x, y, gx, gy;
    } cases[] = {
        {0, 300, -40, 100},      {99, 300, 0, 100},         {-5000, 300, -2040, 100}, {100, 0, 0, 0},
        {899, 599, 319, 199},    {900, 300, 320, 100},      {999, 300, 359, 100},     {30000, 300, 11960, 100},
        {500, -1, 160, 0},       {500, -30000, 160, -10000}, {500, 600, 160, 200},    {500, 30000, 160, 10000},
        {-30000, -30000, -12040, -10000},
    };
    for (auto &c : cases) {
        s32 gx, gy;
        video_window_to_game(c.x, c.y, &gx, &gy);
        EXPECT_EQ(c.gx, gx) << c.x << "," << c.y;
        EXPECT_EQ(c.gy, gy) << c.x << "," << c.y;
    }
}

/* Frames of one pixel, one column and one row, in every aspect and filter
 * setting and with a crop: the number of client pixels that are not the
 * frame's colours inside the picture rectangle, or not black outside it. */
static s32 one_pixel_frames_wrong(void)
{
    struct {
        u32 w, h;
    } frames[] = {{1, 1}, {1, 200}, {320, 1}, {2, 1}};
    set_client(640, 400);
    s32 wrong = 0;
    for (auto &f : frames) {
        std::vector<u32> frame((size_t)f.w * f.h);
        for (size_t i = 0; i < frame.size(); i++)
            frame[i] = i % 2 ? 0xFF20C040u : 0xFFC04020u;
        for (s32 aspect = 0; aspect <= 2; aspect++)
            for (s32 filter = 0; filter <= 4; filter++)
                for (float top : {0.0f, 0.25f}) {
                    opt_aspect = aspect;
                    opt_filter = filter;
                    video_crop_top = top;
                    video_crop_bottom = 1.0f - top;
                    video_width = f.w;
                    video_height = f.h;
                    picture p = present_frame(frame, f.w, f.h);
                    if (p.w != 640)
                        return -1;
                    s32 px, py, pw, ph;
                    video_picture_rect(640, 400, &px, &py, &pw, &ph);
                    for (s32 y = 0; y < p.h; y++)
                        for (s32 x = 0; x < p.w; x++) {
                            bool inside = x >= px && x < px + pw && y >= py && y < py + ph;
                            u32 v = p.at(x, y);
                            /* linear filters may blend the two colours */
                            bool frame_colour = ((v >> 16) & 0xFF) >= 0x20 && ((v >> 8) & 0xFF) >= 0x40 &&
                                                (v & 0xFF) >= 0x20;
                            wrong += inside ? !frame_colour : v != 0xFF000000u;
                        }
                }
    }
    return wrong;
}

TEST_F(Video, OnePixelFramesInEveryAspectAndFilter)
{
    IDirect3DPixelShader9 *copy = ps_copy;
    ps_copy = 0; /* the plain path, whatever this machine's compiler built */
    EXPECT_EQ(0, one_pixel_frames_wrong());
    ps_copy = copy;
}

TEST_F(Chain, OnePixelFramesInEveryAspectAndFilter)
{
    EXPECT_EQ(0, one_pixel_frames_wrong());
}

/* A device that needs a reset (a reset of another caller failed) is reset
 * at the next frame at the screen's size and the frame is shown.  (Wine
 * takes a second reset with the same too large size, so a reset that keeps
 * failing cannot be shown here.) */
TEST_F(Video, FailedResetIsMendedAtTheNextFrame)
{
    std::vector<u32> frame = pattern_frame(320, 200), white(320 * 200, 0xFFFFFFFFu);
    set_client(640, 400);
    video_present(white.data(), 320, 200);
    D3DPRESENT_PARAMETERS bad = present_params;
    bad.BackBufferWidth = 1u << 20;
    bad.BackBufferHeight = 1u << 20;
    video_release_targets();
    ASSERT_TRUE(FAILED(d3d_device->Reset(&bad)));
    ASSERT_EQ(D3DERR_DEVICENOTRESET, d3d_device->TestCooperativeLevel());
    u32 resets = video_reset_count;
    picture p = present_frame(frame, 320, 200);
    EXPECT_EQ(resets + 1, video_reset_count);
    EXPECT_EQ(D3D_OK, d3d_device->TestCooperativeLevel());
    EXPECT_EQ(640u, present_params.BackBufferWidth);
    ASSERT_EQ(640, p.w);
    EXPECT_EQ(frame[0], p.at(0, 0));
    EXPECT_EQ(frame[199 * 320 + 319], p.at(639, 399));
}

/* A minimised window has a client area of 0 x 0: a frame is presented into
 * a picture of 1 x 1 and the mouse maps through it; a window size from the
 * menu restores the window, and the next frame fills the new client. */
TEST_F(Video, MinimisedWindowThenAWindowSize)
{
    std::vector<u32> frame = pattern_frame(320, 200);
    opt_aspect = 1;
    set_client(640, 400);
    ShowWindow(main_hwnd, SW_SHOWMINNOACTIVE);
    s32 cw, ch;
    ASSERT_TRUE(video_client_size(&cw, &ch));
    ASSERT_EQ(0, cw);
    ASSERT_EQ(0, ch);
    u32 resets = video_reset_count;
    video_present(frame.data(), 320, 200);
    EXPECT_EQ(resets, video_reset_count);
    s32 gx, gy;
    video_window_to_game(0, 0, &gx, &gy);
    EXPECT_EQ(0, gx);
    EXPECT_EQ(0, gy);
    video_window_to_game(1, 1, &gx, &gy);
    EXPECT_EQ(320, gx);
    EXPECT_EQ(200, gy);
    std::string path = test_temp_dir("ini") + "\\quendar_pc.ini";
    snprintf(opt_path, sizeof opt_path, "%s", path.c_str());
    opt_fullscreen = 0;
    menu_command(1501);
    EXPECT_FALSE(IsIconic(main_hwnd));
    ASSERT_TRUE(video_client_size(&cw, &ch));
    EXPECT_EQ(640, cw);
    EXPECT_EQ(480, ch);
    picture p = present_frame(frame, 320, 200);
    ShowWindow(main_hwnd, SW_HIDE);
    ASSERT_EQ(640, p.w);
    EXPECT_EQ(frame[0], p.at(0, 0));
    EXPECT_EQ(frame[199 * 320 + 319], p.at(639, 479));
}

static UINT state_of(u32 id) { return GetMenuState(main_menu, id, MF_BYCOMMAND); }

/* Every id just beside a group of menu commands changes no setting and
 * writes no settings file; each command given twice leaves what one gives
 * (a radio item) or what was there before (a switch). */
TEST_F(Video, MenuCommandsBesideEveryGroupAndTwice)
{
    std::string path = test_temp_dir("ini") + "\\quendar_pc.ini";
    snprintf(opt_path, sizeof opt_path, "%s", path.c_str());
    s32 *settings[] = {&opt_render_scale, &opt_aspect,     &opt_filter,     &opt_fxaa,
                       &opt_sharpen,      &opt_show_fps,   &opt_frame_limit, &opt_invert_mouse_y,
                       &opt_mouse_sensitivity, &opt_widescreen, &opt_hd_text, &opt_fullscreen};
    const u32 count = sizeof settings / sizeof settings[0];
    s32 before[count];
    for (u32 i = 0; i < count; i++)
        before[i] = *settings[i];
    for (u32 id : {0u, 999u, 1000u, 1007u, 1099u, 1103u, 1199u, 1205u, 1299u, 1301u, 1309u, 1314u, 1500u, 1504u,
                   1509u, 1512u, 1599u, 1607u, 1699u, 1702u, 1799u, 1801u, 1809u, 1818u, 1899u, 1903u, 1909u,
                   1911u, 1999u, 0xFFFFu}) {
        menu_command(id);
        for (u32 i = 0; i < count; i++)
            EXPECT_EQ(before[i], *settings[i]) << "id " << id << " setting " << i;
    }
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path.c_str()));

    struct {
        u32 id;
        s32 *setting;
        int toggles;
    } twice[] = {
        {1300, &opt_fxaa, 1},          {1511, &opt_show_fps, 1},  {1800, &opt_invert_mouse_y, 1},
        {1910, &opt_hd_text, 1},       {1510, &opt_fullscreen, 1}, {1005, &opt_render_scale, 0},
        {1102, &opt_aspect, 0},        {1203, &opt_filter, 0},    {1312, &opt_sharpen, 0},
        {1606, &opt_frame_limit, 0},   {1817, &opt_mouse_sensitivity, 0}, {1901, &opt_widescreen, 0},
    };
    for (auto &t : twice) {
        s32 was = *t.setting;
        menu_command(t.id);
        s32 once = *t.setting;
        menu_command(t.id);
        EXPECT_EQ(t.toggles ? was : once, *t.setting) << t.id;
        if (t.id != 1910) { /* no item carries 1910 */
            EXPECT_EQ(*t.setting != 0, (state_of(t.id) & MF_CHECKED) != 0) << t.id;
        }
    }
    EXPECT_EQ(GetMenu(main_hwnd), main_menu) << "windowed again: the menu is on the window";
    opt_fullscreen = 0;
    opt_show_fps = 0;
    video_set_title("Xandrel Quendar");
}
