/* debug_probe: quendar.exe's start-up around the translated spin guest, so
 * the debug aids and the profiler run as in the main program.  Its own
 * symbols (debug_probe.syms) let the tests turn host addresses into
 * functions. */
#include "rt.h"
#include "runner.h"
#include "startup.h"

extern const guest_program spin_program;

int main(int argc, char **argv)
{
    rt_game_program = &spin_program;
    rt_movie_program = 0;
    return rt_main(argc, argv);
}
