/* The native x86-64 runner of a benchmark guest's source:
 *   bench_native_NAME.exe REPS   prints "<milliseconds> <checksum>" */
#include "bench.h"

#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

volatile u32 bench_reps_native;

int main(int argc, char **argv)
{
    bench_reps_native = argc > 1 ? (u32)strtoul(argv[1], 0, 10) : 1;
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    u32 *r = run();
    QueryPerformanceCounter(&b);
    u32 sum = 0;
    for (int i = 0; i < BENCH_WORDS; i++)
        sum = sum * 31 + r[i];
    printf("%.3f %08x\n", (double)(b.QuadPart - a.QuadPart) * 1000.0 / (double)f.QuadPart, sum);
    return 0;
}
