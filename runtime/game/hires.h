/* hires.h: the hi-res renderer's state that patched translated drawing code
 * reads, the near-plane guard, and the renderer's natives. */
#ifndef QUENDAR_HIRES_H
#define QUENDAR_HIRES_H

#include "rt.h"

/* Width of the 3D view in game pixels (320, or wider for the wide view). */
extern u32 render_width;
/* Render scale, 1 to 6. */
extern u32 render_scale;
/* 1 while the game's frame routine draws into the hi-res buffer. */
extern u32 hr_active;
/* Guest address that the frame-pointer stores write instead of the game's
 * buffers while the renderer draws a packet at 1x; 0 when none. */
extern u32 hr_lowres_target;

/* The guest address to read a vertex depth from, given the address of the
 * depth word in the game's vertex array. */
u32 hr_near_patch(u32 addr);

/* Hooks: each runs in place of the game routine at its address. */
void N_gun_sprite(void);
void N_hr_frame(void);
void N_geom_offset(void);
void N_hr_copy(void);
/* Natives that replace the game's viewport and projection routines. */
void hr_viewport_reduced(void);
void hr_viewport_full(void);
void hr_scale_vertices(void);

#endif
