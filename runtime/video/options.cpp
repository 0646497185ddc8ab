/* options.cpp: the settings file quendar_pc.ini.  The cached [video] and
 * [input] values are not read or written yet: they keep their built-in
 * defaults, and the window menu's changes last for the run only.  Single
 * keys are read and written through the Windows profile functions on
 * opt_path (nothing sets the path at start yet). */
#include "options.h"

#include <windows.h>

char opt_path[OPT_PATH_SIZE];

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

static int opt_path_usable(void) { return opt_path[0] != 0; }

static s32 opt_clamp(s32 v, s32 min, s32 max)
{
    if (v >= max)
        return max;
    if (v < min)
        return min;
    return v;
}

s32 opt_get_int(const char *section, const char *key, s32 def, s32 min, s32 max)
{
    s32 v = def;
    if (opt_path_usable())
        v = (s32)GetPrivateProfileIntA(section, key, def, opt_path);
    return opt_clamp(v, min, max);
}

void opt_set_int(const char *section, const char *key, s32 value)
{
    char text[16];
    snprintf(text, sizeof text, "%d", (int)value);
    opt_set_string(section, key, text);
}

void opt_get_string(const char *section, const char *key, const char *def, char *buf, u32 size)
{
    if (!buf || size == 0)
        return;
    if (opt_path_usable()) {
        GetPrivateProfileStringA(section, key, def, buf, size, opt_path);
        return;
    }
    snprintf(buf, size, "%s", def ? def : "");
}

void opt_set_string(const char *section, const char *key, const char *text)
{
    if (opt_path_usable())
        WritePrivateProfileStringA(section, key, text, opt_path);
}
