/* The guest that does nothing: its run time is the runner's own cost. */
#include "bench.h"

static u32 results[BENCH_WORDS];

u32 *run(void)
{
    results[0] = BENCH_REPS;
    return results;
}
