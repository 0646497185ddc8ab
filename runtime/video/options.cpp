/* options.cpp: the settings file quendar_pc.ini.  Not read yet: every
 * setting keeps its built-in default. */
#include "../core/rt.h"

void opt_load(const char *folder)
{
    (void)folder;
}
