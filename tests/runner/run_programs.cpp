/*
 * Supplies the two guest programs the runner tests start and exec. Each has one code map entry at
 * its entry address, whose host function runs the body a test set and then drops the return
 * address the runtime pushed. run_programs_setup builds the temporary root holding both program
 * files and points the runtime at them.
 */
#include "run_programs.h"
#include "test_support.h"
#include "../../runtime/services/dos.h"

#include <windows.h>

void (*game_body)(void);
void (*movie_body)(void);

static void game_entry(void)
{
    if (game_body)
        game_body();
    // Drops the return address at ESP as the guest's RET would, leaving ESP where the caller had
    // it before the call.
    cpu.esp += 4;
}

static void movie_entry(void)
{
    if (movie_body)
        movie_body();
    cpu.esp += 4;
}

const code_map_entry game_map[] = {{GAME_ENTRY, game_entry}};
const code_map_entry movie_map[] = {{MOVIE_ENTRY, movie_entry}};
const u32 one_entry = 1;
const native_hook no_hooks[] = {{0, 0, 0}};
/* No file recorded (size 0): the tests load files they build themselves. */
const guest_program test_game = {"QUENDAR", game_map, &one_entry, no_hooks,
                                 "hd\\QUENDAR.EXE", "C:\\QUENDAR.EXE", 0x400000, 0, 0};
const guest_program test_movie = {"PLAVEK", movie_map, &one_entry, no_hooks,
                                  "hd\\PLAVEK.EXE", "C:\\PLAVEK.EXE", 0x3000000, 0, 0};

std::string run_programs_setup(const char *temp_name)
{
    test_guest_memory();
    test_log_begin();
    std::string root = test_temp_dir(temp_name);
    snprintf(root_dir, sizeof root_dir, "%s", root.c_str());
    std::string hd = root + "\\hd";
    CreateDirectoryA(hd.c_str(), 0);
    CreateDirectoryA((root + "\\cd").c_str(), 0);
    CopyFileA((test_exe_dir() + "\\RUNGAME.EXE").c_str(), (hd + "\\QUENDAR.EXE").c_str(), FALSE);
    CopyFileA((test_exe_dir() + "\\RUNMOVIE.EXE").c_str(), (hd + "\\PLAVEK.EXE").c_str(), FALSE);
    dos_init_drives();
    rt_game_program = &test_game;
    rt_movie_program = &test_movie;
    // Cleared so a test that sets neither body gets programs that return from their entries at
    // once.
    game_body = movie_body = 0;
    return root;
}
