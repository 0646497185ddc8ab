/* Hostile segment shapes and guest interrupt handlers in translated code
 * against the reference CPU: every word of each guest as the reference CPU
 * left it (but for the words the runtime sets otherwise on purpose, listed
 * below), translated as it is and with every speed rule off, plainly, with a
 * poll requested before the run and with the service polled at every
 * backward branch. */
#include "machine.h"
#include "test_support.h"

#include <gtest/gtest.h>

#define REFERENCE_GUEST(exe, name) extern const guest_program name##_program, name##_plain_program;
#include "reference_guests.inc"
#undef REFERENCE_GUEST

#include "segint_expected.h"
#include "segslot_expected.h"
#include "seghost_expected.h"

/* What each word of the segment guest holds. */
static const char *const seghost_words[] = {
    "FS: EBX + ESI * 4 + 8", "GS of a wrapping base: a flat displacement", "ES: an index without a base",
    "FS: an EBP base", "FS: a displacement that wraps the offset",
    "GS: an ESP base reaching the stack", "GS: ESP + ECX * 2",
    "a store through ES read flat",
    "XLAT through ES", "XLAT through the wrapping GS",
    "MOVSD from FS to ES", "its ESI", "its EDI",
    "LODSD through GS", "CMPSD through GS and ES: ZF",
    "ADD to FS: EBP + ECX * 4",
    "LES: the offset", "the word at ES:EDI",
    "LFS from a pointer at ESP: the offset", "the word at FS:ESI",
    "LGS into the register that addresses the pointer",
    "LSS: how far ESP went",
    "POP SS of a dword, MOV AX, SS",
    "O16 PUSH FS: how far ESP went", "O16 POP GS: a read through GS",
    "PUSH FS: a zero upper half", "O16 PUSH FS between dwords", "the dword below",
    "MOV AX, GS keeps the upper half", "MOV EAX, GS",
    "MOV to memory of FS: two bytes", "O16 MOV to memory of GS: two bytes",
    "POP to GS memory", "PUSH of FS memory",
    "a DS read before DS is loaded", "after DS of base mid + 1000h", "after DS of a wrapping base",
    "ESI + EBP under a DS of another base: DS", "EBP + ESI: SS", "EBP * 2 without a base: DS",
    "DS: ESP", "ESP", "SS: ESP", "DS: EBP", "EBP",
    "REP MOVSD from DS after LDS: the first dword", "the second", "ESI after it",
    "XLAT through DS", "PUSH and POP of DS memory",
    "an indirect CALL through a DS pointer", "a far CALL through a DS pointer",
    "DS loaded between two reads: the first", "the second",
    "far CALL and RETF: how far ESP went", "the EIP pushed", "the CS pushed",
    "RETF 8: how far ESP went", "its result",
    "a far CALL through a pointer at ESP: how far ESP went",
    "a far CALL through ES: the CS word the callee read", "the far CALL inside it",
    "a far callee that changes its caller's frame: the sum", "the word it raised",
    "16-bit addressing through FS, wrapping at 64 KiB", "BP + DI wrapping, SS",
    "a store through GS of a wrapping base with 16-bit addressing", "a store through ES at BX = FFFFh plus 20h",
    "LEA with 16-bit addressing",
    "a callee's store through ES into its caller's frame", "its add through FS to the other word",
    "end mark",
};

/* What each word of the interrupt guest holds. */
static const char *const segint_words[] = {
    "INT in a MOVSB loop: the bytes copied and changed", "the fifth", "how often the handler ran", "ECX",
    "how far EDI went",
    "a handler that changes the flags, IRETD: the caller's flags", "again after STC",
    "a handler that leaves by RETF 4: the caller's flags", "how far ESP went",
    "a handler rewrites the jump table: the target its caller reaches", "the other entry",
    "a handler that loads DS",
    "nested INTs: how often the inner handler ran", "in which order",
    "a handler that installs another for its own vector: the order of three INTs", "how often the second ran",
    "chaining by PUSHFD and a far CALL: the order", "how far ESP went",
    "CF set in the pushed EFLAGS, IRETD", "EBX changed by a handler", "RETF 2: how far ESP went",
    "ESP across the far CALL in the chaining handler",
    "IRETD through a frame built by hand: how far ESP went", "CF set in that frame's EFLAGS",
    "end mark",
};

/* What each word of the frame guest holds. */
static const char *const segslot_words[] = {
    "a store through ES into the storing function's frame", "the word below it",
    "an add through FS to a word of the adding function's frame", "end mark",
};

/* The words where the runtime departs from the processor on purpose: after a
 * guest handler it restores every register and flag of the interrupted code
 * (and ESP), so a flag set in the frame's EFLAGS image, a register the
 * handler changes and the two bytes a RETF 2 leaves do not reach the caller;
 * and IRETD takes no flags from the image it pops. */
struct model_word {
    size_t word;
    u32 value;
};
static const model_word segint_model[] = {
    {18, 0u},      /* CF as before the INT */
    {19, 0x1111u}, /* EBX as before the INT */
    {20, 0u},      /* ESP as before the INT */
    {23, 0u},      /* CF as before the IRETD */
};

struct hostile_guest {
    const char *exe;
    const guest_program *optimised, *plain;
    const u32 *expected;
    const char *const *words;
    size_t count, words_count;
    const model_word *model;
    size_t model_count;
};

static const hostile_guest guests[] = {
    {"SEGHOST.EXE", &seghost_program, &seghost_plain_program, seghost_expected, seghost_words,
     sizeof seghost_expected / sizeof seghost_expected[0], sizeof seghost_words / sizeof seghost_words[0], 0, 0},
    {"SEGINT.EXE", &segint_program, &segint_plain_program, segint_expected, segint_words,
     sizeof segint_expected / sizeof segint_expected[0], sizeof segint_words / sizeof segint_words[0], segint_model,
     sizeof segint_model / sizeof segint_model[0]},
    {"SEGSLOT.EXE", &segslot_program, &segslot_plain_program, segslot_expected, segslot_words,
     sizeof segslot_expected / sizeof segslot_expected[0], sizeof segslot_words / sizeof segslot_words[0], 0, 0},
};

static u32 expected_word(const hostile_guest &g, size_t i)
{
    for (size_t k = 0; k < g.model_count; k++)
        if (g.model[k].word == i)
            return g.model[k].value;
    return g.expected[i];
}

static void run_and_compare(const hostile_guest &g, const guest_program *prog, test_poll_mode poll)
{
    test_log_begin();
    u32 table = test_run_le_guest_polled(g.exe, prog, poll);
    ASSERT_NE(table, 0u) << g.exe;
    for (size_t i = 0; i < g.count; i++)
        EXPECT_EQ(guest_read32(table + 4 * (u32)i), expected_word(g, i)) << g.exe << " word " << i << ": " << g.words[i];
}

TEST(SegmentsHostile, EachWordHasItsTextAndTheReferenceRunsEndWithTheirMarks)
{
    for (const hostile_guest &g : guests)
        EXPECT_EQ(g.words_count, g.count) << g.exe;
    EXPECT_EQ(seghost_expected[guests[0].count - 1], 0x5E6E1Du);
    EXPECT_EQ(segint_expected[guests[1].count - 1], 0x1A7Eu);
    EXPECT_EQ(segslot_expected[guests[2].count - 1], 0x5107u);
}

TEST(SegmentsHostile, TheModelWordsAreWhereTheProcessorGoesOtherwise)
{
    /* the reference CPU keeps what the handlers changed */
    EXPECT_EQ(segint_expected[18], 1u);
    EXPECT_EQ(segint_expected[19], 0x2222u);
    EXPECT_EQ(segint_expected[20], 2u);
    EXPECT_EQ(segint_expected[23], 1u);
}

TEST(SegmentsHostile, TranslatedCodeGivesTheReferenceResults)
{
    for (const hostile_guest &g : guests) {
        run_and_compare(g, g.optimised, TEST_POLL_NONE);
        run_and_compare(g, g.optimised, TEST_POLL_ONCE);
        run_and_compare(g, g.optimised, TEST_POLL_ALWAYS);
    }
}

TEST(SegmentsHostile, WithEverySpeedRuleOffTheResultsAreTheSame)
{
    for (const hostile_guest &g : guests) {
        run_and_compare(g, g.plain, TEST_POLL_NONE);
        run_and_compare(g, g.plain, TEST_POLL_ONCE);
        run_and_compare(g, g.plain, TEST_POLL_ALWAYS);
    }
}
