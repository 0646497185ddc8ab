/* Runs the guest program's object code natively (32-bit) and prints its
 * results as a C table for the test. */
#include <stdio.h>

unsigned int *run(void);

int main(void)
{
    unsigned int *r = run();
    printf("/* results of the guest program run natively */\nstatic const unsigned int cprog_expected[] = {\n");
    for (int i = 0; i < 64; i++)
        printf("    0x%08xu,\n", r[i]);
    printf("};\n");
    return 0;
}
