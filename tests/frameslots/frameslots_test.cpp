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
#include "fshc0_expected.h"
#include "fshc2_expected.h"
#include "fshc3_expected.h"
#include "fshcs_expected.h"
#include "fshost_expected.h"
#include "fskc0_expected.h"
#include "fskc2_expected.h"
#include "fskc3_expected.h"
#include "fskcs_expected.h"
#include "fslots_expected.h"
#if __has_include("fslocl_expected.h")
#include "fslocl_expected.h"
#include "fshcl_expected.h"
#include "fskcl_expected.h"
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

/* What the words of the guest that tries to reach kept words unseen hold. */
static const char *const fshost_words[] = {
    "address published above the top, released, used by the next callee",
    "address below the top handed back, used by the next callee",
    "address formed from esp, released, handed in eax",
    "esp pushed and popped, released, handed in eax",
    "callee setting ebp to a word of its caller's frame",
    "callee storing an address of its caller's word in its caller's frame",
    "address of the frame kept in a global two calls down",
    "callee reading and writing words past its argument",
    "word pushed, its copy written through esp",
    "enter 8, 0",
    "ebp set from esp twice",
    "esp and ebp exchanged",
    "write across two words, read back",
    "read across two words",
    "setc into a byte of a word, movzx of its upper half",
    "callee writing below its return address, the word allocated again",
    "callee releasing 0 or 4 bytes by path",
    "recursion keeping words at every level",
    "callee handing a word's address to its caller through a global",
    "callee handing its caller's ebp back in eax",
    "callee publishing its caller's ebp in a global",
    "callee saving ebp and reading the saved word back into eax",
    "address published, the top's height lost over an imprecise callee, released, used by the next",
    "address kept in a word, released, read through by the callee handed that word",
    "address kept in a word, released, written through by the callee handed that word",
    "routine keeping words entered through the map, calling itself",
    "address published above the top, released, used by the routine jumped to",
    "the routine jumped to, called",
};
static_assert(sizeof fshost_words / sizeof fshost_words[0] == 28, "one text a word");

/* The text of word i of a hand-written guest, empty for a compiled one. */
static const char *word_text(const char *exe, size_t i)
{
    if (!strcmp(exe, "FSLOTS.EXE"))
        return fslots_words[i];
    if (!strcmp(exe, "FSHOST.EXE"))
        return fshost_words[i];
    return "";
}

static void run_and_compare(const frame_guest &g, const guest_program *prog, test_poll_mode poll)
{
    u32 table = test_run_le_guest_polled(g.exe, prog, poll);
    ASSERT_NE(table, 0u);
    for (size_t i = 0; i < g.words; i++)
        EXPECT_EQ(guest_read32(table + 4 * (u32)i), g.expected[i]) << g.exe << " word " << i << ": " << word_text(g.exe, i);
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
