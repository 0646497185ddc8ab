#include "test_support.h"
#include "machine.h"
#include "runner.h"
#include "../guests/roundtrip_check.h"

#include <gtest/gtest.h>
#include <SDL.h>
#include <stdlib.h>
#include <windows.h>

/* The translated tick program (generated descriptor). */
extern const guest_program tick_program;

/* A performance counter that moves 5 ms of its own time at every read, so
 * the interval timer's rate is measured in counter time, whatever the host
 * machine's speed. */
#define CLOCK_HZ 1000000u
#define CLOCK_STEP 5000u
static u64 clock_now, clock_reads;
static u64 stepping_counter(void)
{
    clock_reads++;
    return clock_now += CLOCK_STEP;
}
static u64 clock_frequency(void) { return CLOCK_HZ; }

/* A guest variable from the program's symbol list (nm -n output). */
static u32 guest_symbol(const char *name)
{
    static std::map<std::string, u32> syms = rc_read_syms(test_exe_dir() + "\\TICK.syms");
    auto it = syms.find(name);
    return it == syms.end() ? 0 : it->second;
}

TEST(TimerGuest, HandlerCountsTicksAtTheProgrammedRateAndChains)
{
    test_guest_memory();
    test_log_begin();
    ASSERT_EQ(SDL_Init(SDL_INIT_TIMER), 0); /* the 1 ms poll timer */
    std::string root = test_temp_dir("tick");
    CreateDirectoryA((root + "\\hd").c_str(), 0);
    ASSERT_TRUE(CopyFileA((test_exe_dir() + "\\TICK.EXE").c_str(), (root + "\\hd\\QUENDAR.EXE").c_str(),
                          FALSE));
    snprintf(root_dir, sizeof root_dir, "%s", root.c_str());
    rt_game_program = &tick_program;
    rt_movie_program = 0;
    machine_clock saved = pit_clock;
    pit_clock.counter = stepping_counter;
    pit_clock.frequency = clock_frequency;
    qpc_frequency = 0;

    int code = rt_run_program("QUENDAR", "");
    pit_clock = saved;
    qpc_frequency = 0;
    SDL_QuitSubSystem(SDL_INIT_TIMER);

    EXPECT_EQ(code, 0);
    u32 ticks_at = guest_symbol("ticks");
    ASSERT_NE(ticks_at, 0u);
    EXPECT_EQ(guest_read32(ticks_at), 120u);
    /* every tick was chained to the default handler, which counts the BIOS tick */
    EXPECT_EQ(guest_read32(BIOS_TICK_COUNT_ADDR), 120u);
    /* the handler ran on its private stack */
    u32 deepest = guest_read32(guest_symbol("deepest"));
    u32 private_top = guest_symbol("private_stack_top");
    EXPECT_LT(deepest, private_top);
    EXPECT_GE(deepest, private_top - 4080);

    /* 120 ticks at 60 Hz take two seconds of counter time, give or take the
     * first period and the last step */
    double seconds = (double)(clock_reads * CLOCK_STEP) / CLOCK_HZ;
    EXPECT_NEAR(seconds, 2.0, 0.03) << clock_reads << " reads";

    std::string log = test_log_text();
    EXPECT_NE(log.find("irq: vector 08 -> "), std::string::npos) << log;
    EXPECT_NE(log.find("timer: 60 Hz\n"), std::string::npos) << log;
    EXPECT_NE(log.find("timer: 18 Hz\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("left esp off"), std::string::npos) << log;
    EXPECT_EQ(log.find("unimplemented"), std::string::npos) << log;
    EXPECT_NE(log.find("==== QUENDAR exit 0\n"), std::string::npos) << log;
    /* the vector is back at the default handler */
    EXPECT_EQ(irq_get_vector(8), RT_THUNK_BASE + 8);
    EXPECT_EQ(pit_get_divisor(), 0x10000u);
}
