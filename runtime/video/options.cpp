/* options.cpp: the settings file quendar_pc.ini, read and written through
 * the Windows profile functions. */
#include "options.h"

#include <stdlib.h>
#include <string.h>

#include <windows.h>

/* The game module's [game]/[net] default text, present only when the build
 * has it. */
const char *game_ini_template(void) __attribute__((weak));

const char *(*opt_template_source)(void) = game_ini_template;

char opt_path[OPT_PATH_SIZE];

s32 opt_fullscreen = 1;
s32 opt_filter = 4;
s32 opt_sharpen = 1;
s32 opt_fxaa = 0;
s32 opt_aspect = 0;
s32 opt_vsync = 1;
s32 opt_render_scale = 4;
s32 opt_show_fps = 0;
s32 opt_frame_limit = 0;
s32 opt_widescreen = 1;
s32 opt_hd_text = 1;
s32 opt_mouse_sensitivity = 100;
s32 opt_invert_mouse_y = 0;

const char opt_video_template[] =
    "; Xandrel Quendar - PC options\r\n"
    "\r\n"
    "[video]\r\n"
    "; 1 = start in fullscreen, 0 = in a window (Alt+Enter switches and is remembered)\r\n"
    "Fullscreen=1\r\n"
    "; How the game's own picture is brought up to your screen:\r\n"
    "; Filter: 4 xBR (smooth edges, sharp), 0 nearest (blocky), 1 bilinear (soft), 2 bicubic (smooth), 3 sharp bilinear\r\n"
    "Filter=4\r\n"
    "; Sharpen: contrast-adaptive sharpening after upscaling, 0 off, 1 low, 2 medium, 3 high\r\n"
    "Sharpen=1\r\n"
    "; FXAA: smooth jagged edges of the game's picture before upscaling, 0/1\r\n"
    "FXAA=0\r\n"
    "; Aspect: 0 4:3 like the original monitors, 1 stretch to the screen, 2 whole multiples (square pixels)\r\n"
    "Aspect=0\r\n"
    "; RenderScale: the game's live 3D is rendered at this multiple of its own resolution (1 = original, up to 6)\r\n"
    "RenderScale=4\r\n"
    "; Widescreen: 0 off, 1 zoom to the picture (removes black bars, never cuts or stretches),\r\n"
    ";             2 fill the screen (cuts some of the top and bottom, follows the action)\r\n"
    "Widescreen=1\r\n"
    "ShowFPS=0\r\n"
    "SettingsVersion=2\r\n";

/* Empty when the path did not fit: then every read gives its default and
 * nothing is written. */
static int opt_path_usable(void) { return opt_path[0] != 0; }

static s32 opt_clamp(s32 v, s32 min, s32 max)
{
    if (v >= max)
        return max;
    if (v < min)
        return min;
    return v;
}

/* A value that is a whole decimal number, sign allowed, and nothing else. */
static int opt_parse_decimal(const char *text, long long *value)
{
    const char *p = text;
    if (*p == '+' || *p == '-')
        p++;
    size_t digits = strspn(p, "0123456789");
    if (digits == 0 || digits > 12 || p[digits] != 0)
        return 0;
    *value = strtoll(text, 0, 10);
    return 1;
}

/* Keys whose value was not used as written, each reported once for each
 * text it held, so that values read at every frame log once. */
#define OPT_REPORTED_MAX 32
#define OPT_RAW_SIZE 64

struct opt_reported_key {
    char section[16], key[32], raw[OPT_RAW_SIZE];
};

static opt_reported_key opt_reported[OPT_REPORTED_MAX];
static u32 opt_reported_count;

/* True when this text of this key has not been reported yet (it is noted). */
static int opt_report_first_time(const char *section, const char *key, const char *raw)
{
    for (u32 i = 0; i < opt_reported_count; i++) {
        opt_reported_key *r = &opt_reported[i];
        if (strcmp(r->section, section) == 0 && strcmp(r->key, key) == 0) {
            if (strcmp(r->raw, raw) == 0)
                return 0;
            snprintf(r->raw, sizeof r->raw, "%s", raw);
            return 1;
        }
    }
    if (opt_reported_count == OPT_REPORTED_MAX)
        return 0;
    opt_reported_key *r = &opt_reported[opt_reported_count++];
    snprintf(r->section, sizeof r->section, "%s", section);
    snprintf(r->key, sizeof r->key, "%s", key);
    snprintf(r->raw, sizeof r->raw, "%s", raw);
    return 1;
}

/* Logs a key present in the file whose text did not give the value used. */
static void opt_check_written(const char *section, const char *key, const char *raw, s32 used, s32 min, s32 max)
{
    long long written;
    if (opt_parse_decimal(raw, &written) && written == used)
        return;
    if (!opt_report_first_time(section, key, raw))
        return;
    rt_log("options: [%s] %s=%s is not a number from %d to %d; using %d\n", section, key, raw, (int)min, (int)max,
           (int)used);
}

/* The value of a text that is a decimal number and nothing else (a sign,
 * then digits), held at the 32-bit limits; 0 for any other text, and for a
 * text cut by its buffer whose number the cut part does not settle.  The
 * profile reader wraps a number past 32 bits round (4294967396 reads as 100,
 * 2147483648 as -2147483648), which would pass as a value in range or clamp
 * to the bound on the wrong side. */
static int opt_read_decimal(const char *text, int cut, s32 *value)
{
    const char *p = text;
    int negative = *p == '-';
    if (*p == '+' || *p == '-')
        p++;
    size_t digits = strspn(p, "0123456789");
    if (digits == 0 || p[digits] != 0)
        return 0;
    long long v = 0;
    u32 significant = 0;
    for (size_t i = 0; i < digits; i++) {
        if (significant > 10)
            break; /* past 32 bits whatever follows */
        v = v * 10 + (p[i] - '0');
        if (v)
            significant++;
    }
    if (cut && significant <= 10)
        return 0;
    if (negative)
        v = -v;
    *value = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (s32)v;
    return 1;
}

s32 opt_get_int(const char *section, const char *key, s32 def, s32 min, s32 max)
{
    if (!opt_path_usable())
        return opt_clamp(def, min, max);
    /* One read of the text serves the value and the check (keys are read
     * every frame); the profile reader parses any text that is not a plain
     * decimal number (hexadecimal, a number followed by a comment) as before.  A
     * text no key can hold tells a missing key from an empty value. */
    static const char missing[] = "\x01";
    char raw[OPT_RAW_SIZE];
    GetPrivateProfileStringA(section, key, missing, raw, sizeof raw, opt_path);
    if (strcmp(raw, missing) == 0)
        return opt_clamp(def, min, max);
    s32 read;
    if (!opt_read_decimal(raw, strlen(raw) == sizeof raw - 1, &read))
        read = (s32)GetPrivateProfileIntA(section, key, def, opt_path);
    s32 v = opt_clamp(read, min, max);
    opt_check_written(section, key, raw, v, min, max);
    return v;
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

/* Failed writes are logged up to this many a run: the menu saves every
 * value after each command, so a file that takes no writes would otherwise
 * add a dozen lines at every click. */
#define OPT_WRITE_FAILURES_LOGGED 20
static u32 opt_write_failures;

void opt_set_string(const char *section, const char *key, const char *text)
{
    if (!opt_path_usable())
        return;
    if (WritePrivateProfileStringA(section, key, text, opt_path))
        return;
    /* The value stays in force for this run only; the log says so rather
     * than letting the change vanish at the next start without a trace. */
    opt_write_failures++;
    if (opt_write_failures <= OPT_WRITE_FAILURES_LOGGED)
        rt_log("options: [%s] %s=%s could not be written to %s (Windows error %lu)\n", section, key,
               text ? text : "", opt_path, (unsigned long)GetLastError());
    if (opt_write_failures == OPT_WRITE_FAILURES_LOGGED)
        rt_log("options: further failed writes of the settings are not logged\n");
}

static void write_all(HANDLE file, const char *text)
{
    DWORD written;
    WriteFile(file, text, (DWORD)strlen(text), &written, 0);
}

/* Writes the default text into a new file; an existing file, even an empty
 * one, is never replaced. */
static void opt_create_default(void)
{
    if (GetFileAttributesA(opt_path) != INVALID_FILE_ATTRIBUTES)
        return;
    HANDLE file = CreateFileA(opt_path, GENERIC_WRITE, 0, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE)
        return;
    write_all(file, opt_video_template);
    if (opt_template_source)
        write_all(file, opt_template_source());
    CloseHandle(file);
}

static void opt_read_video(void)
{
    opt_fullscreen = opt_get_int("video", "Fullscreen", 1, 0, 1);
    opt_filter = opt_get_int("video", "Filter", 4, 0, 4);
    opt_sharpen = opt_get_int("video", "Sharpen", 1, 0, 3);
    opt_fxaa = opt_get_int("video", "FXAA", 0, 0, 1);
    opt_aspect = opt_get_int("video", "Aspect", 0, 0, 2);
    opt_vsync = opt_get_int("video", "VSync", 1, 0, 1);
    opt_render_scale = opt_get_int("video", "RenderScale", 4, 1, 6);
    opt_show_fps = opt_get_int("video", "ShowFPS", 0, 0, 1);
    opt_frame_limit = opt_get_int("video", "FrameLimit", 0, 0, 200);
    opt_widescreen = opt_get_int("video", "Widescreen", 1, 0, 2);
    opt_hd_text = opt_get_int("video", "HDText", 1, 0, 1);
}

/* Files from before the shader filters get the new filter defaults once. */
static void opt_migrate(void)
{
    s32 version = opt_get_int("video", "SettingsVersion", 1, INT32_MIN, INT32_MAX);
    if (version > 1)
        return;
    static const struct {
        const char *key, *value;
    } renewed[] = {{"Filter", "4"}, {"Sharpen", "1"}, {"FXAA", "0"}};
    for (const auto &r : renewed) {
        char raw[OPT_RAW_SIZE] = "";
        if (opt_path_usable())
            GetPrivateProfileStringA("video", r.key, r.value, raw, sizeof raw, opt_path);
        if (raw[0] && strcmp(raw, r.value) != 0)
            rt_log("options: [video] %s=%s is from a settings file before version 2; using %s\n", r.key, raw,
                   r.value);
        opt_set_string("video", r.key, r.value);
    }
    opt_filter = 4;
    opt_sharpen = 1;
    opt_fxaa = 0;
    opt_set_string("video", "SettingsVersion", "2");
}

void opt_load(const char *folder)
{
    opt_reported_count = 0;
    opt_write_failures = 0;
    int n = snprintf(opt_path, sizeof opt_path, "%s\\quendar_pc.ini", folder);
    if (n < 0 || n >= (int)sizeof opt_path) {
        rt_log("options: the settings path does not fit %d characters; running on defaults\n",
               (int)sizeof opt_path - 1);
        opt_path[0] = 0;
    } else {
        opt_create_default();
    }
    opt_read_video();
    opt_migrate();
    opt_mouse_sensitivity = opt_get_int("input", "MouseSensitivity", 100, 10, 800);
    opt_invert_mouse_y = opt_get_int("input", "InvertMouseY", 0, 0, 1);
    rt_log("options: Fullscreen=%d Filter=%d Sharpen=%d FXAA=%d Aspect=%d VSync=%d\n", opt_fullscreen,
           opt_filter, opt_sharpen, opt_fxaa, opt_aspect, opt_vsync);
}

void opt_save(void)
{
    opt_set_int("video", "Filter", opt_filter);
    opt_set_int("video", "Sharpen", opt_sharpen);
    opt_set_int("video", "FXAA", opt_fxaa);
    opt_set_int("video", "Aspect", opt_aspect);
    opt_set_int("video", "RenderScale", opt_render_scale);
    opt_set_int("video", "ShowFPS", opt_show_fps);
    opt_set_int("video", "FrameLimit", opt_frame_limit);
    opt_set_int("video", "Widescreen", opt_widescreen);
    opt_set_int("video", "HDText", opt_hd_text);
    opt_set_int("input", "MouseSensitivity", opt_mouse_sensitivity);
    opt_set_string("input", "InvertMouseY", opt_invert_mouse_y ? "1" : "0");
}

void opt_save_fullscreen(void)
{
    opt_set_int("video", "Fullscreen", opt_fullscreen);
}
