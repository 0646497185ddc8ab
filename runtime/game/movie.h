/* movie.h: the movie hooks, the intro skip and the game-speed pacing. */
#ifndef QUENDAR_MOVIE_H
#define QUENDAR_MOVIE_H

#include "rt.h"

/* 1 once Esc was read in the current run of the movie player. */
extern s32 movie_abort;
/* Performance-counter time at which the next game step is due; 0 before the first wait. */
extern u64 speed_deadline;

/* The clock the game-speed wait runs on: SDL's performance counter, its
 * frequency and SDL_Delay, behind one seam so tests can drive time. */
extern u64 (*speed_counter)(void);
extern u64 (*speed_frequency)(void);
extern void (*speed_delay)(u32 ms);

/* The command tail to give a program the game executes. */
const char *movie_exec_args(const char *name, const char *tail);

/* Non-zero when the game's intro loop is to end at its next check. */
int game_intro_skip(void);

void N_movie_play(void);
void movie_key_poll(void);
void speed_frame_wait(void);

#endif
