/* SDL.h stand-in for the sound harnesses: the mixer's declarations (from
 * the native mixer test's stand-in) and the tick count the sample natives
 * log with.  sound_host.h defines them; no device is ever opened. */
#ifndef QUENDAR_COVFUZZ_SDL_H
#define QUENDAR_COVFUZZ_SDL_H

#include "../../soundfuzz/sdl_stand_in/SDL.h"

uint32_t SDL_GetTicks(void);

#endif
