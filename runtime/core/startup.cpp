/* startup.cpp: the program entry's steps, kept apart from main() so that
 * tests can run them. */
#include "rt.h"
#include "startup.h"
#include "x87.h"

#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <stdlib.h>

#include <SDL.h>
#include <windows.h>

char root_dir[512];
const char *program_name = "";

void rt_program_folder(char *out, size_t size)
{
    char path[601];
    DWORD n = GetModuleFileNameA(0, path, sizeof path);
    if (n >= sizeof path)
        n = sizeof path - 1;
    path[n] = 0;
    char *slash = strrchr(path, '\\');
    if (slash)
        *slash = 0;
    snprintf(out, size, "%s", path);
}

void rt_parse_args(int argc, char **argv, const char *folder)
{
    snprintf(root_dir, sizeof root_dir, "%s\\game", folder);
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--root") == 0) {
            if (i + 1 >= argc)
                break;
            snprintf(root_dir, sizeof root_dir, "%s", argv[++i]);
        } else if (strcmp(argv[i], "--state") == 0) {
            if (i + 1 >= argc)
                break;
            i++; /* its value has no effect */
        }
    }
}

/* Opens a log for writing that no other process may write while this one
 * runs (readers are welcome): a second instance finds it in use. */
static FILE *log_open_exclusive(const char *path, DWORD *error)
{
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
    if (h == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return 0;
    }
    int fd = _open_osfhandle((intptr_t)h, _O_WRONLY | _O_BINARY);
    FILE *f = fd < 0 ? 0 : _fdopen(fd, "wb");
    if (!f) {
        *error = ERROR_OPEN_FAILED;
        if (fd >= 0)
            _close(fd);
        else
            CloseHandle(h);
    }
    return f;
}

/* The name of the n-th log beside a base name: "a\\quendar.log" gives
 * "a\\quendar-2.log" for 2; a name without an extension gets "-2" at its end. */
void rt_log_numbered_name(char *out, size_t size, const char *base, int n)
{
    const char *slash = strrchr(base, '\\');
    const char *dot = strrchr(base, '.');
    if (!dot || (slash && dot < slash))
        dot = base + strlen(base);
    snprintf(out, size, "%.*s-%d%s", (int)(dot - base), base, n, dot);
}

#define LOG_NAMES_TRIED 9

/* Opens the log at base or, while another instance writes it, at the first
 * free numbered name beside it.  Returns 0 with the error of base. */
static FILE *log_open_free(const char *base, char *used, size_t size, DWORD *error)
{
    snprintf(used, size, "%s", base);
    FILE *f = log_open_exclusive(base, error);
    for (int n = 2; !f && *error == ERROR_SHARING_VIOLATION && n <= LOG_NAMES_TRIED; n++) {
        rt_log_numbered_name(used, size, base, n);
        DWORD numbered_error;
        f = log_open_exclusive(used, &numbered_error);
    }
    return f;
}

static void log_flush_at_exit(void) { rt_log_flush(); }

void rt_open_log(const char *folder)
{
    char fallback[700], path[700];
    snprintf(fallback, sizeof fallback, "%s\\quendar.log", folder);
    const char *env = getenv("XQ_LOG");
    const char *wanted = env ? env : fallback;
    DWORD wanted_error = 0, fallback_error = 0;
    log_file = log_open_free(wanted, path, sizeof path, &wanted_error);
    if (!log_file && env)
        log_file = log_open_free(fallback, path, sizeof path, &fallback_error);
    if (!log_file)
        return;
    static bool flush_registered;
    if (!flush_registered)
        flush_registered = atexit(log_flush_at_exit) == 0;
    if (wanted_error == ERROR_SHARING_VIOLATION)
        rt_log("log: %s is in use by another instance; this one logs to %s\n", wanted, path);
    else if (wanted_error)
        rt_log("log: cannot write XQ_LOG=%s (Windows error %lu); logging to %s instead\n", wanted,
               (unsigned long)wanted_error, path);
    if (fallback_error == ERROR_SHARING_VIOLATION)
        rt_log("log: %s is in use by another instance; this one logs to %s\n", fallback, path);
}

void rt_fill_parity_table(void)
{
    for (int b = 0; b < 256; b++)
        parity_table[b] = (u8)((__builtin_popcount(b) & 1) == 0);
}

void rt_init_sdl(void)
{
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO) < 0)
        rt_fatal("SDL: %s", SDL_GetError());
}

int rt_main(int argc, char **argv)
{
    char folder[601];
    fpu_host_init(); /* guest x87 arithmetic: 64-bit precision, nearest, masked */
    rt_program_folder(folder, sizeof folder);
    rt_parse_args(argc, argv, folder);
    rt_open_log(folder);
    rt_log("Xandrel Quendar - Tesmar runtime\nroot: %s\n", root_dir);
    /* The default root is never empty; an empty --root would make drive C:
     * the folder hd at the root of the current drive, made there if need be. */
    if (!root_dir[0])
        rt_fatal("--root names no folder: give the game folder, or leave --root out for the default");
    prof_start();
    rt_init_sdl();
    rt_reserve_guest_memory();
    rt_exception_handler_install();
    rt_fill_parity_table();
    mem_init();
    dos_init_drives();
    opt_load(folder);
    video_init();
    game_run();
    rt_log("game finished\n");
    SDL_Quit();
    return 0;
}
