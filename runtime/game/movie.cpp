/* movie.cpp: movie hooks, intro skip and game speed.  Not built yet: the
 * intro runs in full, the movie hook plays every movie through the player's
 * own routine, and the replacing natives stop with a fatal error. */
#include "movie.h"

int game_intro_skip(void) { return 0; }

void N_movie_play(void)
{
    if (!call_original("N_movie_play"))
        rt_fatal("native %s is not built yet", "N_movie_play");
}

void movie_key_poll(void) { rt_fatal("native %s is not built yet", "movie_key_poll"); }
void speed_frame_wait(void) { rt_fatal("native %s is not built yet", "speed_frame_wait"); }
