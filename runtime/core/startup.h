/* startup.h: the start-up steps of the main program and the later
 * components that start-up calls. */
#ifndef QUENDAR_STARTUP_H
#define QUENDAR_STARTUP_H

#include <stddef.h>

void rt_program_folder(char *out, size_t size);
void rt_parse_args(int argc, char **argv, const char *folder);
/* Opens the log: XQ_LOG or quendar.log in the program's folder, the latter
 * when XQ_LOG cannot be written; a log that another instance is writing is
 * left alone for a numbered name beside it (quendar-2.log ...). */
void rt_open_log(const char *folder);
void rt_log_numbered_name(char *out, size_t size, const char *base, int n);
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
