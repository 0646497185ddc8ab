/* profiler.h: the sampling profiler (XQ_PROF).  A thread of its own samples
 * the main thread's instruction pointer about once a millisecond and keeps
 * a histogram of image offsets, written to prof.txt every two seconds. */
#ifndef QUENDAR_PROFILER_H
#define QUENDAR_PROFILER_H

#include "../core/rt.h"

#define PROF_SLOTS 0x100000u /* 2^20 */
#define PROF_PROBE 64u

void prof_start(void);

/* Ends the sampling thread and frees its tables; the start registers it to
 * run at exit.  Returns whether a sampling thread was running. */
bool prof_stop(void);

/* Counts one sample of offset in the open-addressed tables: its home slot
 * and the 63 after it (wrapping at 2^20); returns the slot that counted it,
 * or -1 when all 64 hold other offsets and the sample is dropped. */
s32 prof_count(u32 *offsets, u32 *hits, u32 offset);

/* Writes one line "%x %u" (offset, count) for every slot whose count is not
 * 0, in slot order; 1 when every line reached the file (flushed), 0 when a
 * write failed. */
int prof_write_lines(FILE *f, const u32 *offsets, const u32 *hits);

/* The home slot of an offset. */
static inline u32 prof_home_slot(u32 offset) { return (u32)((offset >> 4) * 0x9E3779B1u) >> 12; }

#endif
