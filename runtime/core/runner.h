/* runner.h: running guest programs, DOS exec and exit. */
#ifndef QUENDAR_RUNNER_H
#define QUENDAR_RUNNER_H

#include "rt.h"

/* Runs a child program (name without folder and extension) to its end in the
 * running program's memory; returns its exit code, 0 when skipped, or a
 * negative value when refused. */
int rt_exec_program(const char *name, const char *tail);

/* Ends the running program with the exit code; never returns. */
void rt_exit(u32 code) RT_NORETURN;

#endif
