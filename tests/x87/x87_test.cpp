/* x87 instructions of translated code against a reference CPU, the x87 model
 * where it departs from a real unit (no tag word, no exception flags, the
 * guest's control word never applied), and the traps. */
#include "test_support.h"
#include "x87.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include "x87_cases.h"
#include "x87_expected.h"

extern const guest_program x87_program;
void x87_load_image(void);

static int int_calls;

/* INT n of the translated routines: counted, and it returns (also the DOS
 * terminate function, which ends the program in the real runtime). */
void x87_int_hook(u32 vector, u32 from)
{
    (void)vector;
    (void)from;
    int_calls++;
}

static const u32 STACK_TOP = 0x90000;

static u32 routine(int k) { return 0x400000u + 0x200u * (u32)k; }

static void reset_guest(void)
{
    test_start_translated(x87_load_image, &x87_program, STACK_TOP);
    int_calls = 0;
}

static u16 out16(u32 off) { return guest_read16(X87_OUT + off); }
static u32 out32(u32 off) { return guest_read32(X87_OUT + off); }
static u64 out64(u32 off) { return (u64)out32(off) | (u64)out32(off + 4) << 32; }
static u64 bits64(const unsigned char *area, u32 off)
{
    u64 v;
    memcpy(&v, area + off, 8);
    return v;
}

static f80 make_f80(u16 sign_exp, u64 sig)
{
    f80 v;
    memset(&v, 0, sizeof v);
    memcpy(&v, &sig, 8);
    memcpy((u8 *)&v + 8, &sign_exp, 2);
    return v;
}
static bool same_f80(const f80 &a, const f80 &b) { return memcmp(&a, &b, 10) == 0; }

/* ---- against the reference CPU ----------------------------------------------- */

/* How one OUT byte or status word is compared. */
enum { CMP_EXACT, CMP_SKIP, CMP_NEAR };

static bool is_case(const x87_case &c, void (*inputs)(uint8_t *)) { return c.inputs == inputs; }

/* Where the reference CPU is known to differ from a real x87 unit, and so
 * from this model, which runs those instructions on the host's own unit:
 * - it keeps a signalling NaN signalling when FLD m32 widens it (a real unit
 *   quiets it: bit 62 of the significand);
 * - FBSTP of -0.0 loses the sign (a real unit stores packed -0);
 * - it computes the transcendental functions in double precision: compared
 *   to within 2^-50 of the value;
 * - its FPREM is exact only up to 2^53 (the partial remainder of 1e30 by 0.7
 *   is not compared), and C0 to C3 after FPREM by zero are undefined;
 * - it takes an unnormal for a normal number in FXAM (a real unit since the
 *   80387 calls it unsupported; FxamAgreesWithTheHostUnit checks that);
 * - its FPREM1 of 0.75 by 1 leaves 0.75, where the quotient rounds to 1 and
 *   a real unit leaves -0.25 (the F2XM1 and FYL2XP1 that take it differ);
 * - the control-word case ran with 037Fh, so its FNSTCW differs, and its
 *   integer stores are those of the run with the guest's own word;
 * - in the rounding cases the reference adds x + x at the guest's precision
 *   (the model at 64 bits: the exact double), and stores -0 in packed BCD
 *   as +0. */
static void reference_deviations(const x87_case &c, unsigned char *want, int *cmp, int *status_cmp)
{
    switch (c.routine) {
    case 0: {
        u8 in[X87_IN_SIZE] = {0};
        c.inputs(in);
        double x;
        memcpy(&x, in, 8);
        f80 twice = (f80)x * 2;
        memcpy(want + X87_STATUS_BYTES + 10, &twice, 10);
        bool bcd_zero = true;
        for (int i = 0; i < 9; i++)
            bcd_zero &= want[0x110 + i] == 0;
        if (bcd_zero && x < 0)
            want[0x119] = 0x80;
        break;
    }
    case 4:
        want[X87_STATUS_BYTES + 2 * 10 + 7] |= 0x40;
        if (is_case(c, c_conv_nzero))
            want[0x129] = 0x80;
        break;
    case 5:
        for (int s = 7; s <= 16; s++)
            cmp[X87_STATUS_BYTES + 10 * s] = CMP_NEAR;
        if (is_case(c, c_ab_huge))
            for (int i = 0; i < 10; i++)
                cmp[X87_STATUS_BYTES + 70 + i] = cmp[X87_STATUS_BYTES + 90 + i] = CMP_SKIP;
        break;
    case 6:
        if (is_case(c, c_prem_incomplete) || is_case(c, c_prem_inf)) {
            for (int i = 0; i < 20; i++)
                cmp[X87_STATUS_BYTES + i] = CMP_SKIP;
        }
        if (is_case(c, c_prem_inf))
            status_cmp[1] = status_cmp[2] = CMP_SKIP;
        if (is_case(c, c_prem_unnormal))
            status_cmp[0] = status_cmp[3] = CMP_SKIP;
        break;
    case 8:
        cmp[0x110] = cmp[0x111] = CMP_SKIP;
        memcpy(want + 0x108, x87_honoured[0] + 0x108, 8);
        break;
    default:
        break;
    }
}

static f80 area_f80(const unsigned char *area, u32 off) { f80 v; memset(&v, 0, sizeof v); memcpy(&v, area + off, 10); return v; }

class X87Reference : public ::testing::TestWithParam<int> {};

TEST_P(X87Reference, SameResultsAsTheReferenceCpu)
{
    const x87_case &c = x87_cases[GetParam()];
    reset_guest();
    test_log_begin();
    u8 in[X87_IN_SIZE] = {0};
    c.inputs(in);
    guest_write_block(X87_IN, in, sizeof in);
    guest_fill(X87_OUT, 0, X87_OUT_SIZE);
    u32 unimplemented_before = rt_unimplemented_count();
    rt_call_guest(routine(c.routine));
    EXPECT_EQ(cpu.esp, STACK_TOP);
    EXPECT_EQ(rt_unimplemented_count(), unimplemented_before) << test_log_text();
    EXPECT_EQ(fpu_host_control(), FPU_HOST_CONTROL);

    unsigned char want[X87_OUT_SIZE], got[X87_OUT_SIZE];
    memcpy(want, x87_expected[GetParam()], sizeof want);
    guest_read_block(got, X87_OUT, sizeof got);
    int cmp[X87_OUT_SIZE] = {0}, status_cmp[X87_STATUS_BYTES / 2] = {0};
    reference_deviations(c, want, cmp, status_cmp);
    for (u32 i = 0; i < X87_STATUS_BYTES; i += 2) {
        if (status_cmp[i / 2] == CMP_SKIP)
            continue;
        u16 w = (u16)(want[i] | want[i + 1] << 8), g = (u16)(got[i] | got[i + 1] << 8);
        EXPECT_EQ(g & c.status_mask, w & c.status_mask) << "status word " << i / 2 << std::hex << ": " << g
                                                        << " against " << w;
    }
    for (u32 i = X87_STATUS_BYTES; i < X87_OUT_SIZE; i++) {
        if (cmp[i] == CMP_SKIP)
            continue;
        if (cmp[i] == CMP_NEAR) {
            long double g = area_f80(got, i), w = area_f80(want, i);
            long double tol = (w < 0 ? -w : w) * 0x1p-50L;
            EXPECT_TRUE(g == w || (g - w <= tol && w - g <= tol)) << "value at OUT " << std::hex << i << ": "
                                                                  << (double)g << " against " << (double)w;
            i += 9;
            continue;
        }
        EXPECT_EQ(got[i], want[i]) << "OUT byte " << std::hex << i;
    }
}

/* FXAM's classes as the host's own x87 unit reports them. */
TEST(X87Model, FxamAgreesWithTheHostUnit)
{
    for (int k = 0; k < X87_CASE_COUNT; k++) {
        const x87_case &c = x87_cases[k];
        if (c.routine != 6)
            continue;
        reset_guest();
        u8 in[X87_IN_SIZE] = {0};
        c.inputs(in);
        guest_write_block(X87_IN, in, sizeof in);
        rt_call_guest(routine(6));
        f80 v = area_f80(in, 0x10);
        u16 sw;
        __asm__("fxam\n\tfnstsw %0" : "=a"(sw) : "t"(v));
        EXPECT_EQ(out16(6) & 0x4700u, sw & 0x4700u) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, X87Reference, ::testing::Range(0, X87_CASE_COUNT),
                         [](const ::testing::TestParamInfo<int> &info) { return std::string(x87_cases[info.param].name); });

/* The guest loads 0C7Fh (24-bit precision, round toward zero).  The reference
 * ran with 037Fh for the arithmetic above; run with 0C7Fh it gives the
 * values of 24-bit arithmetic, which the translated code must not.  The
 * integer stores take the guest's rounding all the same. */
TEST(X87Model, GuestControlWordRoundsTheIntegerStoresOnly)
{
    reset_guest();
    u8 in[X87_IN_SIZE] = {0};
    c_control(in);
    guest_write_block(X87_IN, in, sizeof in);
    rt_call_guest(routine(8));
    EXPECT_EQ(out64(0x100), 0x3FD5555555555555ull); /* 1/3 at double precision, to nearest */
    EXPECT_EQ(out32(0x108), 3u);                      /* 3.5 toward zero */
    EXPECT_EQ(out32(0x10c), (u32)-3);
    EXPECT_EQ(out16(0x110), 0x0C7Fu);                 /* FNSTCW gives back what was loaded */
    EXPECT_EQ(cpu.fpu_control, 0x0C7Fu);
    EXPECT_EQ(fpu_host_control(), FPU_HOST_CONTROL);
    EXPECT_EQ(bits64(x87_honoured[0], 0x100), 0x3FD5555540000000ull); /* the reference honours it */
    EXPECT_EQ(x87_honoured[0][0x108], 3);
}

/* A C program's conversion of a double to an integer truncates: -12.6 gives
 * -12 and 2.7 gives 2, whatever the rounding mode around it; the other
 * integer results follow the mode.  Values stated, not measured. */
TEST(X87Model, TruncatingConversionOfTheCompilers)
{
    struct {
        void (*inputs)(uint8_t *);
        s32 truncated, in_mode;
    } cases[] = {
        {c_rnd_nearest_m12_6, -12, -13}, {c_rnd_nearest_p2_7, 2, 3}, {c_rnd_down_m12_6, -12, -13},
        {c_rnd_up_p2_7, 2, 3}, {c_rnd_nearest_m2_5, -2, -2}, {c_rnd_down_p2_5, 2, 2}, {c_rnd_up_m3_5, -3, -3},
    };
    for (auto &c : cases) {
        reset_guest();
        u8 in[X87_IN_SIZE] = {0};
        c.inputs(in);
        guest_write_block(X87_IN, in, sizeof in);
        guest_fill(X87_OUT, 0, X87_OUT_SIZE);
        rt_call_guest(routine(0));
        EXPECT_EQ((s32)out32(0x124), c.truncated);
        EXPECT_EQ((s32)out32(0x128), c.in_mode);
        EXPECT_EQ((s32)out32(0x104), c.in_mode);
        EXPECT_EQ(fpu_host_control(), FPU_HOST_CONTROL);
    }
}

TEST(X87Model, HostRunsAt64BitPrecisionRoundingToNearest)
{
    test_guest_memory();
    EXPECT_EQ(fpu_host_control(), 0x037Fu);
}

TEST(X87Model, NinePushesWrapAndOverwriteTheFirstSlot)
{
    reset_guest();
    rt_call_guest(routine(9)); /* FLD1 eight times, then FLDZ */
    EXPECT_EQ(cpu.fpu_top, 7u);
    EXPECT_EQ(cpu.fpu_status, 0u);
    EXPECT_TRUE(cpu.fpr[7] == 0.0L); /* the first push's slot */
    for (int i = 0; i < 7; i++)
        EXPECT_TRUE(cpu.fpr[i] == 1.0L) << "slot " << i;
}

TEST(X87Model, CoprocessorCheckOfTheRunTimeLibrary)
{
    reset_guest();
    guest_write16(X87_IN + X87_CONTROL_AT, 0x0272);
    rt_call_guest(routine(10));
    EXPECT_EQ(out16(0x100), 0x0100u); /* -inf < +inf: C0 only, no exception bit */
    EXPECT_EQ(cpu.fpu_top, 0u);
    EXPECT_EQ(cpu.fpu_status, 0u);
    EXPECT_EQ(cpu.fpu_control, 0x0272u);
    EXPECT_TRUE(same_f80(cpu.fpr[7], make_f80(0x7FFF, 0x8000000000000000ull)));
    EXPECT_TRUE(same_f80(cpu.fpr[6], make_f80(0xFFFF, 0x8000000000000000ull)));
}

TEST(X87Model, FninitThenFnstcwAndFnstsw)
{
    reset_guest();
    cpu.fpu_control = 0x1234;
    cpu.fpu_status = 0x4500;
    cpu.fpu_top = 3;
    guest_write32(X87_OUT, 0xFFFFFFFF);
    rt_call_guest(routine(11));
    EXPECT_EQ(out16(0), 0x037Fu);
    EXPECT_EQ(out16(2), 0x0000u);
}

TEST(X87Model, FtstOfNanAndOfMinusZero)
{
    reset_guest();
    cpu.fpu_top = 2;
    cpu.fpr[2] = make_f80(0x7FFF, 0xC000000000000000ull);
    cpu.fpu_status = 0x0200; /* C1 stays as it was */
    cpu.eax = 0xABCD0000;
    rt_call_guest(routine(12));
    EXPECT_EQ(cpu.fpu_status, 0x4700u);
    EXPECT_EQ(cpu.eax, 0xABCD0000u | 0x4700u | 2u << 11);
    cpu.fpr[2] = make_f80(0x8000, 0);
    cpu.fpu_status = 0x4500;
    rt_call_guest(routine(12));
    EXPECT_EQ(cpu.fpu_status, 0x4000u); /* equal */
}

TEST(X87Model, FnstswPlacesTop)
{
    reset_guest();
    cpu.fpu_top = 5;
    cpu.fpu_status = 0x0100;
    cpu.eax = 0x12345678;
    rt_call_guest(routine(13));
    EXPECT_EQ(out16(0), 0x2900u);
    EXPECT_EQ(cpu.eax, 0x12342900u);
}

TEST(X87Model, FsaveThenFrstorGiveBackTheState)
{
    reset_guest();
    const u32 image = 0x500200;
    cpu.fpu_top = 6;
    cpu.fpu_status = 0x4100;
    cpu.fpu_control = 0x0C7F;
    for (int i = 0; i < 8; i++)
        cpu.fpr[i] = (f80)(i + 1) / 3;
    cpu_state before = cpu;
    cpu.eax = image;
    rt_call_guest(routine(14));
    EXPECT_EQ(guest_read16(image), 0x0C7Fu);
    EXPECT_EQ(guest_read16(image + 4), 0x4100u | 6u << 11);
    EXPECT_EQ(guest_read16(image + 8), 0u); /* tag word: all valid */
    EXPECT_EQ(cpu.fpu_control, 0x037Fu);
    EXPECT_EQ(cpu.fpu_top, 0u);
    EXPECT_EQ(cpu.fpu_status, 0u);
    f80 st0;
    memset(&st0, 0, sizeof st0);
    guest_read_block(&st0, image + 0x1C, 10);
    EXPECT_TRUE(same_f80(st0, before.fpr[6]));
    cpu.fpr[6] = 0;
    cpu.fpu_top = 1;
    rt_call_guest(routine(15));
    EXPECT_EQ(cpu.fpu_top, 6u);
    EXPECT_EQ(cpu.fpu_status, 0x4100u);
    EXPECT_EQ(cpu.fpu_control, 0x0C7Fu);
    for (int i = 0; i < 8; i++)
        EXPECT_TRUE(same_f80(cpu.fpr[i], before.fpr[i])) << "slot " << i;
}

/* ---- instructions that are not carried out --------------------------------------- */

TEST(X87Traps, UnimplementedInstructionsAreLoggedAndChangeNothing)
{
    reset_guest();
    test_log_begin();
    cpu.eax = 0x1234FFFF;
    cpu.cf = 1;
    cpu.af = 1;
    cpu.zf = 1;
    cpu.ebp = 0x500300;
    cpu.esi = 0x500000;
    cpu.fpu_top = 4;
    cpu.fpu_status = 0x4100;
    guest_fill(0x500300, 0xEE, 32);
    u32 before = rt_unimplemented_count();
    rt_call_guest(routine(16));
    std::string log = test_log_text();
    if (before + 4 <= 200) {
        EXPECT_EQ(log, "unimplemented instruction at 00402000: fnstenv [ebp]\n"
                       "unimplemented instruction at 00402003: fdisi8087_nop \n"
                       "unimplemented instruction at 00402005: fisttp word ptr [esi - 0x711cffbd]\n"
                       "unimplemented instruction at 0040200b: aas \n");
    }
    EXPECT_EQ(rt_unimplemented_count(), before + 4);
    EXPECT_EQ(cpu.eax, 0x1234FFFFu);
    EXPECT_EQ(cpu.cf + cpu.af + cpu.zf, 3u);
    EXPECT_EQ(cpu.fpu_top, 4u);
    EXPECT_EQ(cpu.fpu_status, 0x4100u);
    EXPECT_EQ(guest_read32(0x500300), 0xEEEEEEEEu); /* no environment stored */
}

TEST(X87Traps, The201stUnimplementedInstructionIsSilent)
{
    reset_guest();
    while (rt_unimplemented_count() < 200)
        rt_call_guest(routine(16));
    test_log_begin();
    rt_call_guest(routine(16));
    EXPECT_EQ(test_log_text(), "");
}

TEST(X87Traps, TerminateOnOnePathOnlyIsNoBlockEnd)
{
    reset_guest();
    cpu.eax = 1; /* the path through MOV AH,9 */
    rt_call_guest(routine(22));
    EXPECT_EQ(int_calls, 1);
    EXPECT_EQ(cpu.esp, STACK_TOP);
    cpu.eax = 0; /* AH = 4Ch reaches the INT, which returns here */
    rt_call_guest(routine(22));
    EXPECT_EQ(int_calls, 2);
    EXPECT_EQ(cpu.esp, STACK_TOP);
}

/* ---- fatal traps, in a child process ---------------------------------------------- */

/* The child: runs the routine named by X87_CHILD with the log in X87_CHILD_LOG. */
TEST(X87Child, DISABLED_Run)
{
    const char *at = getenv("X87_CHILD");
    const char *log = getenv("X87_CHILD_LOG");
    if (!at || !log)
        GTEST_SKIP();
    reset_guest();
    log_file = fopen(log, "wb");
    rt_call_guest((u32)strtoul(at, 0, 16));
    rt_log("routine returned\n");
}

static std::string run_child(const char *routine_hex, int *code)
{
    std::string log = test_temp_dir("x87child") + "\\child.log";
    *code = test_run_process(test_exe_dir() + "\\x87_tests.exe",
                             "--gtest_filter=X87Child.DISABLED_Run --gtest_also_run_disabled_tests",
                             {std::string("X87_CHILD=") + routine_hex, "X87_CHILD_LOG=" + log, "XQ_HIDDEN=1"});
    return test_read_file(log);
}

struct fatal_case {
    const char *name;
    const char *routine;
    const char *first_line;
};

static const fatal_case fatal_cases[] = {
    {"hlt", "402200", "unimplemented instruction at 00402200: hlt\nFATAL: fell off the end of a block at 00402200\n"},
    {"terminate_returned", "402400", "FATAL: fell off the end of a block at 00402602\n"},
    {"noreturn_returned", "402a00", "FATAL: noreturn call returned at 00402a00\n"},
    {"end_of_code", "402e00", "FATAL: fell off the end of a block at 00402e00\n"},
};

class X87Fatal : public ::testing::TestWithParam<fatal_case> {};

TEST_P(X87Fatal, StopsWithItsReport)
{
    int code = 0;
    std::string log = run_child(GetParam().routine, &code);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(log.compare(0, strlen(GetParam().first_line), GetParam().first_line), 0) << log;
    EXPECT_EQ(log.find("routine returned"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Traps, X87Fatal, ::testing::ValuesIn(fatal_cases),
                         [](const ::testing::TestParamInfo<fatal_case> &info) { return std::string(info.param.name); });
