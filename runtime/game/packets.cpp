/* packets.cpp: the draw-packet natives.  The hi-res packet drawing is not
 * built yet: each hook runs the game's own packet routine. */
#include "packets.h"

static void pk_run_original(const char *name)
{
    if (!call_original(name))
        rt_fatal("native %s is not built yet", name);
}

void N_pk_line(void) { pk_run_original("N_pk_line"); }
void N_pk_f3(void) { pk_run_original("N_pk_f3"); }
void N_pk_4498dc(void) { pk_run_original("N_pk_4498dc"); }
void N_pk_449dd0(void) { pk_run_original("N_pk_449dd0"); }
void N_pk_quad(void) { pk_run_original("N_pk_quad"); }
void N_rect(void) { pk_run_original("N_rect"); }
void N_pk_sprite2(void) { pk_run_original("N_pk_sprite2"); }
void N_tri(void) { pk_run_original("N_tri"); }
void N_pk_tile(void) { pk_run_original("N_pk_tile"); }
void N_pk_sprt(void) { pk_run_original("N_pk_sprt"); }
void N_pk_bar(void) { pk_run_original("N_pk_bar"); }
