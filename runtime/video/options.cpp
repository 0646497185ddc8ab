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

/* Not read yet: every key answers its default, clamped as the file reader
 * clamps; a write is dropped. */
s32 opt_get_int(const char *section, const char *key, s32 def, s32 min, s32 max)
{
    (void)section;
    (void)key;
    if (def >= max)
        return max;
    if (def < min)
        return min;
    return def;
}

void opt_set_int(const char *section, const char *key, s32 value)
{
    (void)section;
    (void)key;
    (void)value;
}
