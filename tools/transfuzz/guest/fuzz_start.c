/* The start and platform glue of a generated program run as a guest: run
 * calls its main and returns the address of the result words.
 *   word 0     FDD0D0E5h once main has returned
 *   word 1     the program's checksum
 *   word 2     how many values it hashed
 *   word 3     main's return value
 *   word 4..31 the CRC after each of the first 28 values hashed (where a
 *              run first goes wrong) */
#include <stddef.h>
#include <stdint.h>

#define FUZZ_WORDS 32
#define FUZZ_TRAIL 28

static uint32_t fuzz_results[FUZZ_WORDS];

int main(int argc, char *argv[]);

#include "fuzz_mem.inc"

int strcmp(const char *a, const char *b)
{
    const volatile unsigned char *x = (const void *)a, *y = (const void *)b;
    while (*x && *x == *y)
        x++, y++;
    return *x - *y;
}

/* Generated programs print only when asked to (an argument "1"): never here. */
int printf(const char *fmt, ...)
{
    (void)fmt;
    return 0;
}

void fuzz_after_value(uint32_t crc)
{
    uint32_t n = fuzz_results[2]++;
    if (n < FUZZ_TRAIL)
        fuzz_results[4 + n] = crc ^ 0xFFFFFFFFu;
}

void fuzz_main_end(uint32_t crc)
{
    fuzz_results[1] = crc;
}

uint32_t *run(void)
{
    static char name[] = "guest";
    static char *argv[] = {name, 0};
    fuzz_results[3] = (uint32_t)main(1, argv);
    fuzz_results[0] = 0xFDD0D0E5u;
    return fuzz_results;
}
