/* The translated CD guest run by the program runner on the real services:
 * int 31h 0300h reaches int 2Fh with buffers in DOS memory, the sector it
 * reads is the file's, and the track it plays comes out of the audio device
 * (SDL's disk writer) frame by frame. */
#include "cd_fixture.h"
#include "machine.h"
#include "runner.h"
#include "../guests/roundtrip_check.h"

#include <SDL.h>
#include <stdlib.h>
#include <windows.h>

extern const guest_program cdg_program;

/* The game module's label, as the game build has it. */
const char *game_cd_label(void) { return "XANDREL_QUENDAR_PC"; }

static u32 guest_symbol(const char *name)
{
    static std::map<std::string, u32> syms = rc_read_syms(test_exe_dir() + "\\CDGUEST.syms");
    auto it = syms.find(name);
    return it == syms.end() ? 0 : it->second;
}

class CdGuest : public CdTest {};

TEST_F(CdGuest, FindsReadsAndPlaysItsCdThroughRealModeCalls)
{
    std::string capture = root + "\\capture.raw";
    _putenv("SDL_AUDIODRIVER=disk");
    _putenv(("SDL_DISKAUDIOFILE=" + capture).c_str());
    _putenv("XQ_HIDDEN=");
    ASSERT_EQ(SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO), 0) << SDL_GetError();

    CreateDirectoryA((root + "\\hd").c_str(), 0);
    ASSERT_TRUE(CopyFileA((test_exe_dir() + "\\CDGUEST.EXE").c_str(), (root + "\\hd\\QUENDAR.EXE").c_str(), FALSE));
    std::string a = pattern(9, 5000);
    make_file("cd\\A.B", a);
    make_toc("1 0 100\r\n2 100 20\r\nleadout 120\r\n");
    make_file("cdaudio\\track02.wav", track_file(100, 20));
    rt_game_program = &cdg_program;
    rt_movie_program = 0;

    int code = rt_run_program("QUENDAR", "");
    cdaudio_close();
    SDL_QuitSubSystem(SDL_INIT_TIMER | SDL_INIT_AUDIO);
    _putenv("XQ_HIDDEN=1");

    EXPECT_EQ(code, 0) << "the step that failed";
    std::string log = test_log_text();
    EXPECT_NE(log.find("==== QUENDAR exit 0\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("not provided"), std::string::npos) << log;
    EXPECT_EQ(guest_bytes(guest_symbol("cd_label"), 32), "XANDREL_QUENDAR_PC" + std::string(14, ' '));
    EXPECT_EQ(guest_read32(guest_symbol("file_lba")), 1000u);
    EXPECT_EQ(guest_read32(guest_symbol("file_size")), 5000u);
    u32 dos = guest_read32(guest_symbol("dos_flat"));
    EXPECT_EQ(guest_bytes(dos + 0x1000, 4096), a.substr(0, 4096));
    EXPECT_EQ(guest_read32(guest_symbol("track_start")), 0x000319u) << "LBA 100 + 150: 0:3:25";
    EXPECT_GT(guest_read32(guest_symbol("polls_in_track2")), 1u);

    /* the capture: silence, then track 2 exactly, then silence */
    std::string cap = test_read_file(capture);
    std::string want = track_file(100, 20).substr(44);
    size_t first = 0;
    while (first + 4 <= cap.size() && cap.compare(first, 4, std::string(4, '\0')) == 0)
        first += 4;
    ASSERT_GE(cap.size(), first + want.size());
    EXPECT_TRUE(cap.compare(first, want.size(), want) == 0) << "track 2 as played";
    EXPECT_EQ(cap.substr(first + want.size()), std::string(cap.size() - first - want.size(), '\0'));
}
