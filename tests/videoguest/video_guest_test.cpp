/* Translated guests on the real services: a program that draws in mode 13h
 * and in a banked VESA mode, whose screenshots must hold its pixels, and a
 * program whose start-up movie the game settings skip. */
#include "test_support.h"
#include "core/runner.h"
#include "core/startup.h"
#include "video/frame.h"
#include "video/options.h"
#include "../guests/roundtrip_check.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <stdlib.h>
#include <windows.h>

extern const guest_program vidg_program;
extern const guest_program execg_program;
extern const guest_program movg_program;


namespace {

std::string install(const char *exe, const char *as, const std::string &root)
{
    CreateDirectoryA((root + "\\hd").c_str(), 0);
    CopyFileA((test_exe_dir() + "\\" + exe).c_str(), (root + "\\hd\\" + as).c_str(), FALSE);
    return root;
}

/* The shot as ARGB rows, empty when it cannot be read. */
std::vector<u32> load_shot(const std::string &path, int *w, int *h)
{
    std::vector<u32> px;
    SDL_Surface *s = SDL_LoadBMP(path.c_str());
    if (!s)
        return px;
    SDL_Surface *argb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(s);
    if (!argb)
        return px;
    *w = argb->w;
    *h = argb->h;
    px.resize((size_t)argb->w * argb->h);
    for (int y = 0; y < argb->h; y++)
        memcpy(&px[(size_t)y * argb->w], (u8 *)argb->pixels + (size_t)y * argb->pitch, (size_t)argb->w * 4);
    SDL_FreeSurface(argb);
    return px;
}

TEST(VideoGuest, ShotsOfBothModesHoldTheDrawnPixels)
{
    test_guest_memory();
    test_log_begin();
    ASSERT_EQ(0, SDL_Init(SDL_INIT_TIMER));
    std::string root = install("VIDG.EXE", "QUENDAR.EXE", test_temp_dir("vidg"));
    snprintf(root_dir, sizeof root_dir, "%s", root.c_str());
    rt_commit_guest(VESA_STORE_BASE, VESA_STORE_SIZE);
    video_load_grey_ramp();
    rt_game_program = &vidg_program;
    rt_movie_program = 0;
    char old[MAX_PATH];
    GetCurrentDirectoryA(sizeof old, old);
    SetCurrentDirectoryA(root.c_str());
    _putenv("XQ_SHOT=1");
    shot_period_ms = -1;
    shot_next_ms = 0;
    shot_counter = 0;

    int code = rt_run_program("QUENDAR", "");

    _putenv("XQ_SHOT=");
    shot_period_ms = 0;
    SetCurrentDirectoryA(old);
    SDL_QuitSubSystem(SDL_INIT_TIMER);
    EXPECT_EQ(0, code);
    std::string log = test_log_text();
    EXPECT_NE(std::string::npos, log.find("video: BIOS mode 13\n")) << log;
    EXPECT_NE(std::string::npos, log.find("video: VESA mode 111 (640x480)\n")) << log;

    /* the last shot of each mode */
    std::vector<u32> want13(320 * 200, 0xFF000000u), want111(640 * 480, 0xFF000000u);
    want13[0] = 0xFFFF0000u;
    want13[1] = 0xFF00FF00u;
    want13[320 * 200 - 1] = 0xFF0000FFu;
    want111[0] = 0xFFFF0000u;
    want111[32767] = 0xFF0000FFu;
    want111[32768] = 0xFF00FF00u;
    int last13 = -1, last111 = -1;
    std::vector<u32> shot13, shot111;
    for (int i = 0; i < shot_counter; i++) {
        char name[64];
        snprintf(name, sizeof name, "\\shots\\shot_%04d.bmp", i);
        int w = 0, h = 0;
        std::vector<u32> px = load_shot(root + name, &w, &h);
        if (w == 320 && h == 200) {
            last13 = i;
            shot13 = px;
        } else if (w == 640 && h == 480) {
            last111 = i;
            shot111 = px;
        }
    }
    ASSERT_GE(last13, 0) << shot_counter << " shots";
    ASSERT_GT(last111, last13);
    EXPECT_TRUE(shot13 == want13);
    EXPECT_TRUE(shot111 == want111);
    for (size_t i = 0; i < shot111.size() && i < want111.size(); i++)
        if (shot111[i] != want111[i]) {
            ADD_FAILURE() << "640x480 pixel " << i << ": " << std::hex << shot111[i];
            break;
        }
}

u32 guest_symbol(const char *name)
{
    static std::map<std::string, u32> syms = rc_read_syms(test_exe_dir() + "\\EXECG.syms");
    auto it = syms.find(name);
    return it == syms.end() ? 0 : it->second;
}

TEST(VideoGuest, SkipIntroSkipsOnlyTheStartUpMovie)
{
    test_guest_memory();
    test_log_begin();
    ASSERT_EQ(0, SDL_Init(SDL_INIT_TIMER));
    std::string root = test_temp_dir("execg");
    install("EXECG.EXE", "QUENDAR.EXE", root);
    install("MOVG.EXE", "PLAVEK.EXE", root);
    snprintf(root_dir, sizeof root_dir, "%s", root.c_str());
    std::string ini = "[game]\r\nSkipIntro=1\r\n";
    test_write_file(root + "\\quendar_pc.ini", ini.data(), ini.size());
    opt_load(root.c_str());
    rt_commit_guest(VESA_STORE_BASE, VESA_STORE_SIZE);
    video_load_grey_ramp();
    dos_init_drives();
    rt_game_program = &execg_program;
    rt_movie_program = &movg_program;

    int code = rt_run_program("QUENDAR", "");
    SDL_QuitSubSystem(SDL_INIT_TIMER);
    rt_movie_program = 0;

    EXPECT_EQ(0, code);
    std::string log = test_log_text();
    EXPECT_NE(std::string::npos, log.find("==== exec PLAVEK 14 skipped\n")) << log;
    EXPECT_NE(std::string::npos, log.find("==== exec PLAVEK 15 (from QUENDAR)\n")) << log;
    EXPECT_EQ(std::string::npos, log.find("==== exec PLAVEK 14 (from")) << log;
    EXPECT_EQ(5u, guest_read32(guest_symbol("second_code")));
    EXPECT_NE(5u, guest_read32(guest_symbol("first_code")));
}

} // namespace
