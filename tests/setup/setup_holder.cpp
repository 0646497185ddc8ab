/* setup_holder: holds a file open without delete sharing for a while, for
 * the uninstall tests.   setup_holder FILE SECONDS PIDFILE
 * Writes its process id to PIDFILE once the file is open. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    if (argc != 4)
        return 1;
    HANDLE f = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0);
    if (f == INVALID_HANDLE_VALUE)
        return 2;
    FILE *p = fopen(argv[3], "w");
    if (!p)
        return 3;
    fprintf(p, "%lu\n", (unsigned long)GetCurrentProcessId());
    fclose(p);
    Sleep((DWORD)atoi(argv[2]) * 1000);
    CloseHandle(f);
    return 0;
}
