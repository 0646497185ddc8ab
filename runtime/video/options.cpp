/* options.cpp: the settings file quendar_pc.ini.  Not read or written yet:
 * every setting keeps its built-in default, and the window menu's changes
 * last for the run only. */
#include "options.h"

s32 opt_fullscreen = 1, opt_filter = 4, opt_sharpen = 1, opt_fxaa = 0, opt_aspect = 0, opt_vsync = 1,
    opt_render_scale = 4, opt_show_fps = 0, opt_frame_limit = 0, opt_widescreen = 1, opt_hd_text = 1,
    opt_mouse_sensitivity = 100, opt_invert_mouse_y = 0;

void opt_load(const char *folder)
{
    (void)folder;
}

/* Not written yet: the values stay in memory for the run. */
void opt_save(void) {}
void opt_save_fullscreen(void) {}
