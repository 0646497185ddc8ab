/* A whole guest program built from C: the translated code leaves the same
 * result table in guest memory as the reference CPU running the same image. */
#include "test_support.h"

#include <gtest/gtest.h>

#include "cprog_expected.h"

extern const code_map_entry cprog_code_map[];
extern const u32 cprog_code_map_count;
extern const native_hook cprog_hooks[];
void cprog_load_image(void);

TEST(TranslatedProgram, ResultsEqualTheReferenceRun)
{
    test_guest_memory();
    test_log_begin();
    cprog_load_image();
    test_use_program(cprog_code_map, cprog_code_map_count, cprog_hooks);
    memset(&cpu, 0, sizeof cpu);
    cpu.esp = 0x90000;
    pending_ret = 0;
    u32 unimplemented_before = rt_unimplemented_count();
    rt_call_guest(0x400000);
    EXPECT_EQ(cpu.esp, 0x90000u);
    EXPECT_EQ(rt_unimplemented_count(), unimplemented_before) << test_log_text();
    u32 table = cpu.eax;
    for (u32 i = 0; i < sizeof cprog_expected / sizeof cprog_expected[0]; i++)
        EXPECT_EQ(guest_read32(table + 4 * i), cprog_expected[i]) << "result " << i;
}
