/* Call summaries: callers that keep registers and flags in their variables
 * across direct calls see the same results as on the reference CPU. */
#include "test_support.h"

#include <gtest/gtest.h>

#include "sumcalls_expected.h"

extern const guest_program sumcalls_program;

TEST(CallSummaries, CallersSeeWhatTheReferenceCpuSees)
{
    test_log_begin();
    u32 table = test_run_le_guest("SUMCALLS.EXE", &sumcalls_program, 0);
    ASSERT_FALSE(HasFailure()) << test_log_text();
    test_expect_table(table, sumcalls_expected, sizeof sumcalls_expected / sizeof sumcalls_expected[0]);
}

/* The same with a poll requested before the run: every backward branch then
 * stores, calls the service and reloads. */
TEST(CallSummaries, PollsInsideCalleesKeepTheResults)
{
    u32 table = test_run_le_guest("SUMCALLS.EXE", &sumcalls_program, 1);
    ASSERT_FALSE(HasFailure());
    test_expect_table(table, sumcalls_expected, sizeof sumcalls_expected / sizeof sumcalls_expected[0]);
}
