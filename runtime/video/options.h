/* options.h: the settings file quendar_pc.ini and the cached [video] and
 * [input] values. */
#ifndef QUENDAR_OPTIONS_H
#define QUENDAR_OPTIONS_H

#include "../core/rt.h"

extern s32 opt_fullscreen, opt_filter, opt_sharpen, opt_fxaa, opt_aspect, opt_vsync,
    opt_render_scale, opt_show_fps, opt_frame_limit, opt_widescreen, opt_hd_text,
    opt_mouse_sensitivity, opt_invert_mouse_y;

void opt_load(const char *folder);
void opt_save(void);
void opt_save_fullscreen(void);
s32 opt_get_int(const char *section, const char *key, s32 def, s32 min, s32 max);
void opt_set_int(const char *section, const char *key, s32 value);
void opt_get_string(const char *section, const char *key, const char *def, char *buf, u32 size);
void opt_set_string(const char *section, const char *key, const char *text);

#endif
