/* options.h: the settings file quendar_pc.ini beside the program.
 *
 * [video] and [input] are read once by opt_load into the opt_ globals, which
 * the window menu changes and opt_save writes back.  [game] and [net] are
 * never cached: their users read them through opt_get_int / opt_get_string
 * at the moment they need them. */
#ifndef QUENDAR_OPTIONS_H
#define QUENDAR_OPTIONS_H

#include "../core/rt.h"

#define OPT_PATH_SIZE 700

extern char opt_path[OPT_PATH_SIZE];

extern s32 opt_fullscreen;
extern s32 opt_filter;
extern s32 opt_sharpen;
extern s32 opt_fxaa;
extern s32 opt_aspect;
extern s32 opt_vsync;
extern s32 opt_render_scale;
extern s32 opt_show_fps;
extern s32 opt_frame_limit;
extern s32 opt_widescreen;
extern s32 opt_hd_text;
extern s32 opt_mouse_sensitivity;
extern s32 opt_invert_mouse_y;

/* The key's value, or the default when it or the file is missing, clamped:
 * at or above the maximum gives the maximum, then below the minimum gives
 * the minimum. */
s32 opt_get_int(const char *section, const char *key, s32 def, s32 min, s32 max);
void opt_set_int(const char *section, const char *key, s32 value);
void opt_get_string(const char *section, const char *key, const char *def, char *buf, u32 size);
void opt_set_string(const char *section, const char *key, const char *text);

/* Formats the path, writes the default text when the file does not exist,
 * migrates old files and reads [video] and [input]. */
void opt_load(const char *folder);
/* Writes the [video] and [input] values the window menu changes. */
void opt_save(void);
void opt_save_fullscreen(void);

/* Where opt_load takes the [game]/[net] default text from: the game module's
 * optional hook, or null without one (tests set it). */
extern const char *(*opt_template_source)(void);

/* The [video] part of the default text. */
extern const char opt_video_template[];

#endif
