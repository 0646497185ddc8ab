/* The 64-bit helpers the compilers call for a guest (division, remainder,
 * and shifts at -Oz), as plain i486 code built by gcc -O2 with the options
 * that give them the convention the program's build calls them in (see
 * helper_convention in transfuzz.py).  Division is shift and subtract, so
 * nothing here calls a helper itself. */
#include <stdint.h>

#define HELPER __attribute__((used))

static uint64_t udivmod(uint64_t n, uint64_t d, uint64_t *rem)
{
    uint64_t q = 0, r = 0;
    if (d == 0) {
        /* the program divides by zero only where its own checks failed:
         * the processor's divide error would stop the run either way */
        volatile uint32_t zero = 0;
        q = 1u / zero;
    }
    for (int i = 63; i >= 0; i--) {
        r = (r << 1) | ((n >> i) & 1);
        if (r >= d) {
            r -= d;
            q |= (uint64_t)1 << i;
        }
    }
    if (rem)
        *rem = r;
    return q;
}

HELPER uint64_t __udivdi3(uint64_t n, uint64_t d) { return udivmod(n, d, 0); }

HELPER uint64_t __umoddi3(uint64_t n, uint64_t d)
{
    uint64_t r;
    udivmod(n, d, &r);
    return r;
}

HELPER uint64_t __udivmoddi4(uint64_t n, uint64_t d, uint64_t *rem) { return udivmod(n, d, rem); }

static uint64_t magnitude(int64_t v) { return v < 0 ? 0 - (uint64_t)v : (uint64_t)v; }

HELPER int64_t __divdi3(int64_t n, int64_t d)
{
    uint64_t q = udivmod(magnitude(n), magnitude(d), 0);
    return (int64_t)(((n < 0) != (d < 0)) ? 0 - q : q);
}

HELPER int64_t __moddi3(int64_t n, int64_t d)
{
    uint64_t r;
    udivmod(magnitude(n), magnitude(d), &r);
    return (int64_t)(n < 0 ? 0 - r : r);
}

HELPER int64_t __divmoddi4(int64_t n, int64_t d, int64_t *rem)
{
    int64_t q = __divdi3(n, d);
    *rem = n - q * d;
    return q;
}

HELPER uint64_t __lshrdi3(uint64_t v, int n) { return v >> n; }
HELPER uint64_t __ashldi3(uint64_t v, int n) { return v << n; }
HELPER int64_t __ashrdi3(int64_t v, int n) { return v >> n; }
HELPER int64_t __muldi3(int64_t a, int64_t b) { return (int64_t)((uint64_t)a * (uint64_t)b); }
