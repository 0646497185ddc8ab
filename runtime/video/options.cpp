/* options.cpp: the settings file quendar_pc.ini.  Not read yet: every
 * setting keeps its built-in default. */
#include "options.h"

s32 opt_fullscreen = 1;
s32 opt_mouse_sensitivity = 100;
s32 opt_invert_mouse_y = 0;

void opt_load(const char *folder)
{
    (void)folder;
}
