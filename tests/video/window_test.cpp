/* The window: start-up, the menu with its labels and marks, commands posted
 * as WM_COMMAND messages, window sizes and the mouse mapping. */
#include "video_fixture.h"

#include <SDL.h>

// 0x037F is the x87 control word with every exception masked, round to nearest and 64-bit extended
// precision.
TEST_F(Video, InitKeepsTheX87AtExtendedPrecision)
{
    EXPECT_EQ(init_control_word, 0x037F);
}

TEST_F(Video, InitLog)
{
    // 640x480 is the back buffer forced by the fixture's video_screen_size.
    EXPECT_NE(init_log.find("video: Direct3D 9, back buffer 640x480\n"), std::string::npos) << init_log;
    bool chain = vs_quad && ps_copy;
    // The "unavailable" line must appear exactly when vs_quad or ps_copy is missing after
    // start-up.
    EXPECT_EQ(init_log.find("video: post shaders unavailable, plain scaling only\n") != std::string::npos, !chain)
        << init_log;
    if (!chain) { /* the compiler's own text is in the log */
        EXPECT_NE(init_log.find("video: shader error: "), std::string::npos) << init_log;
    }
    EXPECT_TRUE(quad_decl);
    EXPECT_EQ(video_ready, 1);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    // The DAC's last entry has red 63; the start-up probe shows it stays 0 when the menu is
    // disabled.
    EXPECT_EQ(dac_palette[255][0], 63);
    EXPECT_EQ(dac_palette[4][2], 1);
    EXPECT_EQ(GetMenu(main_hwnd), main_menu) << "windowed: the menu is on the window";
}

/* Every item as "id label" with its marks, submenus indented. */
static void walk(HMENU m, int depth, std::string &out)
{
    // Appends one line per item, indented two spaces per depth level. Separators print as "-" and
    // submenu headers print without an id. Items with id 0, such as the grey notes, print their 0.
    int n = GetMenuItemCount(m);
    for (int i = 0; i < n; i++) {
        wchar_t wide[256] = {0};
        MENUITEMINFOW mi;
        memset(&mi, 0, sizeof mi);
        mi.cbSize = sizeof mi;
        mi.fMask = MIIM_ID | MIIM_SUBMENU | MIIM_STATE | MIIM_FTYPE | MIIM_STRING;
        mi.dwTypeData = wide;
        // 255 characters leave room for the terminator in the 256-element buffer.
        mi.cch = 255;
        GetMenuItemInfoW(m, (UINT)i, TRUE, &mi);
        char label[512];
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, label, sizeof label, 0, 0);
        out += std::string((size_t)depth * 2, ' ');
        if (mi.fType & MFT_SEPARATOR) {
            out += "-\n";
            continue;
        }
        if (!mi.hSubMenu)
            out += std::to_string(mi.wID) + " ";
        out += label;
        if (mi.fState & MFS_GRAYED)
            out += " [grey]";
        if (mi.fState & MFS_CHECKED)
            out += (mi.fType & MFT_RADIOCHECK) ? " (o)" : " [x]";
        out += "\n";
        if (mi.hSubMenu)
            walk(mi.hSubMenu, depth + 1, out);
    }
}

TEST_F(Video, MenuLabelsIdsAndMarks)
{
    // These values pick the marks in the expected text. Render scale 4 gives 1004, filter 4 gives
    // 1204, sharpen 1 gives 1311, frame limit 30 gives 1604, sensitivity 100 gives 1813 and
    // widescreen 1 gives 1901. opt_aspect 0 checks 1100, while FXAA, fullscreen and FPS stay
    // unchecked.
    opt_render_scale = 4, opt_aspect = 0, opt_widescreen = 1, opt_filter = 4, opt_fxaa = 0, opt_sharpen = 1;
    opt_fullscreen = 0, opt_show_fps = 0, opt_frame_limit = 30, opt_mouse_sensitivity = 100, opt_invert_mouse_y = 0;
    // Marks are set only by this call, so the options above must be assigned before it.
    menu_update_checks();
    std::string text;
    walk(main_menu, 0, text);
    EXPECT_EQ(text,
              "&Video\n"
              "  &Internal Resolution\n"
              "    1001 1x  (320x200)  Native\n"
              "    1002 2x  (640x400)  480p-class\n"
              "    1003 3x  (960x600)  480p-class\n"
              "    1004 4x  (1280x800)  720p-class (o)\n"
              "    1005 5x  (1600x1000)  1080p-class\n"
              "    1006 6x  (1920x1200)  1080p-class\n"
              "    -\n"
              "    0 3D scenes are rendered at this size; videos use the upscale filter [grey]\n"
              "  &Aspect Ratio\n"
              "    1100 Keep aspect 4:3  (black bars if the window doesn't match) (o)\n"
              "    1101 Stretch to window\n"
              "    1102 Integer scaling  (pixel-exact)\n"
              "  &Widescreen\n"
              "    1900 Off  (the whole 4:3 picture)\n"
              "    1901 Zoom to the picture  (removes black bars, never cuts or stretches) (o)\n"
              "    1902 Fill the screen  (cuts a little off the top and bottom, no stretching)\n"
              "    -\n"
              "    0 Needs Aspect Ratio: Keep aspect 4:3 [grey]\n"
              "  Upscale &Filter\n"
              "    1204 xBR  (smooth edges, sharp - best for this game) (o)\n"
              "    -\n"
              "    1200 Nearest  (sharp pixels)\n"
              "    1201 Bilinear  (smooth)\n"
              "    1202 Bicubic  (sharp + smooth)\n"
              "    1203 Sharp bilinear  (crisp pixels, even sizes)\n"
              "  1300 Anti-aliasing (&FXAA)\n"
              "  &Sharpening (contrast adaptive)\n"
              "    1310 Off\n"
              "    1311 Low (o)\n"
              "    1312 Medium\n"
              "    1313 High\n"
              "Vie&w\n"
              "  &Window Size\n"
              "    1501 640 x 480\n"
              "    1502 1280 x 960\n"
              "    1503 1920 x 1440\n"
              "  1510 &Fullscreen\tAlt+Enter\n"
              "  -\n"
              "  1511 Show FPS in title\n"
              "  Frame &limit  (game speed)\n"
              "    1600 Off  (the game may run too fast)\n"
              "    1601 15 fps\n"
              "    1602 20 fps\n"
              "    1603 25 fps\n"
              "    1604 30 fps  (default) [x]\n"
              "    1605 35 fps\n"
              "    1606 60 fps\n"
              "&Input\n"
              "  -\n"
              "  2010 Keys: &WASD  (W/S move, A/D strafe, arrows turn, Q/E/R/F)\n"
              "  2011 Keys: &original  (keypad)\n"
              "  -\n"
              "  2020 Multiplayer: &join over the internet...\n"
              "  2021 Multiplayer: &LAN only [x]\n"
              "  Mouse &sensitivity\n"
              "    1810 25%\n"
              "    1811 50%\n"
              "    1812 75%\n"
              "    1813 100%  (default) [x]\n"
              "    1814 150%\n"
              "    1815 200%\n"
              "    1816 300%\n"
              "    1817 400%\n"
              "  1800 &Invert mouse Y\n"
              "&Help\n"
              "  1700 &Controls...\n"
              "  1701 &About...\n");
}

// MF_BYCOMMAND also searches submenus, so any command id can be looked up from the top menu.
static UINT state_of(u32 id) { return GetMenuState(main_menu, id, MF_BYCOMMAND); }

/* Points the settings at a new file of this test's own. */
static std::string fresh_settings_file(void)
{
    // Every save in the test goes to this file. TearDown clears opt_path afterwards.
    std::string path = test_temp_dir("ini") + "\\quendar_pc.ini";
    snprintf(opt_path, sizeof opt_path, "%s", path.c_str());
    return path;
}

/* A value as the file holds it; -1 when the key is missing. */
static s32 saved(const char *section, const char *key)
{
    // GetPrivateProfileIntA returns the default, -1, for a missing key; its UINT result is cast
    // back to signed.
    return (s32)GetPrivateProfileIntA(section, key, -1, opt_path);
}

/* Posts a command as the menu would and lets the event pump take it. */
static void post_command(WPARAM wparam)
{
    // Posting, rather than calling menu_command, sends the command through the window's message
    // queue as a menu click would. input_pump then handles it.
    PostMessageA(main_hwnd, WM_COMMAND, wparam, 0);
    SDL_Delay(2); /* the pump runs once per millisecond */
    input_pump();
}

TEST_F(Video, PostedCommandsChangeSettingsAndMarks)
{
    fresh_settings_file();
    struct {
        u32 id;
        s32 *setting;
        s32 want;
        const char *section, *key;
    } cases[] = {
        {1003, &opt_render_scale, 3, "video", "RenderScale"},
        {1102, &opt_aspect, 2, "video", "Aspect"},
        {1202, &opt_filter, 2, "video", "Filter"},
        {1313, &opt_sharpen, 3, "video", "Sharpen"},
        {1605, &opt_frame_limit, 35, "video", "FrameLimit"},
        {1816, &opt_mouse_sensitivity, 300, "input", "MouseSensitivity"},
    };
    // Each command must set its option, check its own item and write the same value under its
    // section and key.
    for (auto &c : cases) {
        post_command(c.id);
        EXPECT_EQ(*c.setting, c.want) << c.id;
        EXPECT_TRUE(state_of(c.id) & MF_CHECKED) << c.id;
        EXPECT_EQ(saved(c.section, c.key), c.want) << c.id;
    }
    // Aspect is set to 1 both in memory and in the file first, so that 1902 is seen to put back 0
    // in both.
    opt_aspect = 1;
    opt_set_int("video", "Aspect", 1);
    post_command(1902); /* fill the screen also keeps 4:3, and saves both */
    EXPECT_EQ(opt_widescreen, 2);
    EXPECT_EQ(opt_aspect, 0);
    EXPECT_EQ(saved("video", "Widescreen"), 2);
    EXPECT_EQ(saved("video", "Aspect"), 0);
    EXPECT_TRUE(state_of(1100) & MF_CHECKED);
    EXPECT_FALSE(state_of(1101) & MF_CHECKED);
    EXPECT_TRUE(state_of(1902) & MF_CHECKED);
    EXPECT_FALSE(state_of(1901) & MF_CHECKED);

    // Switches are checked relative to their previous value, so the test holds whatever state
    // earlier tests left.
    s32 fxaa = opt_fxaa, invert = opt_invert_mouse_y;
    post_command(1300);
    post_command(1800);
    EXPECT_EQ(opt_fxaa, !fxaa);
    EXPECT_EQ(opt_invert_mouse_y, !invert);
    EXPECT_EQ((state_of(1300) & MF_CHECKED) != 0, opt_fxaa != 0);
    EXPECT_EQ((state_of(1800) & MF_CHECKED) != 0, opt_invert_mouse_y != 0);
    EXPECT_EQ(saved("video", "FXAA"), opt_fxaa);
    EXPECT_EQ(saved("input", "InvertMouseY"), opt_invert_mouse_y);

    /* a control's notification is not a menu command: nothing changes or
     * is saved */
    opt_filter = 0;
    // The high word of wParam is 1 here, so the command is ignored. Filter in the file stays 2
    // from the 1202 case above.
    post_command(MAKEWPARAM(1201, 1));
    EXPECT_EQ(opt_filter, 0);
    EXPECT_EQ(saved("video", "Filter"), 2);

    /* a sensitivity that no item carries marks none */
    opt_mouse_sensitivity = 120;
    // 120 is not one of the eight sensitivities 1810 to 1817 carry, so every one of those items
    // stays unchecked.
    menu_update_checks();
    for (u32 id = 1810; id <= 1817; id++)
        EXPECT_FALSE(state_of(id) & MF_CHECKED) << id;
    post_command(2500); /* no game module here: nothing happens */
}

TEST_F(Video, ShowFpsTwiceRestoresTheTitle)
{
    fresh_settings_file();
    opt_show_fps = 0;
    post_command(1511);
    EXPECT_EQ(opt_show_fps, 1);
    EXPECT_EQ(saved("video", "ShowFPS"), 1);
    EXPECT_TRUE(state_of(1511) & MF_CHECKED);
    // A title carrying an FPS count, which turning Show FPS off must reset to the plain title.
    video_set_title("Xandrel Quendar  -  60 fps");
    post_command(1511);
    EXPECT_EQ(opt_show_fps, 0);
    EXPECT_EQ(saved("video", "ShowFPS"), 0);
    EXPECT_FALSE(state_of(1511) & MF_CHECKED);
    EXPECT_STREQ(SDL_GetWindowTitle(main_window), "Xandrel Quendar");
}

TEST_F(Video, WindowSizesFromTheMenu)
{
    static const s32 sizes[3][2] = {{640, 480}, {1280, 960}, {1920, 1440}};
    std::string path = fresh_settings_file();
    for (u32 i = 0; i < 3; i++) {
        // Commands 1501 to 1503 pick the sizes in order, for example 1502 for 1280 x 960.
        post_command(1501 + i);
        s32 w, h;
        ASSERT_TRUE(video_client_size(&w, &h));
        EXPECT_EQ(w, sizes[i][0]);
        EXPECT_EQ(h, sizes[i][1]);
        // The client aspect must follow the new size, for example 1280 / 960 ≈ 1.333.
        EXPECT_NEAR(video_client_aspect(), (double)w / h, 1e-9);
    }
    /* the window size is not a setting: nothing was written */
    EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Video, FullscreenFromTheMenuAndBackBySize)
{
    fresh_settings_file();
    opt_fullscreen = 0;
    post_command(1510);
    EXPECT_EQ(opt_fullscreen, 1);
    EXPECT_EQ(saved("video", "Fullscreen"), 1);
    EXPECT_TRUE(state_of(1510) & MF_CHECKED);
    // 1502 both leaves fullscreen and sets a 1280 x 960 client.
    post_command(1502); /* a window size leaves fullscreen, and that is saved */
    EXPECT_EQ(opt_fullscreen, 0);
    EXPECT_EQ(saved("video", "Fullscreen"), 0);
    EXPECT_FALSE(state_of(1510) & MF_CHECKED);
    // Filter reads -1 because only Fullscreen was written to the fresh file.
    EXPECT_EQ(saved("video", "Filter"), -1); /* only Fullscreen was written */
    s32 w, h;
    video_client_size(&w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 960);
}

TEST_F(Video, MouseMapping)
{
    // On a 1920 x 1080 client, a 4:3 picture is 1440 x 1080 at x = 240. So (100, 540) maps to (100
    // - 240) * 320 / 1440 = -31.1, which truncates toward zero to -31, and 540 * 200 / 1080 = 100.
    set_client(1920, 1080);
    opt_aspect = 0;
    struct {
        float t, b;
        s32 x, y, gx, gy;
    } cases[] = {
        {0.0f, 1.0f, 240, 0, 0, 0},        /* the picture's corner */
        {0.0f, 1.0f, 100, 540, -31, 100},  /* the left black bar */
        {0.0f, 1.0f, 1679, 1079, 319, 199},
        {0.125f, 0.875f, 0, 0, 0, 25},     /* the crop fills 16:9 */
        {0.125f, 0.875f, 1919, 1079, 319, 174},
    };
    // With a crop of 0.125 to 0.875, rows 25 to 175 of 200 fill the client. Then y = 1079 gives 25
    // + 1079 * 150 / 1080 = 174.9, which truncates to 174.
    for (auto &c : cases) {
        video_crop_top = c.t;
        video_crop_bottom = c.b;
        s32 gx, gy;
        video_window_to_game(c.x, c.y, &gx, &gy);
        EXPECT_EQ(gx, c.gx) << c.x << "," << c.y;
        EXPECT_EQ(gy, c.gy) << c.x << "," << c.y;
    }
    // With no mode, the output equals the input position. SetUp puts video_width back for the next
    // test.
    video_width = 0; /* no mode: unchanged */
    s32 gx, gy;
    video_window_to_game(5, 7, &gx, &gy);
    EXPECT_EQ(gx, 5);
    EXPECT_EQ(gy, 7);
}
