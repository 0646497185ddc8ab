/* setup.cpp: the installer's log.  This build formats each line and hands it
 * to the hook when one is set, else writes it with a line feed to the
 * standard error stream; the log file, its flushing and the copy posted to
 * the window come with the installer's window and command line. */
#include "setup.h"

#include <stdarg.h>
#include <stdio.h>

setup_log_hook_fn setup_log_hook;

void setup_log(const char *fmt, ...)
{
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (setup_log_hook) {
        setup_log_hook(line);
        return;
    }
    fprintf(stderr, "%s\n", line);
    fflush(stderr);
}
