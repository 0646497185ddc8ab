/* hires.cpp: the hi-res renderer's variables and natives.
 *
 * Translated drawing code reads the variables wherever the game used its
 * 320x240 constants, so at their initial values every patched instruction
 * behaves exactly like the game's own.  The renderer itself is not built yet:
 * the hooks run the game's routine unchanged and the replacing natives stop
 * with a fatal error naming themselves. */
#include "hires.h"

u32 render_width = 320;
u32 render_scale = 1;
u32 hr_active = 0;
u32 hr_lowres_target = 0;

/* Without a near-plane scratch word every depth is read where the game keeps it. */
u32 hr_near_patch(u32 addr) { return addr; }

/* A hook whose native is not built yet runs the routine it replaces. */
static void hr_run_original(const char *name)
{
    if (!call_original(name))
        rt_fatal("native %s is not built yet", name);
}

void N_gun_sprite(void) { hr_run_original("N_gun_sprite"); }
void N_hr_frame(void) { hr_run_original("N_hr_frame"); }
void N_geom_offset(void) { hr_run_original("N_geom_offset"); }
void N_hr_copy(void) { hr_run_original("N_hr_copy"); }

void hr_viewport_reduced(void) { rt_fatal("native %s is not built yet", "hr_viewport_reduced"); }
void hr_viewport_full(void) { rt_fatal("native %s is not built yet", "hr_viewport_full"); }
void hr_scale_vertices(void) { rt_fatal("native %s is not built yet", "hr_scale_vertices"); }
