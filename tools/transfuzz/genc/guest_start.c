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

#include "../guest/fuzz_mem.inc"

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
