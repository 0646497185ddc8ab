/* keymouse.exe: the runtime's program entry with the translated input guest
 * as its game program, so that the end-to-end input test drives a real
 * window of the whole program. */
#include "runner.h"
#include "startup.h"

#include <SDL.h>

extern const guest_program input_program;

int main(int argc, char **argv)
{
    SDL_SetMainReady();
    rt_game_program = &input_program;
    rt_movie_program = 0;
    return rt_main(argc, argv);
}
