/* A whole guest program built from C: the translated code leaves the same
 * result table in guest memory as the reference CPU running the same image. */
#include "test_support.h"

#include <gtest/gtest.h>

#include "cprog_expected.h"

extern const guest_program cprog_program;

TEST(TranslatedProgram, ResultsEqualTheReferenceRun)
{
    test_log_begin();
    u32 table = test_run_le_guest("CPROG.EXE", &cprog_program, 0);
    ASSERT_FALSE(HasFailure()) << test_log_text();
    test_expect_table(table, cprog_expected, sizeof cprog_expected / sizeof cprog_expected[0]);
}
