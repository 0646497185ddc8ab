/* hr_probe.h: the entry of every packet and rasterizer native, with the
 * per-packet trace of a comparison run and the pixel probe. */
#ifndef QUENDAR_HR_PROBE_H
#define QUENDAR_HR_PROBE_H

#include "rt.h"

/* Runs a native's body; writes a trace line while a trace file is open, or
 * logs the probed pixel's changes while XQ_PROBE names one. */
void hr_probe_call(void (*body)(void), const char *label);

/* Opens the trace file of a comparison run ("w"); one that cannot be opened
 * is skipped.  hr_trace_end closes it. */
void hr_trace_begin(const char *name);
void hr_trace_end(void);

#endif
