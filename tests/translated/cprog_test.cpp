/* A whole guest program built from C: the translated code leaves the same
 * result table in guest memory as the reference CPU running the same image. */
#include "test_support.h"

#include <gtest/gtest.h>

#include "cprog_expected.h"
#include "le.h"

extern const guest_program cprog_program;

TEST(TranslatedProgram, ResultsEqualTheReferenceRun)
{
    test_guest_memory();
    test_log_begin();
    le_info info;
    ASSERT_TRUE(le_load((test_exe_dir() + "\\CPROG.EXE").c_str(), &info, (u32)cprog_program.load_base));
    test_use_program(cprog_program.map, *cprog_program.map_count, cprog_program.hooks);
    memset(&cpu, 0, sizeof cpu);
    cpu.esp = 0x90000;
    pending_ret = 0;
    u32 unimplemented_before = rt_unimplemented_count();
    rt_call_guest(info.entry_eip);
    EXPECT_EQ(cpu.esp, 0x90000u);
    EXPECT_EQ(rt_unimplemented_count(), unimplemented_before) << test_log_text();
    u32 table = cpu.eax;
    for (u32 i = 0; i < sizeof cprog_expected / sizeof cprog_expected[0]; i++)
        EXPECT_EQ(guest_read32(table + 4 * i), cprog_expected[i]) << "result " << i;
}
