/* window.h: the main window, its menu and the mapping of mouse positions
 * between the client area and the game's pixels. */
#ifndef QUENDAR_WINDOW_H
#define QUENDAR_WINDOW_H

#include "../core/rt.h"

void video_init(void);
void menu_command(u32 id);
void menu_update_checks(void);
void video_set_fullscreen(int on);
void video_set_window_size(s32 width, s32 height);
int video_has_focus(void);
double video_client_aspect(void);
/* A client-area position to game pixels; positions in the black bars map
 * outside the frame. */
void video_window_to_game(s32 x, s32 y, s32 *gx, s32 *gy);
/* Moves the host pointer to a game pixel. */
void video_warp_mouse(s32 gx, s32 gy);

#endif
