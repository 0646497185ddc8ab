/* mouselook.h: mouse turn and look, the forward-move cap and the extra lines
 * of the game's options panel. */
#ifndef QUENDAR_MOUSELOOK_H
#define QUENDAR_MOUSELOOK_H

#include "rt.h"

#define LOOK_NONE 0x7FFFFFFF

/* The fractions of the scaled mouse deltas carried to the next read. */
extern double mouse_carry_x, mouse_carry_y;
/* The pitch mouse look keeps, the one it last wrote into the game and the
 * game's own pitch when it took over (LOOK_NONE when none). */
extern s32 look_pitch, look_pitch_written, look_pitch_saved;

void N_move_fwd(void);
void game_call_move_fwd(void);
void N_menu_draw(void);
void N_menu_enter(void);
void N_mouse_read(void);

/* Draws one extra line of the options panel through the game's text routines. */
void panel_draw_line(u32 entry, u32 y, const char *text, u32 slot);

#endif
