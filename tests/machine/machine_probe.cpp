/* machine_probe: checks the real 1 ms poll timer in a process of its own.
 * Exit code 0: the first INT started the timer and it set poll_flag;
 * 2: poll_flag was set before any INT; 3: the timer was not started;
 * 4: poll_flag was never set; 5: SDL's timer could not be initialised. */
#include "rt.h"
#include "machine.h"

#include <SDL.h>

int main(void)
{
    SDL_SetMainReady();
    if (SDL_Init(SDL_INIT_TIMER) < 0)
        return 5;
    SDL_Delay(20);
    if (poll_flag)
        return 2;
    rt_int(0x15, 0x401000);
    if (!poll_timer_started)
        return 3;
    /* wait for the flag, polling; the bound only guards against a hang */
    for (int i = 0; i < 10000 && !poll_flag; i++)
        SDL_Delay(1);
    if (!poll_flag)
        return 4;
    poll_flag = 0;
    for (int i = 0; i < 10000 && !poll_flag; i++)
        SDL_Delay(1);
    return poll_flag ? 0 : 4; /* the timer repeats */
}
