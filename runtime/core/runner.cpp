/* runner.cpp: running a guest program.  The runner that loads the LE file,
 * builds the PSP and calls the translated entry is not built yet; until it is,
 * a request to run a program ends in a fatal report that says so, an exec is
 * refused and an exit is fatal. */
#include "runner.h"

int rt_run_program(const char *name, const char *tail)
{
    rt_log("==== %s %s\n", name, tail);
    rt_fatal("cannot run %s: the program runner is not built yet", name);
}

int rt_exec_program(const char *name, const char *tail)
{
    (void)name;
    (void)tail;
    return -1;
}

void rt_exit(u32 code)
{
    rt_fatal("program exit %u: the program runner is not built yet", code);
}
