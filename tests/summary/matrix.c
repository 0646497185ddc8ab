/* One ordinary C program built under many compilers and calling conventions
 * (stack or register arguments, caller or callee releasing them, frames with
 * and without ebp): recursion, callbacks through function pointers, structs
 * passed and returned by value, varargs, alloca and variable-length arrays,
 * string routines, 64-bit arithmetic, floating point, dense and sparse
 * switches, loops over locals whose addresses are handed out, routines with
 * many arguments, tail calls and calls through pointers.
 * run returns the address of the result table. */
typedef unsigned int u32;
typedef unsigned long long u64;
typedef long long s64;

/* A routine marked with it is kept out of line, so each call in this file remains a real call with
   its own frame, arguments and return. */
#define NOINL __attribute__((noinline))

/* run fills indices 0 to 32 and then stores the count, 33, in the last slot. */
static u32 results[34];

/* The compilers may call these for block copies and clears. */
void *memcpy(void *dst, const void *src, unsigned n)
{
    /* Every byte access is volatile and must happen as written, so this loop cannot itself be
       turned into a block copy that calls memcpy again. */
    volatile unsigned char *d = dst;
    const volatile unsigned char *s = src;
    /* n is unsigned and is tested before the decrement, so a count of 0 copies nothing; the
       wrapped value left in n is never read. */
    while (n--)
        *d++ = *s++;
    return dst;
}

void *memset(void *dst, int c, unsigned n)
{
    volatile unsigned char *d = dst;
    while (n--)
        *d++ = (unsigned char)c;
    return dst;
}

/* ---- recursion ---------------------------------------------------------- */

NOINL int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

/* The forward declaration lets is_even call is_odd, so the recursion alternates between the two
   and goes n calls deep. */
NOINL int is_odd(u32 n);
/* Each step lowers n by one and swaps functions. For an odd n, is_even ends at is_odd(0) and
   answers 0, so run stores is_even(301) * 2 + is_odd(77) = 0 + 1 = 1. */
NOINL int is_even(u32 n) { return n == 0 ? 1 : is_odd(n - 1); }
NOINL int is_odd(u32 n) { return n == 0 ? 0 : is_even(n - 1); }

/* five arguments, recursive: a checksum of the moves */
NOINL u32 hanoi(int n, int from, int to, int via, u32 acc)
{
    if (n == 0)
        return acc;
    acc = hanoi(n - 1, from, via, to, acc);
    /* Each move is folded into acc in the order it is made. A move from peg 1 to peg 3 adds 7; 9
       discs make 511 moves, and the sum wraps mod 2^32. */
    acc = acc * 31 + (u32)(from * 4 + to);
    return hanoi(n - 1, via, to, from, acc);
}

/* ---- callbacks ---------------------------------------------------------- */

typedef int (*cmp_fn)(const void *, const void *);

/* This is an insertion sort over raw bytes: an element moves left one whole size-byte swap at a
   time while cmp calls its left neighbour greater. Elements that compare equal never pass each
   other, and n of 0 or 1 does nothing. */
NOINL void sort_items(void *base, int n, int size, cmp_fn cmp)
{
    unsigned char *b = base;
    for (int i = 1; i < n; i++)
        for (int j = i; j > 0 && cmp(b + (j - 1) * size, b + j * size) > 0; j--)
            for (int k = 0; k < size; k++) {
                unsigned char t = b[(j - 1) * size + k];
                b[(j - 1) * size + k] = b[j * size + k];
                b[j * size + k] = t;
            }
}

static int up(const void *a, const void *b)
{
    int x = *(const int *)a, y = *(const int *)b;
    /* The result is -1, 0 or 1, built from two comparisons; a plain x - y could overflow for
       values far apart. */
    return (x > y) - (x < y);
}

static int down_by_low_digit(const void *a, const void *b)
{
    /* C's % truncates toward zero, so -12 gives -2 and -27 gives -7. The order is descending by
       this digit, so those two end up after every nonnegative number, with -12 before -27. */
    int x = *(const int *)a % 10, y = *(const int *)b % 10;
    return y - x;
}

/* The short and the char are followed by padding before value. sort_items swaps all size bytes,
   padding included. */
struct rec {
    short key;
    char tag;
    int value;
};

static int by_key_then_tag(const void *a, const void *b)
{
    const struct rec *p = a, *q = b;
    /* Both shorts are promoted to int, so their difference cannot overflow. Ties are broken by
       tag. */
    if (p->key != q->key)
        return p->key - q->key;
    return p->tag - q->tag;
}

NOINL u32 sorted_checksum(int which)
{
    int v[10] = {35, -12, 99, 4, 58, 61, -27, 80, 4, 13};
    static const cmp_fn fns[2] = {up, down_by_low_digit};
    sort_items(v, 10, sizeof v[0], fns[which]);
    u32 s = 0;
    for (int i = 0; i < 10; i++)
        s = s * 7 + (u32)v[i];
    return s;
}

NOINL u32 sorted_records(void)
{
    /* Keys 2 and 5 each appear twice, so the tag decides their order: the sorted values are 4, 2,
       5, 3, 1, 6. */
    struct rec r[6] = {{5, 'c', 1}, {2, 'a', 2}, {5, 'a', 3}, {-1, 'z', 4}, {2, 'b', 5}, {9, 'q', 6}};
    sort_items(r, 6, sizeof r[0], by_key_then_tag);
    u32 s = 0;
    for (int i = 0; i < 6; i++)
        s = s * 11 + (u32)r[i].value;
    return s;
}

static int op_add(int a, int b) { return a + b; }
static int op_sub(int a, int b) { return a - b; }
static int op_mul(int a, int b) { return a * b; }
/* This rotates left by b mod 32. With the (32 - b) & 31 mask, b = 0 shifts right by 0 rather than
   by 32, which is undefined, so the result is a itself. */
static int op_rot(int a, int b) { return (int)(((u32)a << (b & 31)) | ((u32)a >> ((32 - b) & 31))); }
static int op_min(int a, int b) { return a < b ? a : b; }

typedef int (*op_fn)(int, int);

NOINL int interpret(const unsigned char *code, int n, int acc)
{
    static op_fn const handlers[5] = {op_add, op_sub, op_mul, op_rot, op_min};
    /* The code is read in byte pairs. The first byte mod 5 picks the handler and the second byte
       minus 64 is the operand: 'A','K' is 65 % 5 = 0 (add) with 75 - 64 = 11. A last unpaired byte
       is ignored. */
    for (int i = 0; i + 1 < n; i += 2)
        acc = handlers[code[i] % 5](acc, code[i + 1] - 64);
    return acc;
}

/* ---- structs by value --------------------------------------------------- */

struct vec3 {
    int x, y, z;
};

struct small {
    short a, b;
};

struct wide {
    int v[6];
};

NOINL struct vec3 vadd(struct vec3 a, struct vec3 b)
{
    struct vec3 r = {a.x + b.x, a.y + b.y, a.z + b.z};
    return r;
}

NOINL struct vec3 vcross(struct vec3 a, struct vec3 b)
{
    struct vec3 r = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    return r;
}

NOINL struct small swap_halves(struct small s)
{
    /* a * 3 is narrowed back to short, keeping its low 16 bits. */
    struct small r = {s.b, (short)(s.a * 3)};
    return r;
}

/* The 24-byte struct is returned by value, with v[i] = seed * (i + 1) + a - b * i. */
NOINL struct wide spread(int seed, struct small s)
{
    struct wide w;
    for (int i = 0; i < 6; i++)
        w.v[i] = seed * (i + 1) + s.a - s.b * i;
    return w;
}

NOINL int wide_sum(struct wide w, int k)
{
    int s = 0;
    for (int i = 0; i < 6; i++)
        s = s * k + w.v[i];
    return s;
}

typedef struct vec3 (*vec_fn)(struct vec3, struct vec3);

NOINL u32 vectors(int k)
{
    static vec_fn const fns[2] = {vadd, vcross};
    struct vec3 a = {k, 2 * k + 1, -k}, b = {3, -4, 5};
    /* k & 1 picks the first routine and (k + 1) & 1 the other one. For k = 5 the cross product
       comes first; -8 & 1 is 0, so for k = -8 the sum comes first. */
    struct vec3 c = fns[k & 1](a, b);
    c = fns[(k + 1) & 1](c, a);
    struct small s = swap_halves((struct small){(short)k, (short)-7});
    /* The halves of s go through unsigned short, so a negative field does not set the upper 16
       bits. For k = 5, s is {-7, 15}. */
    return (u32)(c.x * 9 + c.y * 5 + c.z) ^ ((u32)(unsigned short)s.a << 16) ^ (u32)(unsigned short)s.b
           ^ (u32)wide_sum(spread(k, s), 3);
}

/* ---- varargs ------------------------------------------------------------ */

NOINL int vsum(int n, ...)
{
    __builtin_va_list ap;
    __builtin_va_start(ap, n);
    int s = 0;
    /* The n int arguments are read in order as s = s * 3 + arg. An n of 0 or less reads none and
       returns 0. */
    while (n-- > 0)
        s = s * 3 + __builtin_va_arg(ap, int);
    __builtin_va_end(ap);
    return s;
}

/* pairs of a kind letter and a value: 'i' int, 'q' 64-bit, 'v' a vec3 */
NOINL s64 vmixed(const char *kinds, ...)
{
    __builtin_va_list ap;
    __builtin_va_start(ap, kinds);
    s64 s = 0;
    /* Any letter other than 'i' or 'q' reads a whole vec3 passed by value. 'q' reads an 8-byte
       argument, so the caller must pass a real s64 there. */
    for (; *kinds; kinds++) {
        if (*kinds == 'i')
            s = s * 5 + __builtin_va_arg(ap, int);
        else if (*kinds == 'q')
            s = s * 5 + __builtin_va_arg(ap, s64);
        else {
            struct vec3 v = __builtin_va_arg(ap, struct vec3);
            s = s * 5 + v.x - v.y + v.z;
        }
    }
    __builtin_va_end(ap);
    return s;
}

/* ---- alloca and a variable-length array --------------------------------- */

NOINL u32 histogram(const unsigned char *s, int n, int buckets)
{
    /* The array is sized by buckets, which must be positive because it is also the divisor on the
       next lines. */
    u32 h[buckets];
    for (int i = 0; i < buckets; i++)
        h[i] = 0;
    for (int i = 0; i < n; i++)
        h[s[i] % buckets] += (u32)i + 1;
    u32 r = 0;
    for (int i = 0; i < buckets; i++)
        r = r * 13 + h[i];
    return r;
}

NOINL u32 reversed_copy(const char *s, int n)
{
    /* The n + 1 bytes are freed when the function returns. The terminator stops the FNV-1a loop,
       so a zero byte inside s would end the hash early. */
    char *t = __builtin_alloca((unsigned)n + 1);
    for (int i = 0; i < n; i++)
        t[i] = s[n - 1 - i];
    t[n] = 0;
    u32 h = 2166136261u;
    for (char *p = t; *p; p++)
        h = (h ^ (unsigned char)*p) * 16777619u;
    return h;
}

/* ---- strings ------------------------------------------------------------ */

NOINL int str_len(const char *s)
{
    const char *p = s;
    while (*p)
        p++;
    return (int)(p - s);
}

NOINL char *str_copy(char *d, const char *s)
{
    char *r = d;
    while ((*d++ = *s++) != 0)
        ;
    return r;
}

NOINL int str_cmp(const char *a, const char *b)
{
    while (*a && *a == *b)
        a++, b++;
    /* Bytes are compared as unsigned char, so bytes above 127 count as larger. The result is the
       difference of the first unequal bytes, or 0 when the strings are equal. */
    return (unsigned char)*a - (unsigned char)*b;
}

NOINL char *to_decimal(char *buf, int v)
{
    char tmp[12];
    int n = 0;
    /* The negation is done in unsigned arithmetic, so INT_MIN becomes 2147483648 without signed
       overflow. */
    u32 u = v < 0 ? 0u - (u32)v : (u32)v;
    /* Digits come out lowest first and are reversed by the copy below. The do-while writes "0" for
       zero, and tmp holds the at most 10 digits of a u32. */
    do {
        tmp[n++] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    char *p = buf;
    if (v < 0)
        *p++ = '-';
    while (n)
        *p++ = tmp[--n];
    *p = 0;
    return buf;
}

NOINL u32 strings(void)
{
    char buf[48], num[16];
    str_copy(buf, "quick brown ");
    /* buf becomes "quick brown -40917", 18 characters, so r starts at 18. */
    str_copy(buf + str_len(buf), to_decimal(num, -40917));
    u32 r = (u32)str_len(buf);
    /* Adding 8 keeps small negative differences nonnegative. Equal strings give 8, the shorter
       string gives '7' - 0 = 55 and so (55 + 8) * 2 = 126, and "abc" against "abd" gives 7. */
    r = r * 64 + (u32)(str_cmp(buf, "quick brown -40917") + 8);
    r = r * 64 + (u32)(str_cmp(buf, "quick brown -4091") + 8) * 2;
    r = r * 64 + (u32)(str_cmp("abc", "abd") + 8);
    return r ^ reversed_copy(buf, str_len(buf));
}

/* ---- 64-bit arithmetic -------------------------------------------------- */

NOINL u64 mul_add64(u64 a, u64 b, u32 c) { return a * b + c; }

/* This is the same masking as op_rot, rotating by k mod 64. */
NOINL u64 rotl64(u64 v, int k) { return (v << (k & 63)) | (v >> ((64 - k) & 63)); }

/* The result is -1, 0 or 1; run combines three of them as -16 + 4 + 0 + 64 = 52. */
NOINL int cmp64(s64 a, s64 b) { return a < b ? -1 : a > b; }

NOINL u64 collatz_steps(u64 v)
{
    u64 steps = 0;
    while (v != 1) {
        v = (v & 1) ? 3 * v + 1 : v >> 1;
        steps++;
    }
    /* The step count is kept in the low bits and again shifted by 40, so the high word of the pair
       holds steps << 8. */
    return steps << 40 | steps;
}

/* ---- switches ----------------------------------------------------------- */

NOINL int dense(int k)
{
    /* The ten cases are consecutive, 0 to 9. run probes -2 to 11 so the default is reached on both
       sides. */
    switch (k) {
    case 0: return 11;
    case 1: return k * 7 + 3;
    case 2: return -5;
    case 3: return 300;
    case 4: return k << 9;
    case 5: return 17;
    case 6: return 1 - k;
    case 7: return 0x1234;
    case 8: return 99;
    case 9: return k * k;
    default: return -1;
    }
}

NOINL int sparse(int k)
{
    /* The cases lie far apart. run also probes near misses such as 18, 4095 and -6; in two's
       complement, -6 & 15 is 10. */
    switch (k) {
    case -5: return 1;
    case 3: return 2;
    case 17: return 3;
    case 100: return 4;
    case 1000: return 5;
    case 4096: return 6;
    case 70000: return 7;
    default: return k & 15;
    }
}

/* ---- locals whose addresses are handed out ------------------------------ */

NOINL void accumulate(int *acc, int v) { *acc = *acc * 3 + v; }

NOINL void swap_ints(int *a, int *b)
{
    int t = *a;
    *a = *b;
    *b = t;
}

/* out must not be a or b, because out[i][j] is written while row i of a is still being read; both
   calls pass separate arrays. */
NOINL void mat_mul(int out[4][4], int a[4][4], int b[4][4])
{
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            int s = 0;
            for (int k = 0; k < 4; k++)
                s += a[i][k] * b[k][j];
            out[i][j] = s;
        }
}

NOINL u32 nested_locals(int n)
{
    /* Their addresses are handed to the helpers, so these locals must live in memory. count is
       multiplied by 3 and has 1 added on each of the 1 + ... + n = 45 inner rounds, so it is not a
       plain tally. */
    int a = 1, b = 2, count = 0;
    for (int i = 0; i < n; i++)
        for (int j = 0; j <= i; j++) {
            accumulate(&a, i ^ j);
            if ((i + j) % 3 == 0)
                swap_ints(&a, &b);
            accumulate(&count, 1);
        }
    int m[4][4], p[4][4], q[4][4];
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            m[i][j] = (i + 1) * (j + 2) - a % 7;
    mat_mul(p, m, m);
    mat_mul(q, p, m);
    u32 s = 0;
    for (int i = 0; i < 4; i++)
        s = s * 5 + (u32)q[i][3 - i];
    return s ^ (u32)a ^ ((u32)b << 8) ^ ((u32)count << 20);
}

/* ---- many arguments ----------------------------------------------------- */

NOINL int mix6(int a, int b, int c, int d, int e, int f)
{
    /* mix6(1, 2, 3, 4, 5, 6) is ((3 + 2) * 5 + 3) * 7 - 20 + 6 = 182. */
    return ((a * 3 + b) * 5 + c) * 7 - d * e + f;
}

NOINL s64 mix_wide(int a, s64 b, int c, short d, signed char e, s64 f)
{
    /* c is widened before it is multiplied by d, so the product is 64-bit. d and e arrive as
       narrow signed values and are sign-extended. */
    return (b - f) * a + (s64)c * d + e;
}

typedef int (*six_fn)(int, int, int, int, int, int);

NOINL int call_six(six_fn f, int base)
{
    int r = 0;
    for (int i = 0; i < 4; i++)
        r ^= f(base + i, i, -i, base, 7, r);
    return r;
}

/* ---- floating point ---------------------------------------------------- */

struct point {
    float x, y;
};

NOINL struct point lerp(struct point a, struct point b, double t)
{
    /* Because t is double, both fields are computed in double and then narrowed to float. */
    struct point r = {(float)(a.x + (b.x - a.x) * t), (float)(a.y + (b.y - a.y) * t)};
    return r;
}

NOINL double poly(double x, double a, double b, double c, double d, int scale)
{
    return (((a * x + b) * x + c) * x + d) * scale;
}

typedef double (*unary_fn)(double);

static double halve(double v) { return v / 2; }
static double shrink(double v) { return v * v / (v + 1000); }

NOINL u32 floats(int k)
{
    static unary_fn const fns[2] = {halve, shrink};
    struct point a = {1.5f, -2.25f}, b = {(float)k, 10.0f};
    struct point p = lerp(a, b, 0.375);
    double v = poly(p.x, 0.5, -3.0, 7.25, (double)k, 3);
    /* The absolute value goes to halve for even k and to shrink for odd k; -11 & 1 is 1. */
    v = fns[k & 1](v < 0 ? -v : v);
    int whole = (int)v;               /* truncates */
    /* For k = 6, p.y = -2.25 + 12.25 * 0.375 = 2.34375, and 2343.75 truncates to 2343. */
    int scaled = (int)(p.y * 1000.0f);
    /* v * 1e6 is converted to s64 before its low 32 bits are taken. */
    return (u32)whole * 65536u + (u32)scaled + (u32)(s64)(v * 1e6);
}

/* ---- tail calls, argument addresses, calls through pointers -------------- */

NOINL int pair_mix(int a, int b) { return a * 31 - b; }

/* the same arguments swapped: a sibling call, whose callee releases them */
NOINL int tail_same(int a, int b) { return pair_mix(b, a + 1); }

/* For calls(3), tail_fewer(3, 9, 3) becomes tail_same(0, 9), which returns pair_mix(9, 1) = 278. */
NOINL int tail_fewer(int a, int b, int c) { return tail_same(a ^ c, b); }

NOINL int tail_through(int (*f)(int, int), int a, int b) { return f(a - b, b); }

/* the argument words themselves handed out */
NOINL int arg_addresses(int a, int b, int c, int d)
{
    /* For k = 3: d = 4 * 3 + 3 = 15, then a = 3 * 3 + 15 = 24, and b and c swap to 3 and 2. The
       result is 24 ^ 48 ^ 512 ^ 15 = 551. */
    accumulate(&d, a);
    accumulate(&a, d);
    swap_ints(&b, &c);
    return a ^ (b << 4) ^ (c << 8) ^ d;
}

typedef s64 (*wide_fn)(int, s64, int, short, signed char, s64);
typedef int (*var_fn)(int, ...);

/* recursion holding a variable-length array in each activation */
NOINL u32 nested_arrays(int depth, int width, u32 seed)
{
    /* width rises by one as depth falls by one, so each frame of the 7 levels run starts (6, 2)
       holds 8 cells. */
    u32 cells[width + depth];
    for (int i = 0; i < width + depth; i++)
        cells[i] = seed * (u32)(i + 1) ^ (u32)depth;
    u32 s = 0;
    for (int i = 0; i < width + depth; i++)
        s = s * 3 + cells[i];
    /* The deepest call, at depth 0, uses 7 in place of a deeper result. */
    u32 below = depth ? nested_arrays(depth - 1, width + 1, s + 1) : 7;
    return s ^ below ^ cells[width + depth - 1];
}

NOINL u32 calls(int k)
{
    /* A volatile pointer must be read at each use, so these calls stay indirect. */
    static volatile wide_fn wide = mix_wide;
    static volatile var_fn var = vsum;
    /* The short and signed char casts keep only the low 16 and 8 bits, so calls(-70000) passes
       truncated values. */
    s64 w = wide(k, (s64)k << 33, 5, (short)(k * 100), (signed char)k, -9);
    u32 r = (u32)tail_fewer(k, 9, 3) * 7 + (u32)tail_through(pair_mix, k, 4);
    r = r * 17 + (u32)arg_addresses(k, 2, 3, 4);
    r = r * 17 + (u32)var(3, k, k * 2, k * 3);
    return r ^ (u32)w ^ (u32)(w >> 32) ^ nested_arrays(6, 2, (u32)k);
}

/* ---- the table ---------------------------------------------------------- */

static void put64(u32 *k, u64 v)
{
    /* The low word is stored first, then the high word, and the index moves on by two. */
    results[(*k)++] = (u32)v;
    results[(*k)++] = (u32)(v >> 32);
}

u32 *run(void)
{
    /* The string has 18 characters; sizeof code - 1 leaves out the terminator, giving 9 pairs. */
    static const unsigned char code[] = "AKBLCcDaEBAzBqDsCf";
    static const char text[] = "the quick brown fox jumps over the lazy dog";
    u32 k = 0;

    /* the x87 state a program's start-up code sets: 64-bit precision, to
     * nearest, exceptions masked */
    __asm__ volatile("fninit");
    results[k++] = (u32)fib(17);                                    /* 0 */
    results[k++] = (u32)(is_even(301) * 2 + is_odd(77));
    /* 9 discs go from peg 1 to peg 3 by way of peg 2, with acc starting at 7. */
    results[k++] = hanoi(9, 1, 3, 2, 7);
    results[k++] = sorted_checksum(0);                              /* 3 */
    results[k++] = sorted_checksum(1);
    results[k++] = sorted_records();
    results[k++] = (u32)interpret(code, sizeof code - 1, 13);
    results[k++] = vectors(5);                                      /* 7 */
    results[k++] = vectors(-8);
    results[k++] = (u32)vsum(5, 1, -2, 300, 4, 0x10000);            /* 9 */
    struct vec3 v = {4, -9, 100};
    /* The arguments follow "iqviq": an int, an s64, a vec3 by value, an int and an s64. The s64
       casts make the second and last arguments 8 bytes wide. */
    put64(&k, (u64)vmixed("iqviq", 7, -((s64)1 << 35), v, -3, (s64)0x123456789ll));
    results[k++] = histogram((const unsigned char *)text, sizeof text - 1, 7);  /* 12 */
    results[k++] = histogram((const unsigned char *)text, 20, 13);
    results[k++] = strings();                                       /* 14 */
    put64(&k, mul_add64(0x123456789abcdefull, 0xfedcba987ull, 0xdeadbeef));    /* 15 */
    put64(&k, rotl64(0x8000000100000003ull, 33));
    results[k++] = (u32)(cmp64(-5, 3) * 16 + cmp64((s64)1 << 40, (s64)1 << 39) * 4 + cmp64(9, 9) + 64);
    put64(&k, collatz_steps(837799));
    u32 d = 0, s = 0;                                               /* 22 */
    /* i runs from -2 to 11, so dense's default case is taken both below and above its cases. */
    for (int i = -2; i < 12; i++)
        d = d * 3 + (u32)dense(i);
    static const int probes[] = {-5, 3, 17, 100, 1000, 4096, 70000, 18, 99, -6, 4095};
    for (unsigned i = 0; i < sizeof probes / sizeof probes[0]; i++)
        s = s * 9 + (u32)sparse(probes[i]);
    results[k++] = d;
    results[k++] = s;
    results[k++] = nested_locals(9);                                /* 24 */
    results[k++] = (u32)mix6(1, 2, 3, 4, 5, 6);                     /* 25 */
    put64(&k, (u64)mix_wide(-3, 0x700000000ll, 11, -300, -7, 12345));
    results[k++] = (u32)call_six(mix6, 40);                         /* 28 */
    results[k++] = floats(6);                                       /* 29 */
    results[k++] = floats(-11);
    results[k++] = calls(3);                                        /* 31 */
    results[k++] = calls(-70000);
    /* k is 33 here, the number of words written before it. */
    results[k] = k;                                                 /* 33: the count */
    return results;
}
