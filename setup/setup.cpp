/* setup.cpp: the installer's entry.  WinMain reads the command line and runs
 * one of the two uninstall stages, an unattended installation (/silent) or
 * the installer window, whose installation runs on a worker thread that
 * reports log lines, progress and its result by posted messages.  setup_log
 * is the log function of the whole installer. */
#include "setup.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

setup_log_hook_fn setup_log_hook;

#ifndef _WIN32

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

#else

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <share.h>

enum { MSG_LOG = WM_APP + 1, MSG_PROGRESS = WM_APP + 2, MSG_DONE = WM_APP + 3 };
enum { ID_IMAGE = 101, ID_CD_FOLDER = 102, ID_BROWSE = 103, ID_INSTALL = 104, ID_CLOSE = 105,
       ID_PATCH_FILE = 106, ID_PATCH_FOLDER = 107 };

static opts options;
static int quiet, silent, busy, done_ok;
static FILE *logf;
static HWND hwnd;
static HFONT font;
static HWND e_cd, e_patch, e_dir, c_start, c_desk, prog, st, lst, b_install, b_close;
static int last = -1;

static const char TITLE[] = "Xandrel Quendar setup";
static const char UNINSTALL_TITLE[] = "Xandrel Quendar uninstall";

void setup_log(const char *fmt, ...)
{
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (setup_log_hook)
        setup_log_hook(line);
    if (logf) {
        fprintf(logf, "%s\n", line);
        fflush(logf);
    }
    if (hwnd && !silent) {
        char *copy = _strdup(line);
        if (copy && !PostMessageA(hwnd, MSG_LOG, 0, (LPARAM)copy))
            free(copy);
    }
}

#ifdef SETUP_TEST_GATE
/* Test builds only: the worker waits at its first progress report until the
 * test driver sets the named event, so that a test can act while the
 * installation is surely running. */
static void test_gate(void)
{
    static int passed;
    if (passed)
        return;
    passed = 1;
    HANDLE gate = CreateEventA(0, TRUE, FALSE, "XandrelQuendarSetupGate");
    if (gate) {
        WaitForSingleObject(gate, 60000);
        CloseHandle(gate);
    }
}
#endif

static void on_progress(u64 done, u64 total, void *data)
{
#ifdef SETUP_TEST_GATE
    test_gate();
#endif
    int per_mille = progress_per_mille(done, total);
    if (per_mille != last && hwnd && !silent) {
        last = per_mille;
        PostMessageA(hwnd, MSG_PROGRESS, (WPARAM)per_mille, 0);
    }
}

static DWORD WINAPI worker(void *unused)
{
    int ok = do_install(&options, on_progress, 0);
    PostMessageA(hwnd, MSG_DONE, (WPARAM)ok, 0);
    return 0;
}

/* ---- defaults ---- */

static int try_source(const char *path)
{
    cd_source *src = cd_open(path);
    int ok = game_is_cd(src);
    if (src)
        cd_close(src);
    return ok;
}

static void program_folder(char *out)
{
    char self[SETUP_PATH];
    DWORD n = GetModuleFileNameA(0, self, sizeof self);
    if (n == 0 || n >= sizeof self)
        self[0] = 0;
    char *slash = strrchr(self, '\\');
    if (slash)
        *slash = 0;
    snprintf(out, SETUP_PATH, "%s", self);
}

static int has_image_ext(const char *name)
{
    const char *dot = strrchr(name, '.');
    return dot && (name_equal(dot, ".iso") || name_equal(dot, ".cue") || name_equal(dot, ".ccd") || name_equal(dot, ".nrg"));
}

static void default_cd(void)
{
    DWORD drives = GetLogicalDrives();
    for (char letter = 'C'; letter <= 'Z'; letter++) {
        char root[4] = {letter, ':', '\\', 0};
        if (!(drives & (1u << (letter - 'A'))) || GetDriveTypeA(root) != DRIVE_CDROM)
            continue;
        if (try_source(root)) {
            snprintf(options.cd, SETUP_PATH, "%s", root);
            return;
        }
    }
    char folder[SETUP_PATH], pattern[SETUP_PATH], path[SETUP_PATH];
    program_folder(folder);
    if (!path_format(pattern, "%s\\*", folder))
        return;
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA(pattern, &fd);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        if (has_image_ext(fd.cFileName) && path_format(path, "%s\\%s", folder, fd.cFileName) &&
            try_source(path)) {
            snprintf(options.cd, SETUP_PATH, "%s", path);
            break;
        }
    } while (FindNextFileA(find, &fd));
    FindClose(find);
}

static void default_patch(void)
{
    char folder[SETUP_PATH];
    if (options.patch[0])
        return;
    program_folder(folder);
    if (game_patch_find(folder, options.patch, SETUP_PATH) || !options.cd[0])
        return;
    snprintf(folder, SETUP_PATH, "%s", options.cd);
    for (int up = 0; up < 2; up++) {
        char *slash = strrchr(folder, '\\');
        if (!slash)
            return;
        int root = slash == folder + 2 && folder[1] == ':';
        *slash = 0;
        if (game_patch_find(folder, options.patch, SETUP_PATH) || root)
            return;
    }
}

/* ---- the window ---- */

static HWND mk(const char *cls, const char *text, DWORD style, int x, int y, int w, int h, int id)
{
    DWORD ex = strcmp(cls, "EDIT") == 0 ? WS_EX_CLIENTEDGE : 0;
    HWND c = CreateWindowExA(ex, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, hwnd,
                             (HMENU)(INT_PTR)id, GetModuleHandleA(0), 0);
    SendMessageA(c, WM_SETFONT, (WPARAM)font, TRUE);
    return c;
}

static void browse_file(HWND edit, const char *filter, const char *title)
{
    char file[SETUP_PATH] = "";
    GetWindowTextA(edit, file, sizeof file);
    if (is_dir(file))
        file[0] = 0;
    OPENFILENAMEA ofn;
    memset(&ofn, 0, sizeof ofn);
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = hwnd;
    ofn.lpstrFilter = filter;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrTitle = title;
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    if (GetOpenFileNameA(&ofn))
        SetWindowTextA(edit, file);
}

static void browse_folder(HWND edit, const char *title)
{
    BROWSEINFOA bi;
    memset(&bi, 0, sizeof bi);
    bi.hwndOwner = hwnd;
    bi.lpszTitle = title;
    bi.ulFlags = BIF_NEWDIALOGSTYLE | BIF_RETURNONLYFSDIRS;
    LPITEMIDLIST item = SHBrowseForFolderA(&bi);
    if (!item)
        return;
    char path[MAX_PATH];
    if (SHGetPathFromIDListA(item, path))
        SetWindowTextA(edit, path);
    CoTaskMemFree(item);
}

static void start_install(void)
{
    GetWindowTextA(e_cd, options.cd, SETUP_PATH);
    GetWindowTextA(e_dir, options.dir, SETUP_PATH);
    if (e_patch)
        GetWindowTextA(e_patch, options.patch, SETUP_PATH);
    options.startmenu = SendMessageA(c_start, BM_GETCHECK, 0, 0) == BST_CHECKED;
    options.desktop = SendMessageA(c_desk, BM_GETCHECK, 0, 0) == BST_CHECKED;
    if (!options.cd[0] || !options.dir[0]) {
        MessageBoxA(hwnd, "Please choose the CD and the install folder.", TITLE,
                    MB_OK | MB_ICONWARNING);
        return;
    }
    char why[2 * SETUP_PATH + 128];
    if (!install_resolve_dir(options.dir)) {
        snprintf(why, sizeof why, "The install folder %s is too long - choose a shorter one.",
                 options.dir);
        MessageBoxA(hwnd, why, TITLE, MB_OK | MB_ICONWARNING);
        return;
    }
    SetWindowTextA(e_dir, options.dir); /* the folder as it will be used */
    if (!install_target_ok(options.dir, why, sizeof why)) {
        MessageBoxA(hwnd, why, TITLE, MB_OK | MB_ICONWARNING);
        return;
    }
    busy = 1;
    EnableWindow(b_install, FALSE);
    SetWindowTextA(b_close, "Cancel");
    SetWindowTextA(st, "Installing...");
    HANDLE t = CreateThread(0, 0, worker, 0, 0, 0);
    if (t)
        CloseHandle(t);
}

static void ask_close(void)
{
    if (!busy) {
        DestroyWindow(hwnd);
        return;
    }
    if (MessageBoxA(hwnd, "Stop the installation?", TITLE, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    if (busy) {
        setup_log("installation stopped by the user");
        if (logf)
            fclose(logf);
        ExitProcess(1);
    }
    DestroyWindow(hwnd);
}

static LRESULT CALLBACK wndproc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case ID_IMAGE:
            browse_file(e_cd, "CD images (*.iso;*.cue;*.bin;*.ccd;*.nrg)\0*.iso;*.cue;*.bin;*.ccd;*.nrg\0"
                              "All files\0*.*\0",
                        "Xandrel Quendar CD");
            return 0;
        case ID_CD_FOLDER:
            browse_folder(e_cd, "Xandrel Quendar CD (drive or folder)");
            return 0;
        case ID_BROWSE:
            browse_folder(e_dir, "Install folder");
            return 0;
        case ID_PATCH_FILE:
            browse_file(e_patch, "Patch (*.zip;*.shr;*.exe)\0*.zip;*.shr;*.exe\0All files\0*.*\0", "Patch");
            return 0;
        case ID_PATCH_FOLDER:
            browse_folder(e_patch, "Patch folder");
            return 0;
        case ID_INSTALL:
            if (done_ok) {
                char exe[SETUP_PATH];
                if (path_format(exe, "%s\\quendar.exe", options.dir))
                    ShellExecuteA(w, "open", exe, 0, options.dir, SW_SHOWNORMAL);
                DestroyWindow(w);
            } else if (!busy) {
                start_install();
            }
            return 0;
        case ID_CLOSE:
            ask_close();
            return 0;
        }
        break;
    case WM_CLOSE:
        ask_close();
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case MSG_LOG: {
        char *line = (char *)lp;
        LRESULT at = SendMessageA(lst, LB_ADDSTRING, 0, (LPARAM)line);
        SendMessageA(lst, LB_SETCURSEL, (WPARAM)at, 0);
        SetWindowTextA(st, line);
        free(line);
        return 0;
    }
    case MSG_PROGRESS:
        SendMessageA(prog, PBM_SETPOS, wp, 0);
        return 0;
    case MSG_DONE:
        busy = 0;
        if (wp) {
            done_ok = 1;
            SendMessageA(prog, PBM_SETPOS, 1000, 0);
            SetWindowTextA(st, "Xandrel Quendar is installed.");
            SetWindowTextA(b_install, "Play");
        } else {
            SetWindowTextA(st, "The installation did not finish - see the messages above.");
        }
        EnableWindow(b_install, TRUE);
        SetWindowTextA(b_close, "Close");
        return 0;
    }
    return DefWindowProcA(w, msg, wp, lp);
}

static void make_controls(void)
{
    mk("STATIC",
       "Install Xandrel Quendar as a native Windows game.\nYou need your Xandrel Quendar CD (the disc, an "
       "ISO / BIN+CUE / CCD+IMG / NRG image, or a copied folder).",
       0, 16, 14, 600, 36, 0);
    mk("STATIC", "CD:", 0, 16, 66, 90, 20, 0);
    e_cd = mk("EDIT", options.cd, ES_AUTOHSCROLL | WS_TABSTOP, 110, 62, 360, 24, 0);
    mk("BUTTON", "Image...", WS_TABSTOP, 478, 62, 66, 24, ID_IMAGE);
    mk("BUTTON", "Folder...", WS_TABSTOP, 548, 62, 66, 24, ID_CD_FOLDER);
    mk("STATIC", game_patch_label(), 0, 16, 98, 90, 20, 0);
    e_patch = mk("EDIT", options.patch, ES_AUTOHSCROLL | WS_TABSTOP, 110, 94, 360, 24, 0);
    mk("BUTTON", "File...", WS_TABSTOP, 478, 94, 66, 24, ID_PATCH_FILE);
    mk("BUTTON", "Folder...", WS_TABSTOP, 548, 94, 66, 24, ID_PATCH_FOLDER);
    mk("STATIC", game_patch_hint(), 0, 110, 120, 504, 20, 0);
    mk("STATIC", "Install to:", 0, 16, 150, 90, 20, 0);
    e_dir = mk("EDIT", options.dir, ES_AUTOHSCROLL | WS_TABSTOP, 110, 146, 360, 24, 0);
    mk("BUTTON", "Browse...", WS_TABSTOP, 478, 146, 136, 24, ID_BROWSE);
    c_start = mk("BUTTON", "Start menu shortcut", BS_AUTOCHECKBOX | WS_TABSTOP, 16, 186, 200, 22, 0);
    c_desk = mk("BUTTON", "Desktop shortcut", BS_AUTOCHECKBOX | WS_TABSTOP, 230, 186, 200, 22, 0);
    prog = mk(PROGRESS_CLASSA, "", 0, 16, 220, 598, 18, 0);
    SendMessageA(prog, PBM_SETRANGE32, 0, 1000);
    st = mk("STATIC", "Ready. About 500 MB of free space is needed.", 0, 16, 244, 598, 20, 0);
    lst = mk("LISTBOX", "", WS_VSCROLL | WS_BORDER | LBS_NOINTEGRALHEIGHT, 16, 268, 598, 110, 0);
    b_install = mk("BUTTON", "Install", BS_DEFPUSHBUTTON | WS_TABSTOP, 418, 388, 96, 30, ID_INSTALL);
    b_close = mk("BUTTON", "Cancel", WS_TABSTOP, 518, 388, 96, 30, ID_CLOSE);
}

/* 1 when the window was shown and has been closed; 0 when it could not be
 * made (no display, for one), which the caller reports. */
static int run_window(HINSTANCE instance, int show)
{
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&icc);
    CoInitialize(0);
    NONCLIENTMETRICSA ncm;
    memset(&ncm, 0, sizeof ncm);
    ncm.cbSize = sizeof ncm;
    if (SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0))
        font = CreateFontIndirectA(&ncm.lfMessageFont);
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = wndproc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(1));
    wc.hCursor = LoadCursorA(0, (LPCSTR)IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    wc.lpszClassName = "XandrelQuendarSetup";
    RegisterClassA(&wc);
    DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT r = {0, 0, 630, 472};
    AdjustWindowRect(&r, style, FALSE);
    hwnd = CreateWindowExA(0, "XandrelQuendarSetup", "Xandrel Quendar - Tesmar Setup", style,
                           CW_USEDEFAULT, CW_USEDEFAULT, r.right - r.left, r.bottom - r.top, 0, 0,
                           instance, 0);
    if (!hwnd)
        return 0;
    make_controls();
    SendMessageA(c_start, BM_SETCHECK, BST_CHECKED, 0);
    SendMessageA(c_desk, BM_SETCHECK, BST_CHECKED, 0);
    ShowWindow(hwnd, show);
    MSG msg;
    while (GetMessageA(&msg, 0, 0, 0) > 0) {
        if (IsDialogMessageA(hwnd, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 1;
}

/* ---- uninstall stages ---- */

/* The temporary folder with its trailing backslash; 0 (and an empty text)
 * when the system gives none that fits, so that no caller puts its file
 * into whatever folder happens to be current instead. */
static int temp_folder(char *out)
{
    DWORD n = GetTempPathA(260, out);
    if (n == 0 || n >= 260) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

/* The log is opened so that no other process may write it while this one
 * runs: a second setup started meanwhile would otherwise cut the first one's
 * log to nothing and then both would write over each other's lines.  That
 * second setup runs without a log. */
static void open_log(const char *mode)
{
    char temp[SETUP_PATH], path[SETUP_PATH];
    if (temp_folder(temp) && strlen(temp) + strlen("quendar_setup.log") <= 259 &&
        path_format(path, "%squendar_setup.log", temp))
        logf = _fsopen(path, mode, _SH_DENYWR);
}

static int uninstall_stage1(void)
{
    char self[SETUP_PATH], dir[SETUP_PATH], temp[SETUP_PATH], copy[SETUP_PATH];
    DWORD n = GetModuleFileNameA(0, self, sizeof self);
    if (n == 0 || n >= sizeof self)
        return 0;
    snprintf(dir, sizeof dir, "%s", self);
    char *slash = strrchr(dir, '\\');
    if (slash)
        *slash = 0;
    if (!quiet && MessageBoxA(0, "Remove Xandrel Quendar (Tesmar) and its saved games?",
                              UNINSTALL_TITLE, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return 0;
    if (!temp_folder(temp) || !path_format(copy, "%squendar_uninstall.exe", temp) ||
        !CopyFileA(self, copy, FALSE))
        return 0;
    char cmd[3 * SETUP_PATH];
    snprintf(cmd, sizeof cmd, "\"%s\" /uninstall2 \"%s\"%s /pid %lu", copy, dir, quiet ? " /quiet" : "",
             (unsigned long)GetCurrentProcessId());
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    if (CreateProcessA(0, cmd, 0, 0, FALSE, 0, 0, 0, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    return 0;
}

static int uninstall_stage2(const char *folder, unsigned long pid)
{
    char dir[SETUP_PATH];
    snprintf(dir, sizeof dir, "%s", folder);
    size_t n = strlen(dir);
    while (n > 3 && dir[n - 1] == '\\')
        dir[--n] = 0;
    /* the first stage runs from the folder being removed: wait until it ends */
    HANDLE first = pid ? OpenProcess(SYNCHRONIZE, FALSE, pid) : 0;
    if (first) {
        WaitForSingleObject(first, 30000);
        CloseHandle(first);
    } else {
        Sleep(800);
    }
    open_log("a");
    const char *text;
    if (!is_installation(dir)) {
        setup_log("%s is not a Xandrel Quendar installation - nothing was removed.", dir);
        text = 0;
    } else {
        int ok = 0;
        for (int attempt = 0; attempt < 5 && !ok; attempt++) {
            if (attempt)
                Sleep(200);
            ok = do_uninstall(dir);
        }
        text = ok ? "Xandrel Quendar has been removed."
                  : "Xandrel Quendar was not removed completely - close the game and run the "
                    "uninstaller again.";
        setup_log("%s", text);
    }
    if (!quiet) {
        if (text) {
            MessageBoxA(0, text, UNINSTALL_TITLE, MB_OK | MB_ICONINFORMATION);
        } else {
            char msg[SETUP_PATH + 80];
            snprintf(msg, sizeof msg, "%s is not a Xandrel Quendar installation - nothing was removed.", dir);
            MessageBoxA(0, msg, UNINSTALL_TITLE, MB_OK | MB_ICONWARNING);
        }
    }
    if (logf)
        fclose(logf);
    logf = 0;
    /* only the temporary copy that stage 1 made is deleted at the next start,
     * never an installer that was started with /uninstall2 from elsewhere */
    char self[SETUP_PATH], temp[SETUP_PATH], copy[SETUP_PATH];
    DWORD len = GetModuleFileNameA(0, self, sizeof self);
    if (temp_folder(temp) && len > 0 && len < sizeof self && path_format(copy, "%squendar_uninstall.exe", temp) &&
        lstrcmpiA(self, copy) == 0)
        MoveFileExA(self, 0, MOVEFILE_DELAY_UNTIL_REBOOT);
    return 0;
}

/* ---- the command line ---- */

static char **ansi_args(int *count)
{
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), count);
    if (!wide) {
        *count = 0;
        return 0;
    }
    /* A character that the code page lacks becomes "?", which no file name
     * holds, never a look-alike: a "best fit" would turn a fullwidth letter
     * into a plain one (or a fullwidth backslash into a separator), so that
     * a path given for one folder would name another. */
    char **args = (char **)calloc((size_t)*count + 1, sizeof *args);
    for (int i = 0; args && i < *count; i++) {
        DWORD flags = WC_NO_BEST_FIT_CHARS;
        int n = WideCharToMultiByte(CP_ACP, flags, wide[i], -1, 0, 0, 0, 0);
        if (n <= 0) { /* a UTF-8 code page takes no flags, and spells everything */
            flags = 0;
            n = WideCharToMultiByte(CP_ACP, flags, wide[i], -1, 0, 0, 0, 0);
        }
        args[i] = (char *)calloc(n > 0 ? (size_t)n : 1, 1);
        if (args[i] && n > 0)
            WideCharToMultiByte(CP_ACP, flags, wide[i], -1, args[i], n, 0, 0);
    }
    LocalFree(wide);
    return args;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show)
{
    int argc = 0;
    char **argv = ansi_args(&argc);
    if (!argv)
        argc = 0;
    for (int i = 1; i < argc; i++)
        if (name_equal(argv[i], "/quiet"))
            quiet = 1;
    for (int i = 1; i < argc; i++) {
        if (name_equal(argv[i], "/uninstall"))
            return uninstall_stage1();
        if (name_equal(argv[i], "/uninstall2")) {
            if (i + 1 >= argc)
                break;
            unsigned long pid = 0;
            for (int j = i + 2; j + 1 < argc; j++)
                if (name_equal(argv[j], "/pid"))
                    pid = strtoul(argv[j + 1], 0, 10);
            return uninstall_stage2(argv[i + 1], pid);
        }
    }

    open_log("w");
    setup_log("setup started");
    /* an empty drive must not bring up a system error box during the search */
    UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS);
    default_cd();
    default_patch();
    SetErrorMode(old_mode);
    if (!options.dir[0])
        snprintf(options.dir, SETUP_PATH, "%s", "C:\\Games\\Xandrel Quendar PC");
    options.desktop = options.startmenu = 1;
    setup_log("defaults: cd '%s' dir '%s'", options.cd, options.dir);

    for (int i = 1; i < argc; i++) {
        char *target = 0;
        if (name_equal(argv[i], "/silent"))
            silent = 1;
        else if (name_equal(argv[i], "/nodesktop"))
            options.desktop = 0;
        else if (name_equal(argv[i], "/nostartmenu"))
            options.startmenu = 0;
        else if (name_equal(argv[i], "/cd"))
            target = options.cd;
        else if (name_equal(argv[i], "/dir"))
            target = options.dir;
        else if (name_equal(argv[i], "/patch"))
            target = options.patch;
        if (target) {
            snprintf(target, SETUP_PATH, "%s", i + 1 < argc ? argv[i + 1] : "");
            if (i + 1 < argc)
                i++;
        }
    }

    int code = 0;
    if (silent)
        code = do_install(&options, 0, 0) ? 0 : 1;
    else if (!run_window(instance, show)) {
        setup_log("the installer window cannot be shown (error %lu)", (unsigned long)GetLastError());
        code = 1; /* nothing was installed, and nobody was asked */
    }
    if (logf)
        fclose(logf);
    logf = 0;
    return code;
}

#endif
