#include "test_support.h"
#include "machine.h"
#include "runner.h"
#include "../guests/roundtrip_check.h"
#include "../../runtime/sound/mixer.h"

#include <gtest/gtest.h>
#include <SDL.h>
#include <stdlib.h>
#include <windows.h>

/* The translated sound guest (generated descriptor). */
extern const guest_program sndg_program;

static u32 guest_symbol(const char *name)
{
    static std::map<std::string, u32> syms = rc_read_syms(test_exe_dir() + "\\SNDG.syms");
    auto it = syms.find(name);
    return it == syms.end() ? 0 : it->second;
}

/* Frames of the written device stream whose two samples both equal v. */
static size_t frames_of(const std::string &stream, s16 v)
{
    size_t n = 0;
    for (size_t i = 0; i + 4 <= stream.size(); i += 4) {
        s16 l, r;
        memcpy(&l, stream.data() + i, 2);
        memcpy(&r, stream.data() + i + 2, 2);
        n += l == v && r == v;
    }
    return n;
}

/* Both kinds of callback reach translated guest code from the periodic
 * service: the mixer's end-of-buffer and end-of-sample flags, and the
 * sequence's controller-119 trigger. */
TEST(SoundGuest, CallbacksReachGuestCodeThroughTheService)
{
    test_guest_memory();
    test_log_begin();
    std::string root = test_temp_dir("sndg");
    std::string device = root + "\\device.raw";
    CreateDirectoryA((root + "\\hd").c_str(), 0);
    ASSERT_TRUE(CopyFileA((test_exe_dir() + "\\SNDG.EXE").c_str(), (root + "\\hd\\QUENDAR.EXE").c_str(),
                          FALSE));
    snprintf(root_dir, sizeof root_dir, "%s", root.c_str());
    _putenv("XQ_HIDDEN="); /* the device gets the sound; no MIDI output here */
    _putenv("SDL_AUDIODRIVER=disk");
    _putenv(("SDL_DISKAUDIOFILE=" + device).c_str());
    ASSERT_EQ(SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO), 0);
    rt_game_program = &sndg_program;
    rt_movie_program = 0;

    int code = rt_run_program("QUENDAR", "");
    SDL_Quit(); /* closes the device and its file */

    std::string log = test_log_text();
    EXPECT_EQ(code, 2 * 16 + 1) << log;
    EXPECT_GE(guest_read32(guest_symbol("eob_count")), 1u);
    EXPECT_EQ(guest_read32(guest_symbol("trig_sum")), 12u);
    EXPECT_EQ(guest_read32(guest_symbol("eob_handle")), guest_read32(guest_symbol("voice")));
    EXPECT_NE(log.find("sound: SDL audio 44100 Hz\n"), std::string::npos) << log;
    EXPECT_NE(log.find("music: sequence 0 of "), std::string::npos) << log;
    EXPECT_EQ(log.find("callback to unknown code"), std::string::npos) << log;
    EXPECT_EQ(log.find("unimplemented"), std::string::npos) << log;

    std::string stream = test_read_file(device);
    EXPECT_EQ(frames_of(stream, 1000), 2048u);
    EXPECT_EQ(frames_of(stream, 2000), 2048u);
}
