/* game_hooks.cpp: the game module's optional hooks: the runtime and the
 * window call each only when the program has it.  This file is linked into
 * the game program itself, not into the runtime library, so a build or a
 * test program without it does without them. */
#include "game_glue.h"
#include "options.h"

const char *game_cd_label(void) { return "XANDREL_QUENDAR_PC"; }

/* Skips only the start-up movies (the movie player with the tail "14") when
 * [game] SkipIntro is on. */
int game_exec_allowed(const char *name, const char *tail)
{
    if (_stricmp(name, "PLAVEK") != 0 || strcmp(tail, "14") != 0)
        return 1;
    return opt_get_int("game", "SkipIntro", 0, 0, 1) != 1;
}

int game_movie_lines_active(void)
{
    return _stricmp(program_name, "PLAVEK") == 0 && opt_get_int("game", "MovieLines", 1, 0, 1) == 1;
}

void game_menu_add_view_items(HMENU video_menu)
{
    AppendMenuW(video_menu, MF_SEPARATOR, 0, 0);
    AppendMenuW(video_menu, MF_STRING, GAME_MENU_MOVIE_LINES, L"Full-line &movies  (no black lines between rows)");
    AppendMenuW(video_menu, MF_STRING, GAME_MENU_SKIP_INTRO, L"&Skip the logo/intro movies at start");
    AppendMenuW(video_menu, MF_STRING, GAME_MENU_WIDE_VIEW,
                L"&Wide view  (true widescreen: the 3D view fills a wide window or screen)");
    HMENU speed = CreatePopupMenu();
    AppendMenuW(speed, MF_STRING, GAME_MENU_SPEED_75, L"75%");
    AppendMenuW(speed, MF_STRING, GAME_MENU_SPEED_100, L"100%  (the game's own rate, 34.5 steps/s - default)");
    AppendMenuW(speed, MF_STRING, GAME_MENU_SPEED_125, L"125%");
    AppendMenuW(video_menu, MF_POPUP, (UINT_PTR)speed, L"Game &speed");
}

/* The [game] and [net] part of the default settings text. */
const char *game_ini_template(void)
{
    return "\r\n"
           "[game]\r\n"
           "; MovieLines: 1 = movies without the black lines between rows (0 = as on DOS)\r\n"
           "MovieLines=1\r\n"
           "; SkipIntro: 1 = skip the logo/intro movies when the game starts\r\n"
           "SkipIntro=0\r\n"
           "; WideView: 1 = true widescreen: the 3D view is as wide as the window/screen (HUD at the screen "
           "edges), 0 = 4:3 - this is the widescreen switch ([video] Widescreen is only a zoom for letterboxed "
           "pictures)\r\n"
           "WideView=1\r\n"
           "; GameSpeed: percent of the game's own rate (100 = 34.5 logic steps per second)\r\n"
           "GameSpeed=100\r\n"
           "; Mouse options (also in the game's Options panel): Mouse 1 = the mouse moves the player,\r\n"
           "; MouseSpeed 1-5 (3 = normal, 1 = half, 5 = double), MouseLook 1 = mouse up/down looks up/down\r\n"
           "Mouse=1\r\n"
           "MouseSpeed=3\r\n"
           "MouseLook=1\r\n"
           "\r\n"
           "[net]\r\n"
           "; Multiplayer (main menu): Connect = the host's address for a game over the internet\r\n"
           "; (IP or name[:port]; empty = LAN, games are found by themselves). Port = UDP port (the host "
           "forwards it)\r\n"
           "; Tip: easiest over the internet - everyone installs Radmin VPN (free), joins the same network,\r\n"
           "; and the others set Connect to the host's Radmin IP (26.x.x.x): no router setup needed\r\n"
           "Connect=\r\n"
           "Port=17733\r\n";
}
