/* profiler.cpp: the sampling profiler (XQ_PROF).  Not available yet: it
 * never starts. */
#include "../core/rt.h"

void prof_start(void) {}
