/* window.h: the main window as other modules see it. */
#ifndef QUENDAR_WINDOW_H
#define QUENDAR_WINDOW_H

#include "../core/rt.h"

/* The client area's size; 0 without a window or when it cannot be read. */
int video_client_size(s32 *width, s32 *height);

/* Sets the window title; nothing without a window. */
void video_set_title(const char *text);

#endif
