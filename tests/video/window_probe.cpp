/* window_probe.exe: opens the window as start-up does (windowed) and writes
 * what the window tests check in a process of its own: the client size, the
 * menu on the window, system window events, the cursor, the DAC's last
 * entry, and the menu after a fullscreen round trip.
 *   window_probe RESULT_FILE */
#include "test_support.h"
#include "core/x87.h"
#include "video/frame.h"
#include "video/options.h"
#include "video/window.h"

#include <SDL.h>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    test_guest_memory();
    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    fpu_host_init();
    opt_fullscreen = 0;
    test_log_begin();
    video_init();
    s32 w = 0, h = 0;
    video_client_size(&w, &h);
    std::string log = test_log_text();
    FILE *f = fopen(argv[1], "wb");
    if (!f)
        return 2;
    fprintf(f, "client %dx%d menu %d events %d cursor %d menu-log %d dac255 %d\n", w, h, GetMenu(main_hwnd) != 0,
            SDL_EventState(SDL_SYSWMEVENT, SDL_QUERY) == SDL_ENABLE, SDL_ShowCursor(SDL_QUERY),
            log.find("video: menu disabled\n") != std::string::npos, dac_palette[255][0]);
    /* leaving fullscreen (Alt+Enter) attaches the menu in every case; the
     * tests' XQ_HIDDEN would keep the window as it is */
    _putenv("XQ_HIDDEN=");
    video_set_fullscreen(1);
    video_set_fullscreen(0);
    fprintf(f, "menu after fullscreen %d\n", GetMenu(main_hwnd) != 0);
    fclose(f);
    return 0;
}
