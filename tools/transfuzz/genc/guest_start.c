/* The start of a gen_c.py program run as a guest, for gen_c_check.sh: run
 * calls main and returns the address of the result words.
 *   word 0     FDD0D0E5h once main has returned
 *   word 1     the program's checksum (the fold of every section's value)
 *   word 2     how many section values it reported
 *   word 3     main's return value
 *   word 4..31 each section's value */
typedef unsigned int u32;
typedef __SIZE_TYPE__ size_t;

#define WORDS 32

static u32 results[WORDS];

int main(int argc, char **argv);

/* Byte loops through volatile pointers: the compiler must not turn them
 * back into calls of themselves. */
void *memcpy(void *dst, const void *src, size_t n)
{
    volatile unsigned char *d = dst;
    const volatile unsigned char *s = src;
    while (n--)
        *d++ = *s++;
    return dst;
}

void *memmove(void *dst, const void *src, size_t n)
{
    volatile unsigned char *d = dst;
    const volatile unsigned char *s = src;
    if (d < s) {
        while (n--)
            *d++ = *s++;
    } else {
        while (n--)
            d[n] = s[n];
    }
    return dst;
}

void *memset(void *dst, int c, size_t n)
{
    volatile unsigned char *d = dst;
    while (n--)
        *d++ = (unsigned char)c;
    return dst;
}

int memcmp(const void *a, const void *b, size_t n)
{
    const volatile unsigned char *x = a, *y = b;
    for (; n; n--, x++, y++)
        if (*x != *y)
            return *x - *y;
    return 0;
}

void fuzz_after_value(u32 v)
{
    u32 n = results[2]++;
    if (n < WORDS - 4)
        results[4 + n] = v;
}

void fuzz_main_end(u32 v) { results[1] = v; }

u32 *run(void)
{
    static char name[] = "guest";
    static char *argv[] = {name, 0};
    results[3] = (u32)main(1, argv);
    results[0] = 0xFDD0D0E5u;
    return results;
}
