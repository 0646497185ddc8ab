/* Call summaries: callers that keep registers and flags in their variables
 * across direct calls see the same results as on the reference CPU. */
#include "test_support.h"

#include <gtest/gtest.h>

#include "le.h"
#include "sumcalls_expected.h"

extern const guest_program sumcalls_program;

TEST(CallSummaries, CallersSeeWhatTheReferenceCpuSees)
{
    test_guest_memory();
    test_log_begin();
    le_info info;
    ASSERT_TRUE(le_load((test_exe_dir() + "\\SUMCALLS.EXE").c_str(), &info, (u32)sumcalls_program.load_base));
    test_use_program(sumcalls_program.map, *sumcalls_program.map_count, sumcalls_program.hooks);
    memset(&cpu, 0, sizeof cpu);
    cpu.esp = 0x90000;
    pending_ret = 0;
    u32 unimplemented_before = rt_unimplemented_count();
    rt_call_guest(info.entry_eip);
    EXPECT_EQ(cpu.esp, 0x90000u);
    EXPECT_EQ(rt_unimplemented_count(), unimplemented_before) << test_log_text();
    u32 table = cpu.eax;
    for (u32 i = 0; i < sizeof sumcalls_expected / sizeof sumcalls_expected[0]; i++)
        EXPECT_EQ(guest_read32(table + 4 * i), sumcalls_expected[i]) << "result " << i;
}

/* The same with a poll requested before the run: every backward branch then
 * stores, calls the service and reloads. */
TEST(CallSummaries, PollsInsideCalleesKeepTheResults)
{
    test_guest_memory();
    le_info info;
    ASSERT_TRUE(le_load((test_exe_dir() + "\\SUMCALLS.EXE").c_str(), &info, (u32)sumcalls_program.load_base));
    test_use_program(sumcalls_program.map, *sumcalls_program.map_count, sumcalls_program.hooks);
    memset(&cpu, 0, sizeof cpu);
    cpu.esp = 0x90000;
    pending_ret = 0;
    poll_flag = 1;
    rt_call_guest(info.entry_eip);
    poll_flag = 0;
    u32 table = cpu.eax;
    for (u32 i = 0; i < sizeof sumcalls_expected / sizeof sumcalls_expected[0]; i++)
        EXPECT_EQ(guest_read32(table + 4 * i), sumcalls_expected[i]) << "result " << i;
}
