/* window.cpp: the main window, its menu and the mapping of mouse positions
 * between the client area and the game's pixels.  The window is not created
 * yet: the program runs without one, so there is no focus, positions pass
 * unchanged and the host pointer is never moved. */
#include "window.h"
#include "options.h"

#include <SDL.h>

static SDL_Window *main_window;

void video_init(void) {}

int video_has_focus(void)
{
    return main_window && (SDL_GetWindowFlags(main_window) & SDL_WINDOW_INPUT_FOCUS) ? 1 : 0;
}

void video_window_to_game(s32 x, s32 y, s32 *gx, s32 *gy)
{
    *gx = x;
    *gy = y;
}

void video_warp_mouse(s32 gx, s32 gy)
{
    (void)gx;
    (void)gy;
}

/* Without a window only the setting changes. */
void video_set_fullscreen(int on) { opt_fullscreen = on ? 1 : 0; }

/* Without a window no menu exists and no command arrives. */
void menu_command(u32 id) { rt_log("menu: command %u without a menu\n", id); }
