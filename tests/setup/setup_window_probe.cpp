/* setup_window_probe: drives and reads the installer window for the window
 * script test.
 *   controls             every child control: class|text|x,y,w,h|id|checked
 *   state                status line, progress position, button texts, list lines
 *   text N TEXT          sets the text of the N-th edit box (0 CD, 1 patch, 2 folder)
 *   command ID           posts the command of button ID to the window
 *   box                  waits for a message box of the installer, prints its text
 *                        and answers it with its first button (Yes/OK) or "no"
 *   box-no               the same, answered No
 *   gone                 waits until the window has closed
 *   gate                 opens the gate of a test build's worker
 *   where N              the screen position of the middle of the N-th control
 *                        (in the order of creation) as "x y", for xdotool
 *   focus                the text of the control that has the keyboard focus
 * Every wait gives up after 60 s with exit code 2 and lists the top-level
 * windows on stderr; a command it does not know, or a control it does not
 * find, ends it with 3.  It never ends with 1: Wine's own 1 for a program it
 * lost before the program ran stays told apart. */
#include <windows.h>
#include <commctrl.h>

#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

static HWND find_main(void)
{
    for (int i = 0; i < 600; i++) {
        /* the window is shown only after all its controls exist */
        HWND w = FindWindowA("XandrelQuendarSetup", 0);
        if (w && IsWindowVisible(w))
            return w;
        Sleep(100);
    }
    return 0;
}

/* On a failed wait: every top-level window of the desktop on stderr, so that
 * the script shows what was there instead (a message box, a hidden window). */
static BOOL CALLBACK print_top_window(HWND w, LPARAM)
{
    char cls[64] = "", title[128] = "";
    GetClassNameA(w, cls, sizeof cls);
    GetWindowTextA(w, title, sizeof title);
    fprintf(stderr, "window %s|%s|%s\n", cls, title, IsWindowVisible(w) ? "visible" : "hidden");
    return TRUE;
}

static void print_top_windows(void)
{
    EnumWindows(print_top_window, 0);
}

static std::vector<HWND> children(HWND parent)
{
    std::vector<HWND> out;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        out.push_back(c);
    return out;
}

static std::string text_of(HWND w)
{
    /* WM_GETTEXT: GetWindowText does not ask a control of another process */
    WCHAR wide[1024] = L"";
    char buf[1024] = "";
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(w, WM_GETTEXT, 1024, (LPARAM)wide, SMTO_ABORTIFHUNG, 5000, &got))
        return "<no answer>"; /* shown as it is, so a failed read is not an empty text */
    WideCharToMultiByte(CP_ACP, 0, wide, -1, buf, sizeof buf, 0, 0);
    for (char *p = buf; *p; p++)
        if (*p == '\n')
            *p = '~';
    return buf;
}

static std::string class_of(HWND w)
{
    char buf[64] = "";
    GetClassNameA(w, buf, sizeof buf);
    return buf;
}

static HWND nth_of_class(HWND main, const char *cls, int n)
{
    for (HWND c : children(main))
        if (_stricmp(class_of(c).c_str(), cls) == 0 && n-- == 0)
            return c;
    return 0;
}

static HWND by_id(HWND main, int id)
{
    return GetDlgItem(main, id);
}

static HWND find_box(void)
{
    for (int i = 0; i < 600; i++) {
        HWND w = FindWindowA("#32770", 0);
        if (w)
            return w;
        Sleep(100);
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return 3;
    std::string cmd = argv[1];
    if (cmd == "gone") {
        for (int i = 0; i < 600; i++) {
            if (!FindWindowA("XandrelQuendarSetup", 0))
                return 0;
            Sleep(100);
        }
        return 2;
    }
    if (cmd == "gate") {
        HANDLE gate = CreateEventA(0, TRUE, FALSE, "XandrelQuendarSetupGate");
        if (!gate)
            return 2;
        SetEvent(gate);
        Sleep(200);
        CloseHandle(gate);
        return 0;
    }
    if (cmd == "box" || cmd == "box-no") {
        HWND box = find_box();
        if (!box) {
            print_top_windows();
            return 2;
        }
        char title[256] = "";
        GetWindowTextA(box, title, sizeof title);
        std::string body;
        for (HWND c : children(box))
            if (_stricmp(class_of(c).c_str(), "Static") == 0 && !text_of(c).empty())
                body = text_of(c);
        printf("%s|%s\n", title, body.c_str());
        fflush(stdout);
        int answer = cmd == "box-no" ? IDNO : (GetDlgItem(box, IDYES) ? IDYES : IDOK);
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), (LPARAM)GetDlgItem(box, answer));
        return 0;
    }
    HWND main = find_main();
    if (!main) {
        print_top_windows();
        return 2;
    }
    if (cmd == "controls") {
        for (HWND c : children(main)) {
            RECT r;
            GetWindowRect(c, &r);
            MapWindowPoints(0, main, (POINT *)&r, 2);
            int checked = (int)SendMessageA(c, BM_GETCHECK, 0, 0);
            if (_stricmp(class_of(c).c_str(), "Button") != 0)
                checked = -1;
            printf("%s|%s|%ld,%ld,%ld,%ld|%d|%d\n", class_of(c).c_str(), text_of(c).c_str(), r.left, r.top,
                   r.right - r.left, r.bottom - r.top, GetDlgCtrlID(c), checked);
        }
        return 0;
    }
    if (cmd == "state") {
        HWND st = nth_of_class(main, "Static", 5), prog = nth_of_class(main, PROGRESS_CLASSA, 0),
             lst = nth_of_class(main, "ListBox", 0);
        printf("status|%s\n", text_of(st).c_str());
        printf("progress|%d\n", (int)SendMessageA(prog, PBM_GETPOS, 0, 0));
        printf("install|%s|%d\n", text_of(by_id(main, 104)).c_str(), IsWindowEnabled(by_id(main, 104)) ? 1 : 0);
        printf("close|%s\n", text_of(by_id(main, 105)).c_str());
        int n = (int)SendMessageA(lst, LB_GETCOUNT, 0, 0);
        for (int i = 0; i < n; i++) {
            WCHAR wide[1100] = L"";
            char line[1100] = "";
            if (SendMessageW(lst, LB_GETTEXTLEN, i, 0) < 1100)
                SendMessageW(lst, LB_GETTEXT, i, (LPARAM)wide);
            WideCharToMultiByte(CP_ACP, 0, wide, -1, line, sizeof line, 0, 0);
            printf("line|%s\n", line);
        }
        printf("selected|%d\n", (int)SendMessageA(lst, LB_GETCURSEL, 0, 0));
        return 0;
    }
    if (cmd == "text" && argc > 3) {
        HWND e = nth_of_class(main, "Edit", atoi(argv[2]));
        SendMessageA(e, WM_SETTEXT, 0, (LPARAM)argv[3]);
        return 0;
    }
    if (cmd == "command" && argc > 2) {
        int id = atoi(argv[2]);
        PostMessageA(main, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)by_id(main, id));
        return 0;
    }
    if (cmd == "where" && argc > 2) {
        std::vector<HWND> all = children(main);
        size_t n = (size_t)atoi(argv[2]);
        if (n >= all.size())
            return 3;
        RECT r;
        GetWindowRect(all[n], &r);
        printf("%ld %ld\n", (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        return 0;
    }
    if (cmd == "focus") {
        GUITHREADINFO info;
        memset(&info, 0, sizeof info);
        info.cbSize = sizeof info;
        if (!GetGUIThreadInfo(GetWindowThreadProcessId(main, 0), &info))
            return 2;
        printf("%s|%s\n", class_of(info.hwndFocus).c_str(), text_of(info.hwndFocus).c_str());
        return 0;
    }
    if (cmd == "wait-done") {
        for (int i = 0; i < 1200; i++) {
            if (IsWindowEnabled(by_id(main, 104)))
                return 0;
            Sleep(100);
        }
        return 2;
    }
    return 3;
}
