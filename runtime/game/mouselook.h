/* mouselook.h: mouse turn and look, the forward-move cap and the extra lines
 * of the game's options panel. */
#ifndef QUENDAR_MOUSELOOK_H
#define QUENDAR_MOUSELOOK_H

#include "rt.h"

void N_move_fwd(void);
void game_call_move_fwd(void);
void N_menu_draw(void);
void N_menu_enter(void);
void N_mouse_read(void);

#endif
