/* Words of a frame kept in host variables: every guest gives the results of
 * the reference CPU, translated with and without frame slots, plainly, with a
 * poll requested before the run and with the service polled at every
 * backward branch. */
#include "machine.h"
#include "test_support.h"

#include <cstring>
#include <gtest/gtest.h>

#define REFERENCE_GUEST(exe, name) extern const guest_program name##_program, name##_mem_program;
#include "reference_guests.inc"
#undef REFERENCE_GUEST

#include "fsloc2_expected.h"
#include "fslocs_expected.h"
#include "fslots_expected.h"
#if __has_include("fslocl_expected.h")
#include "fslocl_expected.h"
#endif

struct frame_guest {
    const char *exe;
    const guest_program *slots, *mem;
    const u32 *expected;
    size_t words;
};

#define REFERENCE_GUEST(exe, name) \
    {exe, &name##_program, &name##_mem_program, name##_expected, sizeof name##_expected / sizeof name##_expected[0]},
static const frame_guest guests[] = {
#include "reference_guests.inc"
};
#undef REFERENCE_GUEST

/* What the words of the hand-written guest hold. */
static const char *const fslots_words[] = {
    "esp frame, a poll each round",
    "ebp frame",
    "byte write at a word's own height",
    "16-bit write into the upper half of a word",
    "16-bit write at a word's own height",
    "address of a word formed and written through",
    "word left below the top, read before written by the next routine",
    "second word left below the top",
    "word written below esp, then allocated",
    "routine running on into another entry's code",
    "that entry called itself, reading what the last left",
    "tail jump into that entry",
    "word pushed, written in place and popped",
    "callee handed an address of its own frame by its caller",
    "computed jump inside, case 1",
    "computed jump inside, case 2",
    "one word through esp and through ebp",
    "xchg, imul, push of a word",
    "cmov from a word, not of it",
    "ebp pointing at a table",
    "a CALL of an ebp frame inside",
    "esp aligned",
    "word an ebp frame left below its caller's top",
    "word shifted in place",
    "words read through an index",
    "divide by a word",
    "callee reading its argument word",
    "callee writing its argument word",
    "callee handing back an address of its caller's frame",
    "callee changing ebp under an ebp frame",
};
static_assert(sizeof fslots_words / sizeof fslots_words[0] == 30, "one text a word");

static void run_and_compare(const frame_guest &g, const guest_program *prog, test_poll_mode poll)
{
    u32 table = test_run_le_guest_polled(g.exe, prog, poll);
    ASSERT_NE(table, 0u);
    bool hand_written = !strcmp(g.exe, "FSLOTS.EXE");
    for (size_t i = 0; i < g.words; i++)
        EXPECT_EQ(guest_read32(table + 4 * (u32)i), g.expected[i])
            << g.exe << " word " << i << (hand_written ? ": " : "") << (hand_written ? fslots_words[i] : "");
}

static void run_guests(bool slots, test_poll_mode poll)
{
    test_log_begin();
    for (const frame_guest &g : guests) {
        SCOPED_TRACE(g.exe);
        run_and_compare(g, slots ? g.slots : g.mem, poll);
    }
}

TEST(FrameSlots, FramesInHostVariablesGiveTheReferenceResults)
{
    run_guests(true, TEST_POLL_NONE);
}

TEST(FrameSlots, APollRequestedBeforeTheRunKeepsTheResults)
{
    run_guests(true, TEST_POLL_ONCE);
}

TEST(FrameSlots, PollsAtEveryBackwardBranchKeepTheResults)
{
    run_guests(true, TEST_POLL_ALWAYS);
}

TEST(FrameSlots, FramesInGuestMemoryAgree)
{
    run_guests(false, TEST_POLL_NONE);
    run_guests(false, TEST_POLL_ONCE);
    run_guests(false, TEST_POLL_ALWAYS);
}
