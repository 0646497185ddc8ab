/* mouselook.cpp: mouse look natives.  Not built yet: the hooks run the game's
 * own routines, the replacing native stops with a fatal error. */
#include "mouselook.h"

static void look_run_original(const char *name)
{
    if (!call_original(name))
        rt_fatal("native %s is not built yet", name);
}

void N_move_fwd(void) { look_run_original("N_move_fwd"); }
void N_menu_draw(void) { look_run_original("N_menu_draw"); }
void N_menu_enter(void) { look_run_original("N_menu_enter"); }
void N_mouse_read(void) { look_run_original("N_mouse_read"); }
void game_call_move_fwd(void) { rt_fatal("native %s is not built yet", "game_call_move_fwd"); }
