/* The join dialog driven from inside its own message loop by a thread timer:
 * what it shows, what it writes to the settings and how it treats a quit. */
#include <windows.h>

#include "game/net.h"
#include "test_support.h"
#include "video/options.h"

#include <gtest/gtest.h>
#include <string>

/* What the timer saw while the dialog was open and what it should do. */
static struct {
    int seen;
    int owner_enabled;
    RECT rect;
    wchar_t class_name[64];
    wchar_t title[64];
    wchar_t edit_text[300];
    DWORD sel_start, sel_end;
    const wchar_t *type; /* set into the edit, then OK; null: post a quit */
    int ok_as_shown;     /* with no type: OK on the text as shown */
    int quit_code;
} probe;
static HWND probe_owner;

static void CALLBACK act_on_prompt(HWND, UINT, UINT_PTR id, DWORD)
{
    HWND dlg = FindWindowW(L"XQNetPrompt", NULL);
    if (!dlg || !IsWindowVisible(dlg) || probe.seen)
        return;
    KillTimer(NULL, id);
    probe.seen = 1;
    probe.owner_enabled = probe_owner ? IsWindowEnabled(probe_owner) : -1;
    GetWindowRect(dlg, &probe.rect);
    GetClassNameW(dlg, probe.class_name, 64);
    GetWindowTextW(dlg, probe.title, 64);
    HWND edit = FindWindowExW(dlg, NULL, L"Edit", NULL);
    GetWindowTextW(edit, probe.edit_text, 300);
    SendMessageW(edit, EM_GETSEL, (WPARAM)&probe.sel_start, (LPARAM)&probe.sel_end);
    if (probe.type || probe.ok_as_shown) {
        if (probe.type)
            SetWindowTextW(edit, probe.type);
        SendMessageW(dlg, WM_COMMAND, IDOK, 0);
    } else {
        PostQuitMessage(probe.quit_code);
    }
}

struct NetPrompt : ::testing::Test {
    std::string ini;
    void SetUp() override
    {
        ini = test_temp_dir("prompt") + "\\quendar_pc.ini";
        snprintf(opt_path, sizeof opt_path, "%s", ini.c_str());
        SetEnvironmentVariableA("XQ_NETCONNECT", NULL);
        memset(&probe, 0, sizeof probe);
        probe_owner = NULL;
        test_log_begin();
    }
    void TearDown() override
    {
        if (probe_owner)
            DestroyWindow(probe_owner);
        opt_path[0] = 0;
    }
    int run(void)
    {
        SetTimer(NULL, 0, 20, act_on_prompt);
        return net_join_dialog(probe_owner);
    }
    /* The bytes after "Connect=" up to the line end, as written to the file. */
    std::string connect_bytes(void)
    {
        std::string text = test_read_file(ini);
        size_t at = text.find("Connect=");
        if (at == std::string::npos)
            return "<missing>";
        at += 8;
        return text.substr(at, text.find_first_of("\r\n", at) - at);
    }
};

TEST_F(NetPrompt, LongTwoByteTextIsCutOnACharacterBoundary)
{
    test_write_file(ini, "[net]\r\nConnect=old.example:20000\r\n", 33);
    probe_owner = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW, 40, 60, 900, 500, NULL, NULL, NULL,
                                  NULL);
    ASSERT_TRUE(probe_owner != NULL);
    std::wstring long_text(200, L'\u00e9');
    probe.type = long_text.c_str();
    EXPECT_EQ(run(), 1);
    ASSERT_EQ(probe.seen, 1);

    /* While open: the class and title, the owner disabled, centred on the
     * owner's rectangle, the current Connect all selected. */
    EXPECT_STREQ(probe.class_name, L"XQNetPrompt");
    EXPECT_STREQ(probe.title, L"Join a multiplayer game");
    EXPECT_EQ(probe.owner_enabled, 0);
    EXPECT_EQ(probe.rect.left, (40 + 940 - 470) / 2);
    EXPECT_EQ(probe.rect.top, (60 + 560 - 254) / 2);
    EXPECT_EQ(probe.rect.right - probe.rect.left, 470);
    EXPECT_EQ(probe.rect.bottom - probe.rect.top, 254);
    EXPECT_STREQ(probe.edit_text, L"old.example:20000");
    EXPECT_EQ(probe.sel_start, 0u);
    EXPECT_EQ(probe.sel_end, 17u);
    EXPECT_TRUE(IsWindowEnabled(probe_owner));
    EXPECT_EQ(FindWindowW(L"XQNetPrompt", NULL), (HWND)NULL);

    /* 400 bytes of UTF-8 cut to 127 whole characters (254 bytes). */
    std::string want;
    for (int i = 0; i < 127; i++)
        want += "\xc3\xa9";
    EXPECT_EQ(connect_bytes(), want);
    EXPECT_NE(test_log_text().find("net: join address now '" + want + "'\n"), std::string::npos);
}

/* Items of 24 bytes, comma-separated: twelve make 299 bytes, of which the
 * dialog's 255 hold the first ten whole. */
static std::string host_items(int count)
{
    std::string list;
    for (int i = 0; i < count; i++) {
        char item[32];
        snprintf(item, sizeof item, "%shost%02d.example.net:17733", i ? "," : "", i);
        list += item;
    }
    return list;
}

static std::wstring wide(const std::string &text) { return std::wstring(text.begin(), text.end()); }

/* A host list longer than the dialog holds is never cut inside an item (that
 * would name a wrong host or port), and one the settings hold, accepted as
 * shown, stays whole in the file. */
TEST_F(NetPrompt, LongHostListsKeepWholeItems)
{
    const std::string twelve = host_items(12), ten = host_items(10);
    const std::string at_the_cut = ten + ",x.net"; /* 255 bytes */
    const std::wstring twelve_w = wide(twelve), ten_w = wide(ten), blanks(300, L' ');
    const std::wstring past_the_cut = wide(at_the_cut) + L";" + twelve_w;
    const struct {
        const char *what;
        std::string file;    /* Connect before */
        const wchar_t *type; /* null: OK on the text as shown */
        std::wstring shown;  /* in the edit box */
        std::string written; /* Connect after */
        std::string logged;
    } cases[] = {
        {"typed", "old.example", twelve_w.c_str(), L"old.example", ten, "net: join address now '" + ten + "'\n"},
        {"typed, a separator right at the cut", "", past_the_cut.c_str(), L"", at_the_cut,
         "net: join address now '" + at_the_cut + "'\n"},
        {"blanks only", "old.example", blanks.c_str(), L"old.example", "", "net: join address now ''\n"},
        {"long in the settings, accepted", twelve, nullptr, ten_w, twelve,
         "net: join address kept as the settings hold it, 299 bytes\n"},
        {"long in the settings, edited", twelve, L"new.example", ten_w, "new.example",
         "net: join address now 'new.example'\n"},
    };
    for (const auto &c : cases) {
        std::string text = "[net]\r\nConnect=" + c.file + "\r\n";
        test_write_file(ini, text.data(), text.size());
        memset(&probe, 0, sizeof probe);
        test_log_begin();
        probe.type = c.type;
        probe.ok_as_shown = c.type == nullptr;
        EXPECT_EQ(run(), 1) << c.what;
        ASSERT_EQ(probe.seen, 1) << c.what;
        EXPECT_EQ(std::wstring(probe.edit_text), c.shown) << c.what;
        EXPECT_EQ(connect_bytes(), c.written) << c.what;
        EXPECT_NE(test_log_text().find(c.logged), std::string::npos) << c.what << "\n" << test_log_text();
    }
}

TEST_F(NetPrompt, QuitEndsItCancelledAndStaysQueuedWithItsCode)
{
    const char before[] = "[net]\r\nConnect=keep.example\r\n";
    test_write_file(ini, before, sizeof before - 1);
    probe.quit_code = 7;
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(probe.seen, 1);
    EXPECT_EQ(probe.owner_enabled, -1);
    EXPECT_EQ(probe.rect.left, 165);
    EXPECT_EQ(probe.rect.top, 173);
    EXPECT_EQ(test_read_file(ini), before);
    EXPECT_EQ(test_log_text().find("join address"), std::string::npos);

    /* The quit is still there for the program's own loop, behind whatever
     * else is waiting. */
    MSG msg;
    int quits = 0;
    WPARAM code = 0;
    while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE))
        if (msg.message == WM_QUIT)
            quits++, code = msg.wParam;
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(code, 7u);
}

/* A join the settings file does not take (its folder is gone, or there is
 * no settings file at all) changed nothing: the dialog answers 0, says so in
 * the log, and never claims the address as the join address. */
TEST_F(NetPrompt, JoinTheSettingsDoNotTakeIsNotReportedAsMade)
{
    const char before[] = "[net]\r\nConnect=keep.example\r\n";
    const std::string gone = test_temp_dir("prompt") + "\\gone\\quendar_pc.ini";
    for (const char *path : {gone.c_str(), ""}) {
        SCOPED_TRACE(path);
        memset(&probe, 0, sizeof probe);
        test_write_file(ini, before, sizeof before - 1);
        snprintf(opt_path, sizeof opt_path, "%s", path);
        test_log_begin();
        probe.type = L"10.9.8.7:20000";
        EXPECT_EQ(run(), 0);
        ASSERT_EQ(probe.seen, 1);
        EXPECT_EQ(test_read_file(ini), before);
        EXPECT_EQ(GetFileAttributesA(gone.c_str()), INVALID_FILE_ATTRIBUTES);
        std::string log = test_log_text();
        const char line[] = "net: join address '10.9.8.7:20000' could not be written to the settings; nothing changed\n";
        EXPECT_NE(log.find(line), std::string::npos) << log;
        EXPECT_EQ(log.find("join address now"), std::string::npos) << log;
    }
}
