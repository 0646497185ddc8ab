/* game_glue.cpp: the game program's start from main and its exec hooks. */
#include "../core/rt.h"

#include <stdlib.h>

void game_run(void)
{
    const char *tail = getenv("XQ_ARGS");
    rt_run_program("QUENDAR", tail ? tail : "");
}
