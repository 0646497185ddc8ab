/* Hostile x87 guests: the hand-written one (hostile.asm) and one C program
 * compiled several ways (compiled.c), each translated with and without call
 * summaries, run plainly and with the periodic service polled at every
 * backward branch, and compared word for word with the same executable run on
 * the reference CPU at build time.
 *
 * The hand-written guest reaches places where the reference CPU is not a real
 * x87 unit, and places where the model departs from one on purpose; there
 * the expected word is the real unit's, or the model's, as listed below. */
#include "machine.h"
#include "test_support.h"
#include "x87.h"

#include <cstring>
#include <gtest/gtest.h>

#define REFERENCE_GUEST(exe, name) extern const guest_program name##_program, name##_plain_program;
#include "reference_guests.inc"
#undef REFERENCE_GUEST

#include "x87co0_expected.h"
#include "x87co2_expected.h"
#include "x87cp2_expected.h"
#include "x87cps_expected.h"
#include "x87cst_expected.h"
#include "x87host_expected.h"
#if __has_include("x87ccl_expected.h")
#include "x87ccl_expected.h"
#endif

struct x87_guest {
    const char *exe;
    const guest_program *summarised, *plain;
    const u32 *expected;
    size_t words;
};

#define REFERENCE_GUEST(exe, name) \
    {exe, &name##_program, &name##_plain_program, name##_expected, sizeof name##_expected / sizeof name##_expected[0]},
static const x87_guest guests[] = {
#include "reference_guests.inc"
};
#undef REFERENCE_GUEST

/* ---- the hand-written guest's words that are not the reference CPU's ---------- */

/* Its parts, in the order of hostile.asm; word 1000 + part holds where a
 * part's words begin, word 1023 their count. */
enum {
    P_PRECISION, P_ROUNDING, P_OUT_OF_RANGE, P_NARROWING, P_DENORMALS, P_ODD_ENCODINGS, P_STACK_WRAP,
    P_COMPARES, P_REMAINDER, P_MIXED_FLAGS, P_SAVE_IMAGE, P_UNMASKED, P_FUNCTIONS, P_INTEGERS_BCD, P_ACROSS_CALLS,
    P_ALIASES, P_SAVED_WORDS,
};
static const u32 PART_STARTS = 1000, WORD_COUNT = 1023;

/* A word of a part: set to a value, or the reference's word with bits cleared. */
struct word_fix {
    int part, offset;
    bool clear;
    u32 value;
};

/* Where the reference CPU is not a real x87 unit (the host's own unit gives
 * the values below; the model runs these instructions on it):
 * - it takes the pseudo-denormal 0000h:8000000000000000h for zero (a real
 *   unit reads it as 2^-16382: twice it is 2^-16381);
 * - it stores a signalling NaN into a double without quieting it;
 * - FUCOMI and FUCOMIP keep OF, SF and AF (a real unit clears them);
 * - its FPREM is exact only below 2^53: 2^100 rem 3 is 1, the quotient's low
 *   bits 101b (C0 = 1, C3 = 0, C1 = 1);
 * - its FXTRACT of a denormal leaves the significand unnormalized, of an
 *   infinity gives finite values; its FYL2X of 0 and of -1 gives back the
 *   operand (0, -1) in place of -infinity and the indefinite;
 * - it takes 2^63 as within the range of FSIN, FCOS, FPTAN and FSINCOS (a
 *   real unit's is below 2^63: C2 set, ST(0) as it was);
 * - its square root of -1 sets C2 (a real unit leaves it);
 * - its FBSTP of 10^18 writes 0, not the packed BCD indefinite. */
static const word_fix reference_faults[] = {
    {P_ODD_ENCODINGS, 3 * 8 + 4, false, 0x80000000u}, {P_ODD_ENCODINGS, 3 * 8 + 5, false, 0x0002u},
    {P_ODD_ENCODINGS, 5 * 8 + 7, false, 0x7ffc0000u},
#define FUCOMI_FLAGS(pair) {P_COMPARES, (pair) * 9 + 5, true, 0x890u}, {P_COMPARES, (pair) * 9 + 6, true, 0x890u},
    FUCOMI_FLAGS(0) FUCOMI_FLAGS(1) FUCOMI_FLAGS(2) FUCOMI_FLAGS(3) FUCOMI_FLAGS(4) FUCOMI_FLAGS(5)
    FUCOMI_FLAGS(6) FUCOMI_FLAGS(7) FUCOMI_FLAGS(8)
#undef FUCOMI_FLAGS
    {P_REMAINDER, 1, false, 0x0300u}, {P_REMAINDER, 2, false, 0u}, {P_REMAINDER, 3, false, 0x80000000u},
    {P_REMAINDER, 4, false, 0x3fffu},
    /* FXTRACT of the denormal 1234h * 2^-16445: 1.0010001101b and -16433 */
    {P_FUNCTIONS, 18, false, 0u}, {P_FUNCTIONS, 19, false, 0x91a00000u}, {P_FUNCTIONS, 20, false, 0x3fffu},
    {P_FUNCTIONS, 21, false, 0u}, {P_FUNCTIONS, 22, false, 0x80620000u}, {P_FUNCTIONS, 23, false, 0xc00du},
    /* of -infinity: -infinity and +infinity */
    {P_FUNCTIONS, 30, false, 0u}, {P_FUNCTIONS, 31, false, 0x80000000u}, {P_FUNCTIONS, 32, false, 0xffffu},
    {P_FUNCTIONS, 33, false, 0u}, {P_FUNCTIONS, 34, false, 0x80000000u}, {P_FUNCTIONS, 35, false, 0x7fffu},
    /* FYL2X: log2 0 = -infinity, log2 -1 = the indefinite */
    {P_FUNCTIONS, 48, false, 0u}, {P_FUNCTIONS, 49, false, 0x80000000u}, {P_FUNCTIONS, 50, false, 0xffffu},
    {P_FUNCTIONS, 51, false, 0u}, {P_FUNCTIONS, 52, false, 0xc0000000u}, {P_FUNCTIONS, 53, false, 0xffffu},
    /* 2^63 out of range: C2 after each, nothing pushed (TOP 7), 2^63 kept */
    {P_FUNCTIONS, 54, false, 0x0400u}, {P_FUNCTIONS, 55, false, 0x0400u}, {P_FUNCTIONS, 56, false, 0x0400u},
    {P_FUNCTIONS, 57, false, 0x3c00u}, {P_FUNCTIONS, 58, false, 0u}, {P_FUNCTIONS, 59, false, 0x80000000u},
    {P_FUNCTIONS, 60, false, 0x403eu},
    {P_UNMASKED, 17, true, 0x0400u},
    {P_INTEGERS_BCD, 25, false, 0u}, {P_INTEGERS_BCD, 26, false, 0xc0000000u}, {P_INTEGERS_BCD, 27, false, 0xffffu},
};

/* Where the model departs from a real unit by design:
 * - no exception flag is ever set: the status word in the save image, after
 *   restoring it and after exceptions with all of them unmasked holds none;
 * - the save image holds tag word 0 (all registers valid) and no instruction
 *   or operand pointer, so the image saved again after restoring it is the
 *   same image (all 27 words);
 * - there is no tag word: FXAM of a register never loaded since FNINIT gives
 *   the class of what its slot holds (3.0: normal, C2) where a real unit says
 *   empty (C3 and C0);
 * - the precision field is not applied (filled in by precision_words). */
static const word_fix model_departures[] = {
    {P_SAVE_IMAGE, 2 + 1, false, 0u}, {P_SAVE_IMAGE, 2 + 2, true, 0x00ffu}, {P_SAVE_IMAGE, 2 + 3, false, 0u},
#define IMAGE_ZERO(w) {P_SAVE_IMAGE, 2 + (w), false, 0u},
    IMAGE_ZERO(4) IMAGE_ZERO(5) IMAGE_ZERO(6) IMAGE_ZERO(7) IMAGE_ZERO(8) IMAGE_ZERO(9) IMAGE_ZERO(10)
    IMAGE_ZERO(11) IMAGE_ZERO(12) IMAGE_ZERO(13)
#undef IMAGE_ZERO
    {P_SAVE_IMAGE, 56, true, 0x00ffu}, {P_SAVE_IMAGE, 66, false, 27u},
    {P_UNMASKED, 16, false, 0u},
    {P_STACK_WRAP, 11, false, 0x0400u},
};

static void put_f80(u32 *w, f80 v)
{
    u8 b[10];
    memcpy(b, &v, 10);
    memcpy(&w[0], b, 4);
    memcpy(&w[1], b + 4, 4);
    w[2] = (u32)b[8] | (u32)b[9] << 8;
}

static f80 host_sqrt(f80 x)
{
    f80 r;
    __asm__("fsqrt" : "=t"(r) : "0"(x));
    return r;
}

/* The precision part at 64 bits rounding to nearest, whatever the guest's
 * control word said: sqrt 2 * (1/3), + 0.1, * 3; then 10^10 * 1.1 stored
 * as a float and 10^10 less the product. */
static void precision_words(u32 *w)
{
    volatile double tenth = 0.1, e10 = 1.0e10, one_1 = 1.1;
    f80 third = 1.0L / 3.0L;
    f80 p = host_sqrt(2.0L) * third;
    f80 q = p + (f80)tenth;
    put_f80(w, p);
    put_f80(w + 3, q);
    put_f80(w + 6, q * 3.0L);
    f80 e = (f80)e10 * (f80)one_1;
    float f = (float)e;
    memcpy(&w[9], &f, 4);
    put_f80(w + 10, (f80)e10 - e);
}

static void apply(u32 *want, const word_fix *fixes, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        u32 at = want[PART_STARTS + fixes[i].part] + (u32)fixes[i].offset;
        ASSERT_LT(at, PART_STARTS);
        want[at] = fixes[i].clear ? want[at] & ~fixes[i].value : fixes[i].value;
    }
}

/* What the hand-written guest's table must hold. */
static void hostile_expected(u32 *want, size_t words)
{
    memcpy(want, x87host_expected, words * 4);
    apply(want, reference_faults, sizeof reference_faults / sizeof reference_faults[0]);
    apply(want, model_departures, sizeof model_departures / sizeof model_departures[0]);
    precision_words(want + want[PART_STARTS + P_PRECISION]);
}

static void run_and_compare(const x87_guest &g, const guest_program *prog, test_poll_mode poll)
{
    static u32 want[4096];
    ASSERT_LE(g.words, sizeof want / sizeof want[0]);
    if (g.expected == x87host_expected)
        hostile_expected(want, g.words);
    else
        memcpy(want, g.expected, g.words * 4);
    u32 table = test_run_le_guest_polled(g.exe, prog, poll);
    ASSERT_NE(table, 0u);
    EXPECT_EQ(fpu_host_control(), FPU_HOST_CONTROL);
    for (size_t i = 0; i < g.words; i++)
        EXPECT_EQ(guest_read32(table + 4 * (u32)i), want[i]) << g.exe << " word " << i;
}

static void run_guests(bool summarised, test_poll_mode poll)
{
    test_log_begin();
    for (const x87_guest &g : guests) {
        SCOPED_TRACE(g.exe);
        run_and_compare(g, summarised ? g.summarised : g.plain, poll);
    }
}

TEST(X87Hostile, TheWordsOfTheReferenceCpuOrOfTheRealUnit)
{
    ASSERT_EQ(x87host_expected[WORD_COUNT], 713u); /* every part ran on the reference CPU */
    run_guests(true, TEST_POLL_NONE);
}

TEST(X87Hostile, PollsAtEveryBackwardBranchKeepTheResults)
{
    run_guests(true, TEST_POLL_ALWAYS);
}

TEST(X87Hostile, TheTranslationWithoutSummariesAgrees)
{
    run_guests(false, TEST_POLL_NONE);
    run_guests(false, TEST_POLL_ALWAYS);
}

/* ---- exceptions unmasked and pending: nothing is raised ------------------------ */

extern const guest_program x87pend_program;
void x87pend_load_image(void);

/* A real unit would interrupt at the first FWAIT after the restore; the model
 * has no exception to raise: FWAIT goes on, the division by zero and the
 * square root of -infinity take their masked responses, the status word
 * keeps what the image held and gains nothing, and the routine returns. */
TEST(X87Hostile, PendingUnmaskedExceptionsRaiseNothing)
{
    const u32 image = 0x402000, out = 0x402100;
    test_start_translated(x87pend_load_image, &x87pend_program, 0x90000);
    test_log_begin();
    guest_fill(image, 0, 108);
    guest_fill(out, 0, 0x30);
    guest_write16(image, 0x0360);                         /* every exception unmasked */
    guest_write16(image + 4, 0x8000 | 0x4000 | 3u << 11 | 0x0084); /* busy, C3, TOP 3, summary and zero divide */
    u32 unimplemented_before = rt_unimplemented_count();
    rt_call_guest(0x400100);
    EXPECT_EQ(guest_read32(out + 0x24), 1u);
    EXPECT_EQ(cpu.esp, 0x90000u);
    EXPECT_EQ(guest_read32(out), 0u);
    EXPECT_EQ(guest_read32(out + 4), 0x80000000u);
    EXPECT_EQ(guest_read16(out + 8), 0x7fffu);            /* +infinity */
    EXPECT_EQ(guest_read32(out + 0x10), 0u);
    EXPECT_EQ(guest_read32(out + 0x14), 0xc0000000u);
    EXPECT_EQ(guest_read16(out + 0x18), 0xffffu);         /* the indefinite */
    EXPECT_EQ(guest_read16(out + 0x20), 0xc084u | 3u << 11);
    EXPECT_EQ(guest_read16(out + 0x22), 0x0360u);
    EXPECT_EQ(rt_unimplemented_count(), unimplemented_before);
    EXPECT_EQ(fpu_host_control(), FPU_HOST_CONTROL);
    EXPECT_EQ(test_log_text(), "");
}
