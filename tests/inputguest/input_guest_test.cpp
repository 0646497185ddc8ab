/* A translated guest reads scripted keys through its keyboard interrupt
 * handler and int 16h, and a scripted click through its int 33h event
 * handler, which ends in RETF. */
#include "test_support.h"
#include "core/input.h"
#include "core/machine.h"
#include "core/runner.h"
#include "video/frame.h"
#include "../guests/roundtrip_check.h"

#include <gtest/gtest.h>
#include <SDL.h>
#include <stdlib.h>
#include <windows.h>

extern const guest_program input_program;

static u32 symbol(const char *name)
{
    static std::map<std::string, u32> syms = rc_read_syms(test_exe_dir() + "\\KEYMOUSE.syms");
    auto it = syms.find(name);
    return it == syms.end() ? 0 : it->second;
}

/* Script time runs ten times as fast as real time, so that the periodic
 * service (at each real millisecond) still runs many times between steps. */
static u64 start_ms;
static u64 fast_ms(void) { return (SDL_GetTicks64() - start_ms) * 10; }
static int no_focus(void) { return 0; }

TEST(InputGuest, KeysAndClickReachTheGuestsHandlers)
{
    test_guest_memory();
    test_log_begin();
    ASSERT_EQ(SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS), 0);
    std::string root = test_temp_dir("inputguest");
    CreateDirectoryA((root + "\\hd").c_str(), 0);
    ASSERT_TRUE(CopyFileA((test_exe_dir() + "\\KEYMOUSE.EXE").c_str(), (root + "\\hd\\QUENDAR.EXE").c_str(), FALSE));
    snprintf(root_dir, sizeof root_dir, "%s", root.c_str());
    rt_game_program = &input_program;
    rt_movie_program = 0;
    /* the second key starts well after the first one's release, so that a
     * pump delayed by a loaded machine still sees them in that order */
    _putenv_s("XQ_KEYS", "100:1e:20;1500:1c:20;5000:01:20");
    _putenv_s("XQ_CLICK", "160,100,300");
    input_reset_state();
    start_ms = SDL_GetTicks64();
    video_clock_ms = fast_ms;
    input_has_focus = no_focus;

    int code = rt_run_program("QUENDAR", "");
    SDL_QuitSubSystem(SDL_INIT_TIMER);
    EXPECT_EQ(code, 0);

    EXPECT_EQ(guest_read32(symbol("reset_ax")) & 0xFFFF, 0xFFFFu);
    EXPECT_EQ(guest_read32(symbol("reset_bx")) & 0xFFFF, 2u);
    /* the BIOS keystrokes, in order */
    ASSERT_EQ(guest_read32(symbol("key_count")), 3u);
    EXPECT_EQ(guest_read16(symbol("keys")), 0x1E61);
    EXPECT_EQ(guest_read16(symbol("keys") + 2), 0x1C0D);
    EXPECT_EQ(guest_read16(symbol("keys") + 4), 0x011B);
    /* port 60h in the keyboard handler: make and break codes (the program
     * ends on the Esc keystroke, before its scancode's interrupt) */
    u32 codes = symbol("codes");
    ASSERT_GE(guest_read32(symbol("code_count")), 4u);
    u8 want[4] = {0x1E, 0x9E, 0x1C, 0x9C};
    for (u32 i = 0; i < 4; i++)
        EXPECT_EQ(guest_read8(codes + i), want[i]) << i;

    /* the event handler: motion to (160, 100) of the default range, the
     * left press, the left release; before them at most the motion to the
     * centre that the reset made, when a service ran before the click */
    u32 calls = guest_read32(symbol("mouse_calls"));
    ASSERT_GE(calls, 3u);
    ASSERT_LE(calls, 4u);
    if (calls == 4) {
        EXPECT_EQ(guest_read32(symbol("m_ax")), 1u);
        EXPECT_EQ(guest_read32(symbol("m_cx")), 320u);
        EXPECT_EQ(guest_read32(symbol("m_dx")), 240u);
    }
    u32 first = calls - 3;
    u32 conds[3] = {1, 2, 4}, buttons[3] = {0, 1, 0};
    for (u32 i = 0; i < 3; i++) {
        u32 at = 4 * (first + i);
        EXPECT_EQ(guest_read32(symbol("m_ax") + at), conds[i]) << i;
        if (i > 0) { /* the motion reports the buttons as they are by then */
            EXPECT_EQ(guest_read32(symbol("m_bx") + at), buttons[i]) << i;
        }
        EXPECT_EQ(guest_read32(symbol("m_cx") + at), 160u) << i;
        EXPECT_EQ(guest_read32(symbol("m_dx") + at), 100u) << i;
        EXPECT_EQ(guest_read32(symbol("m_si") + at), 0u) << i;
    }
    /* the handler changed every register and pushed onto the x87 stack:
     * the registers came back, the x87 stack did not */
    EXPECT_EQ(guest_read32(symbol("kept_esi")), 0xCAFEBABEu);
    EXPECT_EQ(guest_read32(symbol("kept_edi")), 0x600DF00Du);
    EXPECT_EQ(guest_read32(symbol("kept_ebp")), 0x0BADBEEFu);
    EXPECT_EQ(guest_read32(symbol("x87_top")), 0x3F800000u); /* 1.0 */
    EXPECT_EQ(guest_read32(symbol("pos_x")) & 0xFFFF, 160u);
    EXPECT_EQ(guest_read32(symbol("pos_buttons")) & 0xFFFF, 0u);

    std::string log = test_log_text();
    EXPECT_NE(log.find("mouse: event handler 0018:"), std::string::npos) << log;
    EXPECT_NE(log.find("test: click 160,100\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("has no code"), std::string::npos) << log;
    EXPECT_EQ(log.find("unimplemented"), std::string::npos) << log;
    EXPECT_NE(log.find("==== QUENDAR exit 0\n"), std::string::npos) << log;
    _putenv_s("XQ_KEYS", "");
    _putenv_s("XQ_CLICK", "");
}
