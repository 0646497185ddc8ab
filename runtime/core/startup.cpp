/* startup.cpp: the program entry's steps, kept apart from main() so that
 * tests can run them. */
#include "rt.h"
#include "startup.h"
#include "x87.h"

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

void rt_open_log(const char *folder)
{
    char path[700];
    const char *env = getenv("XQ_LOG");
    if (env)
        snprintf(path, sizeof path, "%s", env);
    else
        snprintf(path, sizeof path, "%s\\quendar.log", folder);
    log_file = fopen(path, "wb");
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
