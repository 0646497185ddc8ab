/* Hostile segment shapes in translated code against the reference CPU: every
 * word of the guest as the reference CPU left it, translated as it is and
 * with every speed rule off, plainly, with a poll requested before the run
 * and with the service polled at every backward branch. */
#include "machine.h"
#include "test_support.h"

#include <gtest/gtest.h>

#define REFERENCE_GUEST(exe, name) extern const guest_program name##_program, name##_plain_program;
#include "reference_guests.inc"
#undef REFERENCE_GUEST

#include "seghost_expected.h"

/* What each word of the guest holds. */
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
    "end mark",
};

static const size_t seghost_count = sizeof seghost_expected / sizeof seghost_expected[0];
static_assert(sizeof seghost_words / sizeof seghost_words[0] == seghost_count, "one text a word");

static void run_and_compare(const guest_program *prog, test_poll_mode poll)
{
    test_log_begin();
    u32 table = test_run_le_guest_polled("SEGHOST.EXE", prog, poll);
    ASSERT_NE(table, 0u);
    for (size_t i = 0; i < seghost_count; i++)
        EXPECT_EQ(guest_read32(table + 4 * (u32)i), seghost_expected[i]) << "word " << i << ": " << seghost_words[i];
}

TEST(SegmentsHostile, TheReferenceRunEndsWithItsMark)
{
    EXPECT_EQ(seghost_expected[seghost_count - 1], 0x5E6E1Du);
}

TEST(SegmentsHostile, TranslatedCodeGivesTheReferenceResults)
{
    run_and_compare(&seghost_program, TEST_POLL_NONE);
    run_and_compare(&seghost_program, TEST_POLL_ONCE);
    run_and_compare(&seghost_program, TEST_POLL_ALWAYS);
}

TEST(SegmentsHostile, WithEverySpeedRuleOffTheResultsAreTheSame)
{
    run_and_compare(&seghost_plain_program, TEST_POLL_NONE);
    run_and_compare(&seghost_plain_program, TEST_POLL_ONCE);
    run_and_compare(&seghost_plain_program, TEST_POLL_ALWAYS);
}
