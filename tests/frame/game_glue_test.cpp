/* The game module: key presets in memory and QUENDAR.CFG, the window menu's
 * game items on free-standing menus, their commands and marks, the exec and
 * movie-line hooks and the texts. */
#include "test_support.h"
#include "video/game_glue.h"
#include "video/options.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

// Each test gets its own temporary folder with settings loaded from the game's template, an "hd"
// folder for QUENDAR.CFG, and cleared key blocks in guest memory.
struct GameGlue : ::testing::Test {
    std::string dir;
    // The settings come from game_ini_template, so the menu marks start from the template's
    // defaults.
    void SetUp() override
    {
        test_guest_memory();
        test_log_begin();
        // opt_load must see the template source before it runs, so this assignment comes first.
        opt_template_source = game_ini_template;
        dir = test_temp_dir("glue");
        // root_dir is pointed at the test folder, so "hd" resolves inside it.
        snprintf(root_dir, sizeof root_dir, "%s", dir.c_str());
        // Only the folder is made here. QUENDAR.CFG exists only in the tests that write it.
        CreateDirectoryA((dir + "\\hd").c_str(), 0);
        opt_load(dir.c_str());
        // Both key blocks start at zero, so a write one byte past either block would show.
        guest_fill(GAME_KEYS_ADDR, 0, GAME_KEY_COUNT);
        guest_fill(GAME_KEYS_COPY_ADDR, 0, GAME_KEY_COUNT);
        program_name = "QUENDAR";
    }
    // QUENDAR.CFG is the file that game_set_keys updates in place.
    std::string cfg() { return dir + "\\hd\\QUENDAR.CFG"; }
    // label finds an item by command ID. MF_BYCOMMAND also searches submenus, so the items of the
    // speed submenu are found through the parent menu.
    static std::wstring label(HMENU m, UINT id)
    {
        wchar_t buf[200];
        int n = GetMenuStringW(m, id, buf, 200, MF_BYCOMMAND);
        // A failed lookup returns 0 or less, which gives an empty string instead of a bad length.
        return std::wstring(buf, n > 0 ? n : 0);
    }
    // checked reads an item's mark by command ID, again searching submenus.
    static bool checked(HMENU m, UINT id) { return (GetMenuState(m, id, MF_BYCOMMAND) & MF_CHECKED) != 0; }
};

// The 14 key bytes replace bytes 3..16 of QUENDAR.CFG and leave the rest as they were. The same
// bytes go into both copies in guest memory.
TEST_F(GameGlue, KeysGoIntoBothCopiesAndTheConfigurationFile)
{
    // Every byte of the pattern is distinct, so any byte moved or overwritten would show.
    std::string pattern(64, 0);
    for (int i = 0; i < 64; i++)
        pattern[i] = (char)(0xA0 + i);
    test_write_file(cfg(), pattern.data(), pattern.size());
    // game_set_keys takes one of the two preset tables.
    game_set_keys(keys_wasd);
    std::string after = test_read_file(cfg());
    std::string want = pattern;
    // The expected file is the pattern with the keys placed at offset 3.
    memcpy(&want[3], keys_wasd, GAME_KEY_COUNT);
    EXPECT_EQ(want, after);
    u8 mem[GAME_KEY_COUNT];
    guest_read_block(mem, GAME_KEYS_ADDR, GAME_KEY_COUNT);
    EXPECT_EQ(0, memcmp(mem, keys_wasd, GAME_KEY_COUNT));
    guest_read_block(mem, GAME_KEYS_COPY_ADDR, GAME_KEY_COUNT);
    EXPECT_EQ(0, memcmp(mem, keys_wasd, GAME_KEY_COUNT));
    // The byte after the first block and the byte before the copy stay zero, so the writes stay
    // inside GAME_KEY_COUNT bytes.
    EXPECT_EQ(0, guest_read8(GAME_KEYS_ADDR + GAME_KEY_COUNT));
    EXPECT_EQ(0, guest_read8(GAME_KEYS_COPY_ADDR - 1));

    /* without the file only the memory changes, and no file appears */
    DeleteFileA(cfg().c_str());
    // With the file deleted, only guest memory changes, and no file is created.
    game_set_keys(keys_keypad);
    guest_read_block(mem, GAME_KEYS_ADDR, GAME_KEY_COUNT);
    EXPECT_EQ(0, memcmp(mem, keys_keypad, GAME_KEY_COUNT));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(cfg().c_str()));
}

// Both preset tables are pinned here byte for byte, so a change to either one fails this test.
TEST_F(GameGlue, PresetsAreTheTwoLayouts)
{
    // These bytes are compared as they stand.
    const u8 wasd[14] = {0x11, 0x1F, 0x4B, 0x4D, 0x1E, 0x20, 0x38, 0x1D, 0x10, 0x39, 0x12, 0x13, 0x21, 0x0E};
    const u8 keypad[14] = {0x48, 0x50, 0x4B, 0x4D, 0x33, 0x34, 0x38, 0x1D, 0x4C, 0x39, 0x07, 0x47, 0x4F, 0x0E};
    EXPECT_EQ(0, memcmp(wasd, keys_wasd, 14));
    EXPECT_EQ(0, memcmp(keypad, keys_keypad, 14));
}

// The video menu gets a separator, three toggles and a "Game speed" submenu of three rates. The
// input menu gets a separator, two key presets, a separator and two multiplayer items.
TEST_F(GameGlue, MenuItemsLabelsAndIds)
{
    HMENU video = CreatePopupMenu(), input = CreatePopupMenu();
    game_menu_add_view_items(video);
    game_menu_add_input_items(input);
    // Five top items: the separator, items 2001..2003 and the submenu at position 4.
    ASSERT_EQ(5, GetMenuItemCount(video));
    EXPECT_TRUE(GetMenuState(video, 0, MF_BYPOSITION) & MF_SEPARATOR);
    // The expected labels include the mnemonic ampersands exactly as they are shown.
    struct { HMENU m; UINT id; const wchar_t *text; } items[] = {
        {video, 2001, L"Full-line &movies  (no black lines between rows)"},
        {video, 2002, L"&Skip the logo/intro movies at start"},
        {video, 2003, L"&Wide view  (true widescreen: the 3D view fills a wide window or screen)"},
        {video, 2175, L"75%"},
        {video, 2200, L"100%  (the game's own rate, 34.5 steps/s - default)"},
        {video, 2225, L"125%"},
        {input, 2010, L"Keys: &WASD  (W/S move, A/D strafe, arrows turn, Q/E/R/F)"},
        {input, 2011, L"Keys: &original  (keypad)"},
        {input, 2020, L"Multiplayer: &join over the internet..."},
        {input, 2021, L"Multiplayer: &LAN only"},
    };
    for (auto &it : items)
        EXPECT_EQ(std::wstring(it.text), label(it.m, it.id)) << it.id;
    wchar_t sub[64];
    GetMenuStringW(video, 4, sub, 64, MF_BYPOSITION);
    EXPECT_STREQ(L"Game &speed", sub);
    HMENU speed = GetSubMenu(video, 4);
    ASSERT_TRUE(speed);
    EXPECT_EQ(3, GetMenuItemCount(speed));
    EXPECT_EQ(2175u, GetMenuItemID(speed, 0));
    EXPECT_EQ(2225u, GetMenuItemID(speed, 2));
    // Six items: separators at positions 0 and 3, with IDs 2010 at position 1 and 2021 at position
    // 5.
    ASSERT_EQ(6, GetMenuItemCount(input));
    EXPECT_TRUE(GetMenuState(input, 0, MF_BYPOSITION) & MF_SEPARATOR);
    EXPECT_TRUE(GetMenuState(input, 3, MF_BYPOSITION) & MF_SEPARATOR);
    EXPECT_EQ(2010u, GetMenuItemID(input, 1));
    EXPECT_EQ(2021u, GetMenuItemID(input, 5));
    DestroyMenu(video);
    DestroyMenu(input);
}

// The marks come from the settings and from the key bytes in guest memory at the moment
// game_menu_update_checks runs. The join label also shows the saved host.
TEST_F(GameGlue, MarksFollowTheSettingsAndTheGamesMemory)
{
    HMENU bar = CreateMenu(), video = CreatePopupMenu(), input = CreatePopupMenu();
    game_menu_add_view_items(video);
    game_menu_add_input_items(input);
    AppendMenuW(bar, MF_POPUP, (UINT_PTR)video, L"&Video");
    AppendMenuW(bar, MF_POPUP, (UINT_PTR)input, L"&Input");

    // The template defaults are movie lines on, skip intro off, wide view on, 100% speed and LAN
    // only.
    game_menu_update_checks(bar);
    EXPECT_TRUE(checked(bar, 2001));
    EXPECT_FALSE(checked(bar, 2002));
    EXPECT_TRUE(checked(bar, 2003));
    EXPECT_FALSE(checked(bar, 2010)); /* keys not loaded yet */
    EXPECT_FALSE(checked(bar, 2011));
    EXPECT_TRUE(checked(bar, 2200));
    EXPECT_FALSE(checked(bar, 2175));
    EXPECT_FALSE(checked(bar, 2020));
    EXPECT_TRUE(checked(bar, 2021));

    // A preset is marked only when all 14 bytes match it. The mixed blocks change one byte of a
    // preset, so neither preset is marked.
    struct { const u8 *keys; int slot, value; bool wasd, keypad; } blocks[] = {
        {keys_wasd, -1, 0, true, false},
        {keys_keypad, -1, 0, false, true},
        {keys_wasd, 13, 0x01, false, false},  /* a mixed block marks neither */
        {keys_keypad, 0, 0x11, false, false},
    };
    // The block is written straight into guest memory, which does not touch the configuration
    // file.
    for (auto &b : blocks) {
        guest_write_block(GAME_KEYS_ADDR, b.keys, GAME_KEY_COUNT);
        if (b.slot >= 0)
            guest_write8(GAME_KEYS_ADDR + b.slot, (u8)b.value);
        game_menu_update_checks(bar);
        EXPECT_EQ(b.wasd, checked(bar, 2010));
        EXPECT_EQ(b.keypad, checked(bar, 2011));
    }

    // A saved host checks the join item and adds "(now: host)" to its label.
    opt_set_string("net", "Connect", "host");
    opt_set_int("game", "GameSpeed", 125);
    opt_set_int("game", "MovieLines", 0);
    game_menu_update_checks(bar);
    // The label is looked up through the menu bar, which reaches into its popups.
    EXPECT_EQ(L"Multiplayer: &join over the internet...  (now: host)", label(bar, 2020));
    EXPECT_TRUE(checked(bar, 2020));
    EXPECT_FALSE(checked(bar, 2021));
    EXPECT_TRUE(checked(bar, 2225));
    EXPECT_FALSE(checked(bar, 2200));
    EXPECT_FALSE(checked(bar, 2001));

    // A speed that is not one of 75, 100 or 125 leaves all three speed items unchecked.
    opt_set_int("game", "GameSpeed", 150); /* names no item */
    // Command 2021 clears the saved host, so the join label goes back to its plain text.
    EXPECT_EQ(1, game_menu_command(2021));
    game_menu_update_checks(bar);
    EXPECT_EQ(L"Multiplayer: &join over the internet...", label(bar, 2020));
    EXPECT_FALSE(checked(bar, 2020));
    EXPECT_TRUE(checked(bar, 2021));
    EXPECT_FALSE(checked(bar, 2175) || checked(bar, 2200) || checked(bar, 2225));
    DestroyMenu(bar);
}

// This thread timer waits for the join dialog, class XQNetPrompt, to be visible. It then kills
// itself so that it fires only once, types a host into the Edit control and presses OK.
static void CALLBACK type_host_into_join_dialog(HWND, UINT, UINT_PTR id, DWORD)
{
    HWND dlg = FindWindowW(L"XQNetPrompt", NULL);
    // The timer can fire before the dialog is shown, and in that case it just waits for the next
    // tick.
    if (!dlg || !IsWindowVisible(dlg))
        return;
    // The timer is killed before OK is sent, so the timer cannot fire again inside the dialog's
    // closing.
    KillTimer(NULL, id);
    SetWindowTextW(FindWindowExW(dlg, NULL, L"Edit", NULL), L"10.0.0.2");
    SendMessageW(dlg, WM_COMMAND, IDOK, 0);
}

// Each menu command returns 1 and writes its setting through to the settings file on disk. Unknown
// IDs return 0.
TEST_F(GameGlue, CommandsReachTheSettingsFile)
{
    // 2001 flips MovieLines from the template's 1 to 0 and back. 2003 flips WideView off.
    struct { int id; const char *section, *key, *want; } cases[] = {
        {2001, "game", "MovieLines", "0"}, {2001, "game", "MovieLines", "1"},
        {2002, "game", "SkipIntro", "1"},  {2003, "game", "WideView", "0"},
        {2175, "game", "GameSpeed", "75"}, {2225, "game", "GameSpeed", "125"},
        {2200, "game", "GameSpeed", "100"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(1, game_menu_command(c.id));
        char buf[32];
        // The value is read from opt_path on disk, which proves the command wrote the file and not
        // only the in-memory settings.
        GetPrivateProfileStringA(c.section, c.key, "?", buf, sizeof buf, opt_path);
        EXPECT_STREQ(c.want, buf) << c.id;
    }
    // 2021 (LAN only) empties the saved host.
    opt_set_string("net", "Connect", "10.0.0.1");
    EXPECT_EQ(1, game_menu_command(2021));
    char connect[200];
    opt_get_string("net", "Connect", "?", connect, sizeof connect);
    EXPECT_STREQ("", connect);
    /* the join item opens the dialog; a thread timer types the host and
     * presses OK from inside the dialog's own message loop */
    SetTimer(NULL, 0, 20, type_host_into_join_dialog);
    // game_menu_command(2020) blocks in the modal dialog until the timer presses OK, and then
    // saves the typed host.
    EXPECT_EQ(1, game_menu_command(2020));
    opt_get_string("net", "Connect", "?", connect, sizeof connect);
    EXPECT_STREQ("10.0.0.2", connect);
    // 2011 writes the keypad preset at offset 3 of this 20-byte file.
    test_write_file(cfg(), "0123456789abcdefghij", 20);
    EXPECT_EQ(1, game_menu_command(2011));
    EXPECT_EQ(0, memcmp(test_read_file(cfg()).data() + 3, keys_keypad, 14));
    // The neighbours of every valid ID and range are refused.
    for (int id : {1001, 2000, 2004, 2012, 2100, 2176, 2226, 1910})
        EXPECT_EQ(0, game_menu_command(id)) << id;
}

// With SkipIntro on, an exec is refused only when the name matches PLAVEK in any case and the tail
// is exactly "14". Movie lines are active only for that program and only while MovieLines is on.
TEST_F(GameGlue, ExecAndMovieLineHooks)
{
    opt_set_int("game", "SkipIntro", 1);
    // A trailing space, a different tail, another program name or an empty tail all let the exec
    // run.
    struct { const char *name, *tail; int allowed; } execs[] = {
        {"PLAVEK", "14", 0}, {"plavek", "14", 0}, {"PLAVEK", "15", 1},
        {"PLAVEK", "14 ", 1}, {"QUENDAR", "14", 1}, {"PLAVEK", "", 1},
    };
    for (auto &e : execs)
        EXPECT_EQ(e.allowed, game_exec_allowed(e.name, e.tail)) << e.name << " '" << e.tail << "'";
    // With SkipIntro off, even the intro exec runs.
    opt_set_int("game", "SkipIntro", 0);
    EXPECT_EQ(1, game_exec_allowed("PLAVEK", "14"));

    // The fixture's program name, QUENDAR, never gets movie lines.
    EXPECT_EQ(0, game_movie_lines_active());
    program_name = "Plavek";
    // "Plavek" in mixed case still matches.
    EXPECT_EQ(1, game_movie_lines_active());
    opt_set_int("game", "MovieLines", 0);
    EXPECT_EQ(0, game_movie_lines_active());
}

// The CD label, the controls text and the about text are pinned exactly, line breaks included.
TEST_F(GameGlue, Texts)
{
    EXPECT_STREQ("XANDREL_QUENDAR_PC", game_cd_label());
    EXPECT_STREQ("The game's own controls, as on DOS.\n\nPC: Alt+Enter switches fullscreen; in a window the menu "
                 "bar has the video options.",
                 game_controls_text());
    EXPECT_STREQ("Xandrel Quendar - Tesmar\n\nThe DOS game's code converted to native Windows code, running on a "
                 "PC\nruntime that replaces DOS, the extender, and the sound and video hardware.\n\nFan "
                 "preservation project - you need your own copy of the game.",
                 game_about_text());
}

} // namespace
