/* The start of a gen_c.py program built for the build machine itself, for
 * gen_c_check.sh: the same result words as guest_start.c, printed one a line
 * in hexadecimal.  The C library gives memcpy and the rest. */
#include <stdio.h>

typedef unsigned int u32;

#define WORDS 32

static u32 results[WORDS];

int program_main(int argc, char **argv);

void fuzz_after_value(u32 v)
{
    u32 n = results[2]++;
    if (n < WORDS - 4)
        results[4 + n] = v;
}

void fuzz_main_end(u32 v) { results[1] = v; }

int main(int argc, char **argv)
{
    results[3] = (u32)program_main(argc, argv);
    results[0] = 0xFDD0D0E5u;
    for (int i = 0; i < WORDS; i++)
        printf("%08x\n", results[i]);
    return 0;
}
