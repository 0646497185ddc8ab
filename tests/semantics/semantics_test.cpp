/* Instruction semantics of translated code against the reference CPU: every
 * word of each guest as the reference CPU left it, translated as it is and
 * with every speed rule off (the byte register guest: with its byte reads
 * masking their registers), plainly, with a poll requested before the run and
 * with the service polled at every backward branch. */
#include "machine.h"
#include "test_support.h"

#include <gtest/gtest.h>

// reference_guests.inc calls REFERENCE_GUEST(exe, name) once per guest; this definition ignores
// exe and turns each call into extern declarations of two translations, name_program and
// name_plain_program (for example semhost_program and semhost_plain_program, used by the tests
// below). The macro is undefined right after, so another includer can define it its own way.
#define REFERENCE_GUEST(exe, name) extern const guest_program name##_program, name##_plain_program;
#include "reference_guests.inc"
#undef REFERENCE_GUEST

#include "semhost_expected.h"
#include "sembyte_expected.h"

/* What each word of the guest holds. */
static const char *const semhost_words[] = {
    "RCR of a byte by CL = 32 keeps the SUB's flags", "that byte",
    "RCL of a byte by 9 keeps the CMP's carry", "that byte",
    "RCR of a word by 17 keeps the carry", "that word",
    "RCL of a dword by 33: CF and OF", "that dword",
    "RCL of a byte by 10", "its carry",
    "ROR of a byte by 8: the carry", "that byte",
    "ROL of a word by 16: the carry", "that word",
    "SHL of a word by 16: ZF, SF, PF", "that word",
    "SAR of a byte by 20: ZF, SF, PF", "that byte",
    "SHR and SHL of dwords by 31: the carries", "their sum",
    "shifts by an immediate 32 keep the ADD's flags",
    "SHR by CL = 0 keeps the INC's flags and the SUB's carry",
    "SHLD of words by 16: flags", "that word",
    "SHRD of words by 32 keeps the NEG's flags", "that word",
    "SHRD of a dword by 1: flags", "that dword",
    "SHLD of a memory word by 15: flags", "that word",
    "BT at offset -1 and BTS at 200: the carries", "the dword BTS changed",
    "BTR at word offset -17, BTC at 33, upper half of ECX ignored: the carries", "the words they changed",
    "BTC of a word by immediate 17, BT of a register by 33", "that word",
    "LOCK BTS through a wrapping address: the carry", "the dword it changed",
    "BSF of a zero word: ZF", "its destination kept", "BSR of a word",
    "BSWAP twice",
    "XADD ECX, ECX: flags", "its result", "XADD AH, AH",
    "CMPXCHG ECX, ECX with EAX different: flags", "EAX",
    "CMPXCHG AH, AL equal: ZF and CF", "EAX after LOCK CMPXCHG of a different byte",
    "IMUL of words by -2, three operands: the carries", "the two products",
    "IMUL of a memory dword by 10000h: CF and OF", "the product",
    "MUL of bytes: CF and OF", "AX", "MUL AH",
    "IMUL of words, one operand: CF and OF", "EAX", "EDX",
    "IDIV of bytes 128 / -1",
    "IDIV of bytes -255 / 2 from memory",
    "IDIV of words 8000h / -1: EAX", "EDX",
    "DIV of words FFFEFFFFh / FFFFh: EAX", "EDX",
    "IDIV of dwords 80000000h / -1: EAX", "EDX",
    "IDIV of dwords -80000000h / 1",
    "IDIV of dwords -7 / -2 from memory: quotient plus remainder",
    "DIV of AX by AL",
    "MOVSX of a byte into a word", "MOVSX of a word", "MOVZX of an unaligned word",
    "POPFD of DF, OF, CF, AC and ID, then LODSW and LODSB: flags", "the values loaded",
    "how far ESI went down",
    "REP STOSW with DF from POPFD: the dword below", "the dword at the start", "how far EDI went down",
    "REP MOVSD backwards, overlapping: the dwords", "how far EDI went down",
    "REP MOVSB forward 3 bytes up: the pattern", "its second dword",
    "REP MOVSW and REPE CMPSD with ECX = 0 keep the ADD's flags", "and the registers",
    "REPE CMPSB stopping on the first element: flags", "ECX", "ESI",
    "REPE CMPSW equal to the end: flags", "ECX", "EDI",
    "REPNE SCASW finding the last element: flags", "ECX", "EDI",
    "REPNE SCASB not finding AL: flags", "ECX and EDI",
    "REP LODSB", "REP STOSD with ECX = 1",
    "MOVSD with an FS override", "LODSD with a GS override",
    "CMPSB with an SS override: flags", "EDI",
    "XLAT of AL = FFh", "XLAT with an FS override",
    "LEA of [esp] and [esp + ecx * 8 + disp32]", "LEA of [ecx * 8 + disp32] wrapping", "LEA of [ecx * 1]",
    "LEA of [ebp] and [ebp + ebp * 4 - 80000000h]", "LEA into a word", "a chain of LEAs",
    "loads through addresses that wrap past 4 GiB", "a store through an address that wraps",
    "ENTER 8, 3: display word 1", "display word 2", "the frame's own pointer", "the frame's size",
    "where the old EBP went",
    "ENTER 4, 33",
    "PUSH ESP", "PUSH [ESP + 4]", "POP [ESP + 4]: the word below", "the word it wrote",
    "POP ESP",
    "PUSH of two words, POP of a dword", "how far ESP went",
    "PUSH DS: the upper half",
    "LOOP with ECX = 0: ECX", "LOOP, LOOPE, LOOPNE, JECXZ, JCXZ and hinted branches",
    "SAHF and LAHF keep OF: flags", "EAX",
    "a load through [bx + si + disp] with a 16-bit address size", "LEA of it",
    "REPNE MOVSB with ZF 1 copies them all", "REPNE STOSB backwards with ZF 1 fills them all",
    "REPNE LODSB with ZF 1 loads them all",
    "PUSH DS with a 16-bit operand size: how far ESP went", "POP of a word after it",
    "ZF of BSF and CF of BT, read past INC",
    "SAHF's flags under a ROL by 1, read by LAHF",
    "ADC of three dwords in a DEC loop: the carry out", "the first dword", "the second", "the third",
    "SHR and RCR of three dwords: the first", "the second", "the carry out",
    "NEG, SBB of itself, CMC, ADC",
    "a carry kept by LOOP",
    "IDIV of AX by AH", "IDIV of AX by AL", "XCHG of AH with a byte",
    "CMPXCHG of a byte with BH: ZF", "the byte",
    "rewritten: a sign-extended immediate", "a displacement", "the high byte of a 16-bit immediate",
    "IMUL's immediate", "PUSH's immediate", "BT's bit number", "a rotate count that becomes a whole turn",
    "a MOV's dword immediate",
    "IF as the program started",
    "end mark",
};

// The word count comes from the expected table in semhost_expected.h, not from the texts, so a
// rebuilt reference table decides how many words are compared.
static const size_t semhost_count = sizeof semhost_expected / sizeof semhost_expected[0];
// run_and_compare prints words[i] for every i below count, so a text added or dropped without the
// table changing would read past the array; this assertion stops the build instead.
static_assert(sizeof semhost_words / sizeof semhost_words[0] == semhost_count, "one text a word");

/* What each word of the byte register guest holds. */
static const char *const sembyte_words[] = {
    "a byte load, then the whole register written: the byte", "the register",
    "a byte written, then the 16-bit half",
    "a byte written, then the high byte: the low byte", "the register",
    "a shift by CL = 0 of a byte whose register was written whole",
    "a shift by CL = 0 of a byte just written",
    "a shift by CL = 3",
    "XCHG of two byte registers: the first", "the second",
    "XCHG of a byte register with itself",
    "XCHG of the whole registers after byte writes: the first byte", "the second",
    "XADD of byte registers: the sum", "the old byte",
    "CMOV of the whole register, taken, after a byte write", "CMOV not taken",
    "SETC, then an ADD to the whole register",
    "IMUL of bytes: AL", "EAX",
    "MUL by a memory byte",
    "DIV of AX by a byte register: AL", "AH",
    "CDQ after a byte write to DL",
    "CBW after a byte write to AL: AL", "EAX",
    "XLAT after a byte write to AL",
    "LODSB after a byte write to AL",
    "POP of the whole register after a byte write",
    "a call that writes the whole register",
    "MOVZX after a byte write",
    "LEA after a byte write",
    "BSWAP after a byte write",
    "a chain of byte arithmetic, each step reading the last",
    "LAHF after a byte write to AL",
    "a byte copied between registers: the copy", "EAX with it in both bytes",
    "a 16-bit ADD after a byte write", "a 32-bit INC after a byte write",
    "bytes swapped through the stack, the loop entered at its middle: the first buffer", "the second",
    "a byte summed in a loop, read after it",
    "a byte written on one path of a branch and whole on the other",
    "end mark",
};

// As for the first guest: the count comes from sembyte_expected.h.
static const size_t sembyte_count = sizeof sembyte_expected / sizeof sembyte_expected[0];
static_assert(sizeof sembyte_words / sizeof sembyte_words[0] == sembyte_count, "one text a word");

// Ties one reference guest to what the comparison needs: the executable that
// test_run_le_guest_polled loads, its expected words, one text per word and the number of both.
// expected and words must each hold count entries.
struct semantics_guest {
    const char *exe;
    const u32 *expected;
    const char *const *words;
    size_t count;
};

static const semantics_guest semhost = {"SEMHOST.EXE", semhost_expected, semhost_words, semhost_count};
static const semantics_guest sembyte = {"SEMBYTE.EXE", sembyte_expected, sembyte_words, sembyte_count};

// Runs one translation of a guest in one poll mode and compares its result table word by word with
// the reference. The returned table is a guest address; word i sits at table + 4 * i, so word 3 is
// read at table + 12.
static void run_and_compare(const semantics_guest &g, const guest_program *prog, test_poll_mode poll)
{
    // The log capture starts again for each run, so what one run logs is not mixed with the run
    // before it.
    test_log_begin();
    u32 table = test_run_le_guest_polled(g.exe, prog, poll);
    // Zero means the run gave no table. The ASSERT returns from this helper only, so
    // run_in_every_poll_mode still goes on to its later poll modes, each failing or passing on its
    // own.
    ASSERT_NE(table, 0u);
    // EXPECT_EQ rather than ASSERT_EQ, so one run reports every word that differs, each with its
    // index and text, not just the first.
    for (size_t i = 0; i < g.count; i++)
        EXPECT_EQ(guest_read32(table + 4 * (u32)i), g.expected[i]) << g.exe << " word " << i << ": " << g.words[i];
}

// The same translation is run and compared three times, in the order NONE, ONCE and ALWAYS. The
// results must match the reference in each mode, so polling must not change what the code
// computes.
static void run_in_every_poll_mode(const semantics_guest &g, const guest_program *prog)
{
    run_and_compare(g, prog, TEST_POLL_NONE);
    run_and_compare(g, prog, TEST_POLL_ONCE);
    run_and_compare(g, prog, TEST_POLL_ALWAYS);
}

// Checks the reference tables themselves, with no translation run: the final word of each, which
// the texts call the end mark, must hold a fixed value. A table cut short or filled from a run
// that stopped early fails here first.
TEST(Semantics, TheReferenceRunsEndWithTheirMarks)
{
    EXPECT_EQ(semhost_expected[semhost_count - 1], 0x5E11Du);
    EXPECT_EQ(sembyte_expected[sembyte_count - 1], 0xB17E5u);
}

// The translation with its speed rules in force, in all three poll modes.
TEST(Semantics, TranslatedCodeGivesTheReferenceResults)
{
    run_in_every_poll_mode(semhost, &semhost_program);
}

// The same guest and the same expected words as the test above, so any word where the two
// translations disagree shows up as a failure in just one of the two tests.
TEST(Semantics, WithEverySpeedRuleOffTheResultsAreTheSame)
{
    run_in_every_poll_mode(semhost, &semhost_plain_program);
}

TEST(Semantics, ByteRegistersGiveTheReferenceResults)
{
    // The byte register guest in both translations; both are compared with the same sembyte table,
    // so a byte read that picks up stale upper bits of its register shows as a word differing from
    // the reference.
    run_in_every_poll_mode(sembyte, &sembyte_program);
    run_in_every_poll_mode(sembyte, &sembyte_plain_program);
}
