/* bench.h: what the benchmark guests share.  The same source is built for
 * the guest (gcc -m32, run translated, on the reference CPU) and natively for
 * x86-64 (the physical-limit reference); each exports `run`, which repeats
 * its work the number of times the runner asks for and returns the address
 * of a table of BENCH_WORDS results. */
#ifndef BENCH_H
#define BENCH_H

typedef unsigned int u32;
typedef unsigned char u8;

#define BENCH_WORDS 8
#define NOINLINE __attribute__((noinline))

#ifdef __x86_64__
extern volatile u32 bench_reps_native;
#define BENCH_REPS bench_reps_native
#else
/* the runner writes the repeat count at this guest address before the entry */
#define BENCH_REPS (*(volatile u32 *)0x80000)
#endif

u32 *run(void);

#endif
