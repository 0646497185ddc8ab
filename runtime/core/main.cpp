/* main.cpp: the entry of quendar.exe. */
#include "startup.h"

#include <SDL.h>

int main(int argc, char **argv)
{
    SDL_SetMainReady();
    return rt_main(argc, argv);
}
