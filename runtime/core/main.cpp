/* main.cpp: the entry of quendar.exe. */
#include "runner.h"
#include "startup.h"

#include <SDL.h>

/* The two guest programs' descriptors, from the generated code. */
extern const guest_program game_program;
extern const guest_program movie_program;

int main(int argc, char **argv)
{
    SDL_SetMainReady();
    rt_game_program = &game_program;
    rt_movie_program = &movie_program;
    return rt_main(argc, argv);
}
