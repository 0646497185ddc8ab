/* game_glue.cpp: what is particular to this game: its start, its exec
 * hook, its window menu items, marks and commands, its key presets and the
 * texts of the help boxes.  The optional hooks are in game_hooks.cpp. */
#include "game_glue.h"
#include "options.h"
#include "../core/runner.h"
#include "../game/net.h"
#include "../sound/sequencer.h"

#include <stdlib.h>
#include <wchar.h>

const u8 keys_wasd[GAME_KEY_COUNT] = {0x11, 0x1F, 0x4B, 0x4D, 0x1E, 0x20, 0x38,
                                      0x1D, 0x10, 0x39, 0x12, 0x13, 0x21, 0x0E};
const u8 keys_keypad[GAME_KEY_COUNT] = {0x48, 0x50, 0x4B, 0x4D, 0x33, 0x34, 0x38,
                                        0x1D, 0x4C, 0x39, 0x07, 0x47, 0x4F, 0x0E};

void game_run(void)
{
    const char *tail = getenv("XQ_ARGS");
    rt_run_program("QUENDAR", tail ? tail : "");
}

/* No sound of the previous program may survive into the next one. */
void game_exec_hook(const char *name)
{
    (void)name;
    snd_reset();
}

const char *game_controls_text(void)
{
    return "The game's own controls, as on DOS.\n\nPC: Alt+Enter switches fullscreen; in a window the menu bar has "
           "the video options.";
}

const char *game_about_text(void)
{
    return "Xandrel Quendar - Tesmar\n\nThe DOS game's code converted to native Windows code, running on a PC\n"
           "runtime that replaces DOS, the extender, and the sound and video hardware.\n\nFan preservation "
           "project - you need your own copy of the game.";
}

/* ---- key presets ------------------------------------------------------------ */

void game_set_keys(const u8 keys[GAME_KEY_COUNT])
{
    guest_write_block(GAME_KEYS_ADDR, keys, GAME_KEY_COUNT);
    guest_write_block(GAME_KEYS_COPY_ADDR, keys, GAME_KEY_COUNT);
    char path[700];
    snprintf(path, sizeof path, "%s\\hd\\QUENDAR.CFG", root_dir);
    FILE *f = fopen(path, "r+b");
    if (!f)
        return;
    /* A file too short to hold the key block is not the game's
     * configuration as the game wrote it: written at offset 3 it would grow,
     * with bytes before the keys that the game never wrote. */
    long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    if (size < GAME_KEYS_FILE_OFFSET + GAME_KEY_COUNT) {
        rt_log("keys: %s holds %ld bytes, too few for the key block; the keys are set in the game only\n", path,
               size);
    } else if (fseek(f, GAME_KEYS_FILE_OFFSET, SEEK_SET) == 0) {
        fwrite(keys, 1, GAME_KEY_COUNT, f);
    }
    fclose(f);
}

/* The preset whose slots 0..7 and 6..13 the game's key block holds. */
static int keys_match(const u8 *block, const u8 *preset)
{
    return memcmp(block, preset, 8) == 0 && memcmp(block + 6, preset + 6, 8) == 0;
}

/* ---- window menu ------------------------------------------------------------ */

void game_menu_add_input_items(HMENU input_menu)
{
    AppendMenuW(input_menu, MF_SEPARATOR, 0, 0);
    AppendMenuW(input_menu, MF_STRING, GAME_MENU_KEYS_WASD, L"Keys: &WASD  (W/S move, A/D strafe, arrows turn, Q/E/R/F)");
    AppendMenuW(input_menu, MF_STRING, GAME_MENU_KEYS_KEYPAD, L"Keys: &original  (keypad)");
    AppendMenuW(input_menu, MF_SEPARATOR, 0, 0);
    AppendMenuW(input_menu, MF_STRING, GAME_MENU_NET_JOIN, L"Multiplayer: &join over the internet...");
    AppendMenuW(input_menu, MF_STRING, GAME_MENU_NET_LAN, L"Multiplayer: &LAN only");
}

static void check(HMENU menu, UINT id, int on)
{
    CheckMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

static void set_radio(HMENU menu, UINT id, int on)
{
    MENUITEMINFOW info;
    memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE;
    info.fType = MFT_STRING | MFT_RADIOCHECK;
    info.fState = on ? MFS_CHECKED : MFS_UNCHECKED;
    SetMenuItemInfoW(menu, id, FALSE, &info);
}

/* The join dialog writes the address in UTF-8, so it is shown as UTF-8: read
 * in the ANSI code page, each letter outside ASCII would show as two or three
 * other ones.  A text that is not UTF-8 was typed into the file by hand and
 * is shown in the ANSI code page.  A text that fills its buffer may end in a
 * character cut in two, which is left out. */
static void connect_to_wide(const char *connect, u32 buffer_size, wchar_t *out, int out_size)
{
    int len = (int)strlen(connect);
    int cut_tail = len == (int)buffer_size - 1 ? 3 : 0;
    for (int drop = 0; drop <= cut_tail && drop < len; drop++) {
        int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, connect, len - drop, out, out_size - 1);
        if (n > 0) {
            out[n] = 0;
            return;
        }
    }
    if (!MultiByteToWideChar(CP_ACP, 0, connect, -1, out, out_size))
        out[0] = 0;
}

static void relabel_join_item(HMENU menu, const char *connect, u32 buffer_size)
{
    static const wchar_t base[] = L"Multiplayer: &join over the internet...";
    wchar_t label[300];
    wcscpy(label, base);
    if (connect[0]) {
        wchar_t text[200];
        connect_to_wide(connect, buffer_size, text, 200);
        _snwprintf(label, 300, L"%ls  (now: %ls)", base, text);
        label[299] = 0;
    }
    ModifyMenuW(menu, GAME_MENU_NET_JOIN, MF_BYCOMMAND | MF_STRING, GAME_MENU_NET_JOIN, label);
}

void game_menu_update_checks(HMENU menu)
{
    check(menu, GAME_MENU_MOVIE_LINES, opt_get_int("game", "MovieLines", 1, 0, 1) == 1);
    check(menu, GAME_MENU_SKIP_INTRO, opt_get_int("game", "SkipIntro", 0, 0, 1) == 1);
    check(menu, GAME_MENU_WIDE_VIEW, opt_get_int("game", "WideView", 1, 0, 1) == 1);

    u8 block[GAME_KEY_COUNT];
    guest_read_block(block, GAME_KEYS_ADDR, GAME_KEY_COUNT);
    int wasd = keys_match(block, keys_wasd);
    int keypad = !wasd && keys_match(block, keys_keypad);
    check(menu, GAME_MENU_KEYS_WASD, wasd);
    check(menu, GAME_MENU_KEYS_KEYPAD, keypad);

    char connect[200];
    net_get_connect(connect, sizeof connect);
    relabel_join_item(menu, connect, sizeof connect);
    check(menu, GAME_MENU_NET_JOIN, connect[0] != 0);
    check(menu, GAME_MENU_NET_LAN, connect[0] == 0);

    s32 speed = opt_get_int("game", "GameSpeed", 100, 25, 400);
    set_radio(menu, GAME_MENU_SPEED_75, speed + GAME_MENU_SPEED_BASE == GAME_MENU_SPEED_75);
    set_radio(menu, GAME_MENU_SPEED_100, speed + GAME_MENU_SPEED_BASE == GAME_MENU_SPEED_100);
    set_radio(menu, GAME_MENU_SPEED_125, speed + GAME_MENU_SPEED_BASE == GAME_MENU_SPEED_125);
}

static void toggle(const char *key, s32 def)
{
    opt_set_int("game", key, !opt_get_int("game", key, def, 0, 1));
}

int game_menu_command(int id)
{
    switch (id) {
    case GAME_MENU_MOVIE_LINES: toggle("MovieLines", 1); return 1;
    case GAME_MENU_SKIP_INTRO: toggle("SkipIntro", 0); return 1;
    case GAME_MENU_WIDE_VIEW: toggle("WideView", 1); return 1;
    case GAME_MENU_KEYS_WASD: game_set_keys(keys_wasd); return 1;
    case GAME_MENU_KEYS_KEYPAD: game_set_keys(keys_keypad); return 1;
    case GAME_MENU_NET_JOIN: net_join_dialog(GetActiveWindow()); return 1;
    case GAME_MENU_NET_LAN:
        opt_set_string("net", "Connect", "");
        net_apply_settings();
        return 1;
    case GAME_MENU_SPEED_75:
    case GAME_MENU_SPEED_100:
    case GAME_MENU_SPEED_125:
        opt_set_int("game", "GameSpeed", id - GAME_MENU_SPEED_BASE);
        return 1;
    default: return 0;
    }
}
