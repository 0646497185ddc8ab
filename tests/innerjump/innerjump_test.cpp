/* Computed jumps through a register loaded from a table of labels: the
 * targets inside the jumping routine continue inside its host function, the
 * others go through the code map.  Every guest gives the results of the
 * reference CPU, translated with and without that, plainly, with a poll
 * requested before the run and with the service polled at every backward
 * branch. */
#include "machine.h"
#include "test_support.h"

#include <cstring>
#include <gtest/gtest.h>

#define REFERENCE_GUEST(exe, name) extern const guest_program name##_program, name##_map_program;
#include "reference_guests.inc"
#undef REFERENCE_GUEST


#include "jhost_expected.h"
#include "jtables_expected.h"
#include "jthro2_expected.h"
#include "jthro3_expected.h"
#include "jthros_expected.h"
#if __has_include("jthrcl_expected.h")
#include "jthrcl_expected.h"
#endif

struct jump_guest {
    const char *exe;
    const guest_program *inner, *map;
    const u32 *expected;
    size_t words;
};

#define REFERENCE_GUEST(exe, name) \
    {exe, &name##_program, &name##_map_program, name##_expected, sizeof name##_expected / sizeof name##_expected[0]},
static const jump_guest guests[] = {
#include "reference_guests.inc"
};
#undef REFERENCE_GUEST

/* What the words of the hand-written guest hold, eleven a round. */
static const char *const tables_words[] = {
    "labels of the routine, a shared jump, and a load changed before its jump",
    "entry below the routine",
    "entry behind the next routine",
    "entry in the middle of an instruction",
    "entry that is also a function called directly",
    "table rewritten with another label of the routine",
    "table rewritten with a function outside the routine",
    "table written back",
    "the label called directly",
    "the routine between",
    "the rewritten function called directly",
};

/* What the words of the guest whose cases a host function could get wrong hold. */
static const char *const jhost_words[] = {
    "carry read by a case, x = 5, case 0", "carry read by a case, x = 5, case 1",
    "carry read at the entry of a routine outside, x = 5",
    "carry read by a case, x = 50, case 0", "carry read by a case, x = 50, case 1",
    "carry read at the entry of a routine outside, x = 50",
    "ebx written before the jump, read by a callee in a case", "ebx written before the jump, read in a case",
    "ebx written before the jump, read by a routine outside",
    "case running a CALL on to its return address", "case at a CALL's return address",
    "LOOP body entered at its first step", "LOOP body entered at its second step",
    "LOOP body entered at its third step",
    "index 0 with a bound check", "index 1 with a bound check", "index 2 with a bound check",
    "index 3 past the bound, into the next table", "index 4 past the bound, into the next table",
    "table on the stack, case 0", "table on the stack, case 1",
    "state machine jumping back through its table",
    "case popping a word pushed before the jump, case 0", "case popping a word pushed before the jump, case 1",
};
static_assert(sizeof jhost_words / sizeof jhost_words[0] == 24, "one text a word");

/* Words 24 to 36: flag_switch with indexes 6 to 18, past its table into the next ones. */
static const char *const jhost_past_table = "index past the table, into another routine's code";
static const char *const jhost_last_words[] = {
    "case that the routine also calls",
    "case right after the JMP",
    "the routine's own entry as a case",
    "hashed jump through the register, case 0", "hashed jump through the register, case 1",
    "hashed jump through the register, case 2", "hashed jump through the register, case 3",
    "hashed jump through the table, case 0", "hashed jump through the table, case 1",
    "hashed jump through the table, case 2", "hashed jump through the table, case 3",
    "register: a routine in a case's hash slot", "register: a routine in an empty slot",
    "register: a routine at an empty slot's stand-in", "table: a routine in a case's hash slot",
    "table: a routine in an empty slot", "table: a routine at an empty slot's stand-in",
    "a case of the table changed by the program, through the table",
    "a case of the table changed by the program, through the register",
    "handlers dispatching on their own through one table",
    "that table, an index one past its end",
    "that table, an entry rewritten with another handler",
    "that table, an entry rewritten with a routine outside",
    "that table written back",
};
static_assert(sizeof jhost_last_words / sizeof jhost_last_words[0] == 61 - 37, "one text a word");

/* The text of word i of a hand-written guest, empty for a compiled one. */
static const char *word_text(const char *exe, size_t i)
{
    if (!strcmp(exe, "JTABLES.EXE"))
        return tables_words[i % 11];
    if (!strcmp(exe, "JHOST.EXE"))
        return i < 24 ? jhost_words[i] : i < 37 ? jhost_past_table : jhost_last_words[i - 37];
    return "";
}

static void run_and_compare(const jump_guest &g, const guest_program *prog, test_poll_mode poll)
{
    u32 table = test_run_le_guest_polled(g.exe, prog, poll);
    ASSERT_NE(table, 0u);
    for (size_t i = 0; i < g.words; i++)
        EXPECT_EQ(guest_read32(table + 4 * (u32)i), g.expected[i]) << g.exe << " word " << i << ": " << word_text(g.exe, i);
}

static void run_guests(bool inner, test_poll_mode poll)
{
    test_log_begin();
    for (const jump_guest &g : guests) {
        SCOPED_TRACE(g.exe);
        run_and_compare(g, inner ? g.inner : g.map, poll);
    }
}

TEST(InnerJumps, JumpsThroughTablesGiveTheReferenceResults)
{
    run_guests(true, TEST_POLL_NONE);
}

TEST(InnerJumps, APollRequestedBeforeTheRunKeepsTheResults)
{
    run_guests(true, TEST_POLL_ONCE);
}

TEST(InnerJumps, PollsAtEveryBackwardBranchKeepTheResults)
{
    run_guests(true, TEST_POLL_ALWAYS);
}

TEST(InnerJumps, EveryJumpThroughTheMapAgrees)
{
    run_guests(false, TEST_POLL_NONE);
    run_guests(false, TEST_POLL_ONCE);
    run_guests(false, TEST_POLL_ALWAYS);
}

