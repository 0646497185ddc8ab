/* netprompt.cpp: the join dialog of the window menu, which sets the host to
 * play with over the internet ([net] Connect) and rebuilds the host list. */
#include <windows.h>

#include "net.h"
#include "../video/options.h"

#define PROMPT_WIDTH 470
#define PROMPT_HEIGHT 254
#define PROMPT_EDIT_ID 100
#define PROMPT_TEXT_CHARS 256 /* 255 characters and the terminator */
/* The edit text is taken as far as the host list reads, so that the cut to
 * 255 bytes can tell a whole item from a part of one. */
#define PROMPT_COPY_CHARS NET_CONNECT_BYTES
#define PROMPT_UTF8_BYTES 256 /* 255 bytes and the terminator */

enum { PROMPT_OPEN = 0, PROMPT_OK = 1, PROMPT_CANCELLED = 2 };

static const wchar_t prompt_class[] = L"XQNetPrompt";
static const wchar_t prompt_help[] =
    L"The host's address (IP or name, :port if not 17733).\n"
    L"On the same network (LAN) leave it empty - games are found by themselves.\n"
    L"Over the internet the host forwards UDP port 17733 in the router.\n"
    L"\n"
    L"Tip - easiest over the internet: everyone installs Radmin VPN (free),\n"
    L"joins the same Radmin network, and types the host's Radmin IP\n"
    L"(26.x.x.x) here. No router setup needed.";

static int prompt_registered;
static int prompt_result;
static HWND prompt_edit;
static wchar_t prompt_text[PROMPT_COPY_CHARS];

static LRESULT CALLBACK net_prompt_proc(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (msg == WM_COMMAND && LOWORD(wparam) == IDOK) {
        prompt_text[0] = 0;
        GetWindowTextW(prompt_edit, prompt_text, PROMPT_COPY_CHARS);
        prompt_result = PROMPT_OK;
        return 0;
    }
    if ((msg == WM_COMMAND && LOWORD(wparam) == IDCANCEL) || msg == WM_CLOSE) {
        prompt_result = PROMPT_CANCELLED;
        return 0;
    }
    return DefWindowProcW(wnd, msg, wparam, lparam);
}

static void register_prompt_class(HINSTANCE inst)
{
    if (prompt_registered)
        return;
    WNDCLASSW wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = net_prompt_proc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    wc.lpszClassName = prompt_class;
    if (RegisterClassW(&wc))
        prompt_registered = 1;
}

static HWND add_control(HWND parent, DWORD ex_style, const wchar_t *cls, const wchar_t *text, DWORD style, int x,
                        int y, int w, int h, int id, HINSTANCE inst)
{
    HWND c = CreateWindowExW(ex_style, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                             (HMENU)(INT_PTR)id, inst, NULL);
    SendMessageW(c, WM_SETFONT, (WPARAM)GetStockObject(DEFAULT_GUI_FONT), TRUE);
    return c;
}

static HWND create_prompt(HWND owner, const char *connect, HINSTANCE inst)
{
    int x = 165, y = 173;
    RECT r;
    if (owner && GetWindowRect(owner, &r)) {
        x = (r.left + r.right - PROMPT_WIDTH) / 2;
        y = (r.top + r.bottom - PROMPT_HEIGHT) / 2;
    }
    HWND dlg = CreateWindowExW(WS_EX_TOPMOST | WS_EX_DLGMODALFRAME, prompt_class, L"Join a multiplayer game",
                               WS_POPUPWINDOW | WS_DLGFRAME, x, y, PROMPT_WIDTH, PROMPT_HEIGHT, owner, NULL, inst,
                               NULL);
    if (!dlg)
        return NULL;
    add_control(dlg, 0, L"STATIC", prompt_help, 0, 12, 10, 440, 124, -1, inst);

    wchar_t text[PROMPT_TEXT_CHARS];
    if (!MultiByteToWideChar(CP_UTF8, 0, connect, -1, text, PROMPT_TEXT_CHARS))
        text[0] = 0;
    prompt_edit = add_control(dlg, WS_EX_CLIENTEDGE, L"EDIT", text, WS_TABSTOP | ES_AUTOHSCROLL, 12, 140, 440, 24,
                              PROMPT_EDIT_ID, inst);
    SendMessageW(prompt_edit, EM_SETSEL, 0, -1);
    add_control(dlg, 0, L"BUTTON", L"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 270, 176, 80, 28, IDOK, inst);
    add_control(dlg, 0, L"BUTTON", L"Cancel", WS_TABSTOP | BS_PUSHBUTTON, 360, 176, 80, 28, IDCANCEL, inst);
    return dlg;
}

/* Runs the dialog's own loop until it has a result.  A quit message ends it
 * as cancelled; then *quit_seen is set and *quit_code holds its exit code. */
static void run_prompt(HWND dlg, int *quit_seen, int *quit_code)
{
    *quit_seen = 0;
    *quit_code = 0;
    while (prompt_result == PROMPT_OPEN) {
        MSG msg;
        BOOL got = GetMessageW(&msg, NULL, 0, 0);
        if (got == 0) {
            *quit_seen = 1;
            *quit_code = (int)msg.wParam;
        }
        if (got <= 0) {
            prompt_result = PROMPT_CANCELLED;
            break;
        }
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN) {
            SendMessageW(dlg, WM_COMMAND, IDOK, 0);
            continue;
        }
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
            prompt_result = PROMPT_CANCELLED;
            break;
        }
        if (!IsDialogMessageW(dlg, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

/* Host list items are separated as the host list reads them. */
static int is_item_separator(char c) { return c == ',' || c == ';' || c == ' ' || c == '\t'; }

/* Copies text into out (PROMPT_UTF8_BYTES) as at most 255 bytes, cut before
 * a character that would not fit whole and, where the cut would split an
 * item after another, before that item: a list cut inside an item would
 * name a wrong host or port.  Leading and trailing blanks are removed. */
static void fit_connect_text(const char *text, char *out)
{
    size_t n = strlen(text);
    if (n > PROMPT_UTF8_BYTES - 1) {
        n = PROMPT_UTF8_BYTES - 1;
        while (n > 0 && ((u8)text[n] & 0xC0) == 0x80)
            n--;
        if (!is_item_separator(text[n])) {
            size_t item = n;
            while (item > 0 && !is_item_separator(text[item - 1]))
                item--;
            if (item > 0)
                n = item - 1;
        }
    }
    size_t start = 0;
    while (start < n && (text[start] == ' ' || text[start] == '\t'))
        start++;
    while (n > start && (text[n - 1] == ' ' || text[n - 1] == '\t'))
        n--;
    memcpy(out, text + start, n - start);
    out[n - start] = 0;
}

/* The edit text as UTF-8, fitted as above. */
static void prompt_text_utf8(char *out)
{
    char full[PROMPT_COPY_CHARS * 3 + 1];
    if (!WideCharToMultiByte(CP_UTF8, 0, prompt_text, -1, full, sizeof full, NULL, NULL))
        full[0] = 0;
    fit_connect_text(full, out);
}

/* Writes [net] Connect: 0 when there is no settings file to write or it
 * refused the text (its folder gone, the file locked). */
static int save_connect(const char *text)
{
    return opt_path[0] && WritePrivateProfileStringA("net", "Connect", text, opt_path);
}

int net_join_dialog(void *owner_handle)
{
    HWND owner = (HWND)owner_handle;
    HINSTANCE inst = GetModuleHandleW(NULL);
    register_prompt_class(inst);

    /* read as far as the host list reads it; the dialog shows what fits */
    char connect[NET_CONNECT_BYTES], shown[PROMPT_UTF8_BYTES];
    opt_get_string("net", "Connect", "", connect, sizeof connect);
    fit_connect_text(connect, shown);

    prompt_result = PROMPT_OPEN;
    prompt_text[0] = 0;
    HWND dlg = create_prompt(owner, shown, inst);
    if (!dlg)
        return 0;
    if (owner)
        EnableWindow(owner, FALSE);
    ShowWindow(dlg, SW_SHOW);
    SetFocus(prompt_edit);

    int quit_seen, quit_code;
    run_prompt(dlg, &quit_seen, &quit_code);

    if (owner)
        EnableWindow(owner, TRUE);
    DestroyWindow(dlg);
    prompt_edit = NULL;
    if (owner)
        SetForegroundWindow(owner);
    /* the quit that ended the dialog belongs to the program's own loop */
    if (quit_seen)
        PostQuitMessage(quit_code);

    if (prompt_result != PROMPT_OK)
        return 0;
    char text[PROMPT_UTF8_BYTES];
    prompt_text_utf8(text);
    /* A Connect longer than the dialog holds, accepted as shown, stays
     * whole: written back, the items that did not fit would be lost. */
    if (strlen(connect) > PROMPT_UTF8_BYTES - 1 && strcmp(text, shown) == 0) {
        net_apply_settings();
        rt_log("net: join address kept as the settings hold it, %u bytes\n", (u32)strlen(connect));
        return 1;
    }
    /* The host list is built from the settings file, so a join it did not
     * take changed nothing and is not reported as made. */
    if (!save_connect(text)) {
        rt_log("net: join address '%s' could not be written to the settings; nothing changed\n", text);
        return 0;
    }
    net_apply_settings();
    rt_log("net: join address now '%s'\n", text);
    return 1;
}
