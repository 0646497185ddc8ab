/* x87_cases.h: the input sets of the x87 routines of x87.asm, shared by the
 * reference run on the build machine (C, 32-bit) and the Windows tests.
 * Each case fills the 64-byte input area IN; the routine leaves its results
 * in the 512-byte area OUT. */
#ifndef X87_CASES_H
#define X87_CASES_H

#include <stdint.h>
#include <string.h>

#define X87_IN 0x500000u
#define X87_OUT 0x500100u
#define X87_IN_SIZE 64
#define X87_OUT_SIZE 512
#define X87_STATUS_BYTES 0x20 /* OUT starts with 16 status words */
#define X87_CONTROL_AT 0x3c   /* where routine 8 takes its control word from */

static void x87_put(uint8_t *in, int at, const void *v, int n) { memcpy(in + at, v, (size_t)n); }
static void x87_d(uint8_t *in, int at, double v) { x87_put(in, at, &v, 8); }
static void x87_f(uint8_t *in, int at, float v) { x87_put(in, at, &v, 4); }
static void x87_u16(uint8_t *in, int at, uint16_t v) { x87_put(in, at, &v, 2); }
static void x87_u32(uint8_t *in, int at, uint32_t v) { x87_put(in, at, &v, 4); }
static void x87_u64(uint8_t *in, int at, uint64_t v) { x87_put(in, at, &v, 8); }
/* an 80-bit value: sign and exponent, significand with its integer bit */
static void x87_t(uint8_t *in, int at, uint16_t sign_exp, uint64_t sig)
{
    x87_u64(in, at, sig);
    x87_u16(in, at + 8, sign_exp);
}

#define D_QNAN 0x7ff8000000000123ull
#define D_INF 0x7ff0000000000000ull

static double x87_bits(uint64_t b)
{
    double d;
    memcpy(&d, &b, 8);
    return d;
}
static float x87_fbits(uint32_t b)
{
    float f;
    memcpy(&f, &b, 4);
    return f;
}

/* routine 1: a (m64), b (m32 at 8), c (m64 at 12), i (m16 at 20), j (m32 at 22) */
static void arith(uint8_t *in, double a, float b, double c, int16_t i, int32_t j)
{
    x87_d(in, 0, a);
    x87_f(in, 8, b);
    x87_d(in, 12, c);
    x87_u16(in, 20, (uint16_t)i);
    x87_u32(in, 22, (uint32_t)j);
}
static void c_arith1(uint8_t *in) { arith(in, 1.0, 3.0f, 7.0, -3, 100000); }
static void c_arith2(uint8_t *in) { arith(in, 1e300, -0.1f, -1e-300, 7, (int32_t)0x80000000u); }
static void c_arith3(uint8_t *in) { arith(in, x87_bits(D_QNAN), 1.5f, x87_bits(D_INF), 0, 1); }
static void c_arith4(uint8_t *in) { arith(in, 0.1, x87_fbits(0x7f800001u), 0.0, 32767, 3); }
static void c_arith5(uint8_t *in) { arith(in, -0.0, 0.0f, -0.0, -1, -7); }

/* routines 2, 3, 5, 7: a and b (m64) */
static void ab(uint8_t *in, double a, double b)
{
    x87_d(in, 0, a);
    x87_d(in, 8, b);
}
static void c_ab_1_3(uint8_t *in) { ab(in, 1.0, 3.0); }
static void c_ab_denormal(uint8_t *in) { ab(in, 2.5, -1e-310); }
static void c_ab_infs(uint8_t *in) { ab(in, x87_bits(D_INF), x87_bits(D_INF)); }
static void c_ab_big(uint8_t *in) { ab(in, 1e308, 1e-308); }
static void c_ab_zeros(uint8_t *in) { ab(in, -0.0, 0.0); }
static void c_ab_1_2(uint8_t *in) { ab(in, 1.0, 2.0); }
static void c_ab_2_1(uint8_t *in) { ab(in, 2.0, 1.0); }
static void c_ab_1_1(uint8_t *in) { ab(in, 1.0, 1.0); }
static void c_ab_zero_nzero(uint8_t *in) { ab(in, 0.0, -0.0); }
static void c_ab_nan_1(uint8_t *in) { ab(in, x87_bits(D_QNAN), 1.0); }
static void c_ab_1_nan(uint8_t *in) { ab(in, 1.0, x87_bits(D_QNAN)); }
static void c_ab_ninf_inf(uint8_t *in) { ab(in, -x87_bits(D_INF), x87_bits(D_INF)); }
static void c_ab_2_3(uint8_t *in) { ab(in, 2.0, 3.3); }
static void c_ab_half(uint8_t *in) { ab(in, 0.5, -1.25); }
static void c_ab_huge(uint8_t *in) { ab(in, 1e19, 0.75); }
static void c_ab_neg(uint8_t *in) { ab(in, -0.3, 10.4); }
static void c_ab_5_7(uint8_t *in) { ab(in, 5.0, 7.0); }

/* routine 4: x (m64), y (m80 at 8), f (m32 at 18h), w (m16 at 1ch), d (m32 at 20h),
 * q (m64 at 24h), bcd (m80 at 2ch) */
static void conv(uint8_t *in, double x, uint16_t yse, uint64_t ysig)
{
    x87_d(in, 0, x);
    x87_t(in, 8, yse, ysig);
    x87_u32(in, 0x18, 0x7f800001u);                  /* a signalling NaN */
    x87_u16(in, 0x1c, 0x8000u);                      /* -32768 */
    x87_u32(in, 0x20, 0x80000000u);
    x87_u64(in, 0x24, 0x8000000000000000ull);
    x87_u64(in, 0x2c, 0x0000001234567890ull);        /* BCD +1234567890 */
    x87_u16(in, 0x34, 0x8000u);                      /* negative */
}
static void c_conv_2_5(uint8_t *in) { conv(in, 2.5, 0x3fff, 0x8000000000000400ull); }   /* 1 + 2^-53: a tie */
static void c_conv_3_5(uint8_t *in) { conv(in, 3.5, 0x3fff, 0x8000000000000c00ull); }   /* 1 + 3 * 2^-53 */
static void c_conv_m2_5(uint8_t *in) { conv(in, -2.5, 0xbfff, 0x8000000000000401ull); }
static void c_conv_big(uint8_t *in) { conv(in, 1e10, 0x403e, 0xffffffffffffffffull); }  /* 2^64 - 1 */
static void c_conv_40000(uint8_t *in) { conv(in, 40000.5, 0x7fff, 0xc000000000000001ull); }
static void c_conv_tenth(uint8_t *in) { conv(in, 0.1, 0x0000, 0x0000000000000001ull); } /* the smallest denormal */
static void c_conv_nzero(uint8_t *in) { conv(in, -0.0, 0x43fe, 0x8000000000000000ull); } /* 2^1023 * 2 */
static void c_conv_odd(uint8_t *in) { conv(in, 123456789.5, 0x3ffe, 0xaaaaaaaaaaaaaaaaull); }

/* routine 6: a, b (m64), v (m80 at 10h) */
static void prem(uint8_t *in, double a, double b, uint16_t vse, uint64_t vsig)
{
    ab(in, a, b);
    x87_t(in, 0x10, vse, vsig);
}
static void c_prem_normal(uint8_t *in) { prem(in, 10.5, 3.0, 0x3fff, 0x8000000000000000ull); }
static void c_prem_incomplete(uint8_t *in) { prem(in, 1e30, 0.7, 0x8000, 0); }               /* -0.0 */
static void c_prem_neg(uint8_t *in) { prem(in, -7.25, 2.0, 0x0000, 0x0000000000001234ull); }  /* denormal */
static void c_prem_inf(uint8_t *in) { prem(in, 5.0, 0.0, 0xffff, 0x8000000000000000ull); }    /* -infinity */
static void c_prem_nan(uint8_t *in) { prem(in, 1.0, 0.25, 0x7fff, 0xc000000000000000ull); }   /* quiet NaN */
static void c_prem_unnormal(uint8_t *in) { prem(in, 3.0, 3.0, 0x4000, 0x4000000000000000ull); } /* no integer bit */
static void c_prem_pseudo(uint8_t *in) { prem(in, 3.0, -3.0, 0x0000, 0x8000000000000000ull); }  /* pseudo-denormal */

/* routine 8: 3.0f, 3.5, -3.5, 0.1 and the control word it loads */
static void c_control(uint8_t *in)
{
    x87_f(in, 0, 3.0f);
    x87_d(in, 8, 3.5);
    x87_d(in, 16, -3.5);
    x87_d(in, 24, 0.1);
    x87_u16(in, X87_CONTROL_AT, 0x0c7f); /* 24-bit precision, round toward zero */
}

/* routine 0: x (m64) and the control word it loads */
static void rnd(uint8_t *in, double x, uint16_t control)
{
    x87_d(in, 0, x);
    x87_u16(in, X87_CONTROL_AT, control);
}
/* the four rounding modes (bits 10-11) at 64-bit precision */
#define RND_NEAREST 0x037f
#define RND_DOWN 0x077f
#define RND_UP 0x0b7f
#define RND_ZERO 0x0f7f
/* values: ties of both signs, plain fractions, a value below one, one out of
 * the 16- and 32-bit range */
#define RND_VALUES(X, mode, cw) \
    X(mode, p2_5, 2.5, cw) X(mode, m2_5, -2.5, cw) X(mode, p3_5, 3.5, cw) X(mode, m3_5, -3.5, cw) \
    X(mode, p2_7, 2.7, cw) X(mode, m12_6, -12.6, cw) X(mode, m0_3, -0.3, cw) X(mode, big, 1e10, cw)
#define RND_MODES(X) \
    RND_VALUES(X, nearest, RND_NEAREST) RND_VALUES(X, down, RND_DOWN) RND_VALUES(X, up, RND_UP) \
    RND_VALUES(X, zero, RND_ZERO)
#define RND_INPUTS(mode, tag, value, cw) \
    static void c_rnd_##mode##_##tag(uint8_t *in) { rnd(in, value, cw); }
RND_MODES(RND_INPUTS)
/* 24-bit precision does not reach the integer results */
static void c_rnd_zero_24bit(uint8_t *in) { rnd(in, 123456789.75, 0x0c7f); }

struct x87_case {
    const char *name;
    int routine;
    uint16_t status_mask; /* the bits of each status word that the model defines */
    void (*inputs)(uint8_t *in);
    uint16_t ref_control;  /* non-zero: the reference run loads this control word instead */
};

#define CC 0x7d00 /* C3, TOP, C2, C0 */
#define CC1 0x7f00 /* and C1 */

static const struct x87_case x87_cases[] = {
    {"arith_mem_simple", 1, CC, c_arith1, 0},
    {"arith_mem_extremes", 1, CC, c_arith2, 0},
    {"arith_mem_nan_inf_div0", 1, CC, c_arith3, 0},
    {"arith_mem_snan_zero", 1, CC, c_arith4, 0},
    {"arith_mem_zeros", 1, CC, c_arith5, 0},
    {"arith_reg_1_3", 2, CC, c_ab_1_3, 0},
    {"arith_reg_denormal", 2, CC, c_ab_denormal, 0},
    {"arith_reg_infinities", 2, CC, c_ab_infs, 0},
    {"arith_reg_big", 2, CC, c_ab_big, 0},
    {"arith_reg_zeros", 2, CC, c_ab_zeros, 0},
    {"compare_less", 3, CC, c_ab_1_2, 0},
    {"compare_greater", 3, CC, c_ab_2_1, 0},
    {"compare_equal", 3, CC, c_ab_1_1, 0},
    {"compare_signed_zeros", 3, CC, c_ab_zero_nzero, 0},
    {"compare_nan_first", 3, CC, c_ab_nan_1, 0},
    {"compare_nan_second", 3, CC, c_ab_1_nan, 0},
    {"compare_infinities", 3, CC, c_ab_ninf_inf, 0},
    {"convert_2_5", 4, CC, c_conv_2_5, 0},
    {"convert_3_5", 4, CC, c_conv_3_5, 0},
    {"convert_minus_2_5", 4, CC, c_conv_m2_5, 0},
    {"convert_out_of_range", 4, CC, c_conv_big, 0},
    {"convert_40000_5", 4, CC, c_conv_40000, 0},
    {"convert_tenth_denormal", 4, CC, c_conv_tenth, 0},
    {"convert_minus_zero_overflow", 4, CC, c_conv_nzero, 0},
    {"convert_odd", 4, CC, c_conv_odd, 0},
    {"functions_2_3", 5, CC, c_ab_2_3, 0},
    {"functions_half", 5, CC, c_ab_half, 0},
    {"functions_out_of_range", 5, CC, c_ab_huge, 0},
    {"functions_negative", 5, CC, c_ab_neg, 0},
    {"remainder_class_normal", 6, CC1, c_prem_normal, 0},
    {"remainder_incomplete_class_zero", 6, CC1, c_prem_incomplete, 0},
    {"remainder_negative_class_denormal", 6, CC1, c_prem_neg, 0},
    {"remainder_by_zero_class_infinity", 6, CC1, c_prem_inf, 0},
    {"remainder_class_nan", 6, CC1, c_prem_nan, 0},
    {"remainder_class_unnormal", 6, CC1, c_prem_unnormal, 0},
    {"remainder_class_pseudo_denormal", 6, CC1, c_prem_pseudo, 0},
    {"register_stack", 7, CC, c_ab_5_7, 0},
    /* The guest asks for 24 bits and rounding toward zero; the model computes
     * at 64 bits rounding to nearest, so the reference runs with 037Fh. */
    {"guest_control_word_ignored", 8, CC, c_control, 0x037f},
#define RND_CASE(mode, tag, value, cw) {"rounding_" #mode "_" #tag, 0, CC, c_rnd_##mode##_##tag, 0},
    RND_MODES(RND_CASE)
    {"rounding_zero_24bit_precision", 0, CC, c_rnd_zero_24bit, 0},
};

#define X87_CASE_COUNT ((int)(sizeof x87_cases / sizeof x87_cases[0]))

#endif
