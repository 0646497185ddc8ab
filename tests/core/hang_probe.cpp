/* hang_probe: a test program that starts a child process that hangs (the
 * child is this program with the argument "child") and then hangs too, or
 * with the argument "leave" ends at once.  Both print a line first, so the
 * output is theirs. */
#include <stdio.h>
#include <string.h>

#include <windows.h>

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "child") == 0) {
        printf("child hangs\n");
        fflush(stdout);
        Sleep(INFINITE);
        return 0;
    }
    char cmd[MAX_PATH + 16];
    char self[MAX_PATH];
    GetModuleFileNameA(0, self, sizeof self);
    snprintf(cmd, sizeof cmd, "\"%s\" child", self);
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(self, cmd, 0, 0, FALSE, 0, 0, 0, &si, &pi))
        return 2;
    if (argc > 1 && strcmp(argv[1], "leave") == 0) {
        printf("parent ends\n");
        return 0;
    }
    printf("parent hangs\n");
    fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
