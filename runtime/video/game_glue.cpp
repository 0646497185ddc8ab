/* game_glue.cpp: the game program's start from main and its exec hooks. */
#include "../core/rt.h"
#include "../core/runner.h"
#include "../sound/sequencer.h"

#include <stdlib.h>

void game_run(void)
{
    const char *tail = getenv("XQ_ARGS");
    rt_run_program("QUENDAR", tail ? tail : "");
}

/* No sound of the previous program may survive into the next one. */
void game_exec_hook(const char *name)
{
    (void)name;
    snd_reset();
}
