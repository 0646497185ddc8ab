/* window.h: the main window, its menu and the mapping of mouse positions
 * between the client area and the game's pixels. */
#ifndef QUENDAR_WINDOW_H
#define QUENDAR_WINDOW_H

#include "../core/rt.h"

#include <windows.h>

struct SDL_Window;
extern SDL_Window *main_window;
extern HWND main_hwnd;
extern HMENU main_menu;

/* Creates the window, the Direct3D 9 device, the shaders and the menu. */
void video_init(void);

void menu_command(u32 id);
void menu_update_checks(void);
void video_set_fullscreen(int on);
void video_set_window_size(s32 width, s32 height);
int video_has_focus(void);
/* Client width / height; 0 without a window or a readable client area. */
double video_client_aspect(void);

/* The client area's size; 0 without a window or when it cannot be read. */
int video_client_size(s32 *width, s32 *height);

/* Sets the window title; nothing without a window. */
void video_set_title(const char *text);

/* A client-area position to game pixels; positions in the black bars map
 * outside the frame. */
void video_window_to_game(s32 x, s32 y, s32 *gx, s32 *gy);
/* The client position of a game pixel: one that maps back to it whenever
 * one does; 0 without a window, a readable client area or a video mode. */
int video_game_to_client(s32 gx, s32 gy, s32 *cx, s32 *cy);
/* Moves the host pointer to a game pixel. */
void video_warp_mouse(s32 gx, s32 gy);
/* The client area's size; 0 without a window or when it cannot be read. */
int video_client_size(s32 *width, s32 *height);
/* Sets the window title; nothing without a window. */
void video_set_title(const char *text);

#endif
