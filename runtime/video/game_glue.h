/* game_glue.h: what is particular to this game, as the runtime, the window
 * and the presenter see it. */
#ifndef QUENDAR_GAME_GLUE_H
#define QUENDAR_GAME_GLUE_H

#include "../core/rt.h"

#include <windows.h>

/* The game's window menu ids. */
#define GAME_MENU_MOVIE_LINES 2001
#define GAME_MENU_SKIP_INTRO 2002
#define GAME_MENU_WIDE_VIEW 2003
#define GAME_MENU_KEYS_WASD 2010
#define GAME_MENU_KEYS_KEYPAD 2011
#define GAME_MENU_NET_JOIN 2020
#define GAME_MENU_NET_LAN 2021
#define GAME_MENU_SPEED_BASE 2100
#define GAME_MENU_SPEED_75 2175
#define GAME_MENU_SPEED_100 2200
#define GAME_MENU_SPEED_125 2225

#define GAME_KEY_COUNT 14
#define GAME_KEYS_ADDR 0x8021B8u       /* the game's key block ... */
#define GAME_KEYS_COPY_ADDR 0x802039u  /* ... and its second copy */
#define GAME_KEYS_FILE_OFFSET 3

extern const u8 keys_wasd[GAME_KEY_COUNT];
extern const u8 keys_keypad[GAME_KEY_COUNT];

/* Called directly. */
void game_run(void);
void game_exec_hook(const char *name);
void game_menu_add_input_items(HMENU input_menu);
void game_menu_update_checks(HMENU menu);
int game_menu_command(int id);
const char *game_controls_text(void);
const char *game_about_text(void);
void game_set_keys(const u8 keys[GAME_KEY_COUNT]);

/* Optional hooks (game_hooks.cpp, linked into the game program only). */
int game_exec_allowed(const char *name, const char *tail);
int game_movie_lines_active(void);
const char *game_cd_label(void);
const char *game_ini_template(void);
void game_menu_add_view_items(HMENU video_menu);

#endif
