/* movie.h: the movie hooks, the intro skip and the game-speed pacing. */
#ifndef QUENDAR_MOVIE_H
#define QUENDAR_MOVIE_H

#include "rt.h"

/* Non-zero when the game's intro loop is to end at its next check. */
int game_intro_skip(void);

void N_movie_play(void);
void movie_key_poll(void);
void speed_frame_wait(void);

#endif
