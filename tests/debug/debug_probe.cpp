/* debug_probe: quendar.exe's start-up around the translated spin guest, so
 * the debug aids and the profiler run as in the main program.  Its own
 * symbols (debug_probe.syms) let the tests turn host addresses into
 * functions. */
#include "rt.h"
#include "runner.h"
#include "startup.h"
#include "video/profiler.h"

#include <stdlib.h>

extern const guest_program spin_program;

/* Registered before the start-up, so it runs after every exit step the
 * start-up registers: a sampler still running here could be stopped by the
 * process's end with the main thread suspended. */
static void report_sampler_at_exit(void)
{
    if (prof_stop())
        rt_log("probe: sampler still running at exit\n");
}

int main(int argc, char **argv)
{
    atexit(report_sampler_at_exit);
    rt_game_program = &spin_program;
    rt_movie_program = 0;
    return rt_main(argc, argv);
}
