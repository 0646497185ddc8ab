/* The host pointer while the guest reads the mouse's motion counters (int
 * 33h function 0Bh): relative mode in a focused, visible window for 400 ms
 * after each read, the host cursor only without focus; SDL's own answers on
 * the real window are what is checked. */
#include "video_fixture.h"
#include "services/mouse.h"
#include "services/services.h"

#include <SDL.h>

#include <stdlib.h>

static u64 pointer_ms;
static int pointer_focus;
static u64 pointer_clock(void) { return pointer_ms; }
static int pointer_focus_fn(void) { return pointer_focus; }

TEST_F(Video, RelativeModeFollowsTheGuestsMotionReads)
{
    struct {
        u64 read_at; /* 0: the guest never asked */
        u64 pump_at;
        int focus;
        const char *hidden;
        SDL_bool relative;
        int cursor;
    } cases[] = {
        {0, 5000, 1, 0, SDL_FALSE, SDL_DISABLE},
        {1000, 1001, 1, 0, SDL_TRUE, SDL_DISABLE},  /* the next pump after the read */
        {1000, 1399, 1, 0, SDL_TRUE, SDL_DISABLE},
        {1000, 1400, 1, 0, SDL_FALSE, SDL_DISABLE}, /* 400 ms without a read */
        {1000, 1100, 0, 0, SDL_FALSE, SDL_ENABLE},  /* no focus: the host cursor, no capture */
        {1000, 1100, 1, "1", SDL_FALSE, SDL_DISABLE},
        {1000, 1010, 1, 0, SDL_TRUE, SDL_DISABLE},  /* and back on after a hidden run */
    };
    u64 (*old_clock)(void) = video_clock_ms;
    int (*old_focus)(void) = input_has_focus;
    video_clock_ms = pointer_clock;
    input_has_focus = pointer_focus_fn;
    /* the window messages that earlier tests left (sizes, focus) are taken
     * first: SDL acts on some of them itself */
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    for (auto &c : cases) {
        _putenv_s("XQ_HIDDEN", c.hidden ? c.hidden : "");
        input_reset_state(); /* the pump reads XQ_HIDDEN again */
        mouse_reset_state();
        if (c.read_at) {
            pointer_ms = c.read_at;
            cpu.eax = 0x0B;
            mouse_int33();
        }
        pointer_ms = c.pump_at;
        pointer_focus = c.focus;
        input_pump();
        EXPECT_EQ(c.relative, SDL_GetRelativeMouseMode()) << c.read_at << " " << c.pump_at << " " << c.focus;
        EXPECT_EQ(c.cursor, SDL_ShowCursor(SDL_QUERY)) << c.read_at << " " << c.pump_at << " " << c.focus;
    }
    SDL_SetRelativeMouseMode(SDL_FALSE);
    SDL_ShowCursor(SDL_DISABLE);
    _putenv_s("XQ_HIDDEN", "1");
    input_reset_state();
    video_clock_ms = old_clock;
    input_has_focus = old_focus;
}
