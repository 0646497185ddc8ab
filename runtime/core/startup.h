/* startup.h: the start-up steps of the main program and the later
 * components that start-up calls. */
#ifndef QUENDAR_STARTUP_H
#define QUENDAR_STARTUP_H

#include <stddef.h>

void rt_program_folder(char *out, size_t size);
void rt_parse_args(int argc, char **argv, const char *folder);
void rt_open_log(const char *folder);
void rt_fill_parity_table(void);
void rt_init_sdl(void);
int rt_main(int argc, char **argv);

/* Owned by other components, called in start-up order. */
void prof_start(void);
void mem_init(void);
void dos_init_drives(void);
void opt_load(const char *folder);
void video_init(void);
void game_run(void);

#endif
