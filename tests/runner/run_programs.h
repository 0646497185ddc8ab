/* The two tiny guest programs of the runner tests: real LE files whose
 * entries sit at the first byte of their code objects, with host functions
 * standing in for their translated code that do what each test sets. */
#pragma once
#include "runner.h"

#include <string>

#define GAME_ENTRY 0x410000u
#define GAME_DATA 0x411000u /* the data object, 12345678h as the loader places it */
#define MOVIE_ENTRY 0x3010000u

/* What the "guest" programs do when they run; 0 does nothing. */
extern void (*game_body)(void);
extern void (*movie_body)(void);

extern const code_map_entry game_map[], movie_map[];
extern const u32 one_entry;
extern const native_hook no_hooks[];
extern const guest_program test_game, test_movie;

/* Fresh guest memory and log, a temporary root with the two program files in
 * its hd folder and an empty cd folder, the DOS drives on it, and the two
 * programs as the game and the movie player.  Returns the root. */
std::string run_programs_setup(const char *temp_name);
