/* dos_drives.cpp: DOS drives C: and D: on the installation's folders.
 * So far it only makes sure that the hd folder (drive C:) exists; current
 * directories, the handle table and path mapping come with the DOS services. */
#include "../core/rt.h"

#include <windows.h>

void dos_init_drives(void)
{
    char hd[600];
    snprintf(hd, sizeof hd, "%s\\hd", root_dir);
    CreateDirectoryA(hd, 0);
}
