/* runner.h: running guest programs, DOS exec and exit. */
#ifndef QUENDAR_RUNNER_H
#define QUENDAR_RUNNER_H

#include "rt.h"

/* The two guest programs this build runs: set before start-up by main (the
 * generated code's descriptors) or by a test (its own); null when absent. */
extern const guest_program *rt_game_program;
extern const guest_program *rt_movie_program;

/* Runs a child program (name without folder and extension) to its end in the
 * running program's memory; returns its exit code, 0 when skipped, or a
 * negative value when refused. */
int rt_exec_program(const char *name, const char *tail);

/* Ends the running program with the exit code; never returns. */
void rt_exit(u32 code) RT_NORETURN;

/* Writes the PSP at 1000h and the environment block at 1200h. */
void rt_build_psp(const char *dos_path, const char *tail);

/* Called at every program start and exec (the game module resets the sound). */
void game_exec_hook(const char *name);

#endif
