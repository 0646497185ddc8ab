/* netprompt_probe: opens the join dialog for an end-to-end test driven from
 * outside (xdotool) and prints what happened on stdout:
 *   open owner_enabled=N rect=L,T,R,B    once the dialog is on screen
 *   answer N owner_enabled=N hosts=N     after it closed
 * plus the program's log lines.
 *   netprompt_probe INI owner|none */
#include <windows.h>

#include "game/net.h"
#include "video/options.h"

#include <stdio.h>
#include <string.h>

static HWND owner;
static int reported;

static void CALLBACK report_open(HWND, UINT, UINT_PTR id, DWORD)
{
    HWND dlg = FindWindowW(L"XQNetPrompt", NULL);
    if (reported || !dlg || !IsWindowVisible(dlg))
        return;
    KillTimer(NULL, id);
    reported = 1;
    RECT r;
    GetWindowRect(dlg, &r);
    printf("open owner_enabled=%d rect=%ld,%ld,%ld,%ld\n", owner ? IsWindowEnabled(owner) : -1, r.left, r.top,
           r.right, r.bottom);
    fflush(stdout);
}

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    snprintf(opt_path, sizeof opt_path, "%s", argv[1]);
    log_file = stdout;
    net_log_enabled = 1;
    if (strcmp(argv[2], "owner") == 0) {
        owner = CreateWindowExW(0, L"STATIC", L"Prompt owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 200, 150, 800, 600,
                                NULL, NULL, NULL, NULL);
        if (!owner)
            return 3;
    }
    SetTimer(NULL, 0, 50, report_open);
    int answer = net_join_dialog(owner);
    printf("answer %d owner_enabled=%d hosts=%u\n", answer, owner ? IsWindowEnabled(owner) : -1, net_host_count);
    fflush(stdout);
    return 0;
}
