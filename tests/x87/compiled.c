/* Floating point as compilers write it for the x87: truncating conversions
 * to int, long long and unsigned (the control word saved, changed and
 * restored around FISTP), narrowing to float, compares of NaN, zeros and
 * infinities through FNSTSW and SAHF or TEST (i486) or FUCOMI and FCMOV
 * (i686), values returned in ST(0) across calls, long double arithmetic,
 * square roots and a loop keeping a sum on the register stack.  run returns
 * the result table; built at several optimisation levels and for both
 * processors, and run after an FNINIT, as a program's start-up code leaves
 * the unit, or (START_STATE) in the state the program was started with. */
typedef unsigned int u32;
typedef unsigned long long u64;

#define NOINLINE __attribute__((noinline))

static u32 results[200];
static int k;

static void put(u32 v) { results[k++] = v; }
static void put_double(double d)
{
    u64 b;
    __builtin_memcpy(&b, &d, 8);
    put((u32)b);
    put((u32)(b >> 32));
}
static void put_float(float f)
{
    u32 b;
    __builtin_memcpy(&b, &f, 4);
    put(b);
}

static NOINLINE int to_int(double x) { return (int)x; }
static NOINLINE long long to_ll(double x) { return (long long)x; }
static NOINLINE u32 to_unsigned(double x) { return (u32)x; }
static NOINLINE float to_float(double x) { return (float)x; }
static NOINLINE short to_short(float x) { return (short)x; }

static NOINLINE u32 compares(double a, double b)
{
    return (u32)(a < b) | (u32)(a <= b) << 1 | (u32)(a > b) << 2 | (u32)(a >= b) << 3 | (u32)(a == b) << 4 |
           (u32)(a != b) << 5 | (u32)__builtin_isunordered(a, b) << 6 | (u32)__builtin_isgreater(a, b) << 7 |
           (u32)__builtin_islessgreater(a, b) << 8;
}

static NOINLINE double larger(double a, double b) { return a > b ? a : b; }
static NOINLINE double hypot_of(double a, double b) { return __builtin_sqrt(a * a + b * b); }
static NOINLINE long double ratio(long double a, long double b) { return a / b - (long double)(int)(a / b); }
static NOINLINE int to_byte(double x) { return x < 0 ? 0 : x > 255 ? 255 : (int)(x + 0.5); }

static NOINLINE double sum_of(const double *v, int n)
{
    double s = 0, c = 0; /* a compensated sum: the order of the operations counts */
    for (int i = 0; i < n; i++) {
        double y = v[i] - c;
        double t = s + y;
        c = (t - s) - y;
        s = t;
    }
    return s;
}

static NOINLINE double poly(double x) { return ((2.5 * x - 1.25) * x + 0.125) * x - 3.0; }

static volatile double values[] = {
    0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.7, 2147483647.9, -2147483648.9, 2147483648.0, 4294967295.5,
    3.0e9, 1.0e19, -1.0e19, 1.0e-310, 3.4028235677973366e38, 1.0e39, -1.0e-46,
    __builtin_inf(), -__builtin_inf(), __builtin_nan(""),
};
#define VALUE_COUNT (int)(sizeof values / sizeof values[0])

u32 *run(void)
{
#ifndef START_STATE
    __asm__ volatile("fninit");
#endif
    k = 0;
    for (int i = 0; i < VALUE_COUNT; i++) {
        double x = values[i];
        put((u32)to_int(x));
        long long l = to_ll(x);
        put((u32)l);
        put((u32)((u64)l >> 32));
        put(to_unsigned(x));
        put_float(to_float(x));
        put((u32)(unsigned short)to_short((float)x));
    }
    static const int pairs[][2] = {{0, 1}, {2, 3}, {19, 19}, {19, 20}, {21, 0}, {0, 21}, {21, 21}, {15, 0}, {8, 10}};
    for (unsigned i = 0; i < sizeof pairs / sizeof pairs[0]; i++) {
        double a = values[pairs[i][0]], b = values[pairs[i][1]];
        put(compares(a, b));
        put_double(larger(a, b));
    }
    put_double(hypot_of(3.0, 4.0));
    put_double(hypot_of(1.0e200, 1.0e200)); /* past the double range inside, not in the result */
    put_double(hypot_of(values[21], 1.0));
    long double r = ratio(10.0L, 3.0L);
    u32 w[3] = {0, 0, 0};
    __builtin_memcpy(w, &r, 10);
    put(w[0]);
    put(w[1]);
    put(w[2] & 0xffff);
    for (int i = 0; i < 8; i++)
        put((u32)to_byte(values[i] * 100.0));
    double v[12];
    for (int i = 0; i < 12; i++)
        v[i] = 1.0 / (double)(i + 1) + (i & 1 ? 1.0e16 : -1.0e16);
    put_double(sum_of(v, 12));
    put_double(poly(values[7]));
    put_double(poly(values[4]));
    put((u32)k);
    return results;
}
