/* game_glue.h: what is particular to this game, as the runtime, the window
 * and the presenter see it. */
#ifndef QUENDAR_GAME_GLUE_H
#define QUENDAR_GAME_GLUE_H

#include "../core/rt.h"

#include <windows.h>

#define GAME_KEY_COUNT 14
#define GAME_KEYS_ADDR 0x8021B8u       /* the game's key block ... */
#define GAME_KEYS_COPY_ADDR 0x802039u  /* ... and its second copy */
#define GAME_KEYS_FILE_OFFSET 3

extern const u8 keys_wasd[GAME_KEY_COUNT];
extern const u8 keys_keypad[GAME_KEY_COUNT];

void game_run(void);
void game_exec_hook(const char *name);
int game_exec_allowed(const char *name, const char *tail);
int game_movie_lines_active(void);
const char *game_cd_label(void);
const char *game_ini_template(void);
void game_menu_add_view_items(HMENU video_menu);
void game_menu_add_input_items(HMENU input_menu);
void game_menu_update_checks(HMENU menu);
int game_menu_command(int id);
const char *game_controls_text(void);
const char *game_about_text(void);
void game_set_keys(const u8 keys[GAME_KEY_COUNT]);

#endif
