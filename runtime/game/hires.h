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

/* Applies a new wide-view extra: projection centre, wide width and angle. */
void hr_set_wide_offset(s32 extra);

/* The wide-view extra for a client area of this width / height (0 when the
 * aspect is too narrow or not known). */
s32 hr_extra_for_aspect(double aspect);

/* The presenter's and the window menu's questions. */
int hr_frame_query(const u16 **pixels, u32 *width, u32 *height);
int hr_overlay_query(const u16 **pixels, u32 *width, u32 *height, u32 *flags);
u32 hr_scale_mask(void);

/* ---- state shared by the renderer's natives ---------------------------- */

/* Guest addresses of the game's own layout. */
#define HR_GAME_BUF0 0x64C288u
#define HR_GAME_BUF1 0x671A88u
#define HR_BUF_BYTE 0x4AD574u
#define HR_FRAME_PTR 0x4AD58Cu
#define HR_COPY_DEST 0x4AD590u
#define HR_VP_MAX_X 0x4AD548u
#define HR_VP_MAX_Y 0x4AD54Cu
#define HR_VP_WIDTH 0x800294u
#define HR_VP_HEIGHT 0x80029Cu
#define HR_PITCH 0x800198u
#define HR_REDUCED_FLAG 0x8002D3u
#define HR_VIEW_SIZE 0x4AD550u
#define HR_CENTRE_X 0x4AD614u
#define HR_PROJ_DIST 0x800168u
#define HR_GUN_PACKET 0x63E2E0u
#define HR_BUFFER0 0x30000000u
#define HR_BUFFER1 0x31000000u
#define HR_SCRATCH 0x32000000u
#define HR_NEAR_WORD 0x32300000u
/* The rasterizer's registers. */
#define HR_REG_V 0x800200u
#define HR_REG_X 0x800210u
#define HR_REG_Y 0x800220u
#define HR_REG_U 0x800238u
#define HR_RAST_MODE 0x8002D0u

struct hud_cluster {
    s32 y, min_x, max_x;
};
enum { HR_MAX_CLUSTERS = 96, HR_MAX_OVERFLOW = 16 };

struct hr_overflow_entry {
    s32 key, value;
};

extern s32 hr_extra;
extern u32 hr_hud_extra;
extern s32 hr_centre_base;
extern u32 hr_gun_seen;
extern s32 hr_frames_without_gun;
extern u32 hr_frame_running;
extern u32 hr_frame_ready, hr_frame_addr, hr_frame_scale, hr_frame_width;
extern hud_cluster hr_clusters[HR_MAX_CLUSTERS];
extern s32 hr_cluster_count;
extern u32 hr_clusters_active;
extern hr_overflow_entry hr_overflow[HR_MAX_OVERFLOW];
extern s32 hr_overflow_count;

/* The label of the path the last rasterizer native took, for the traces. */
extern const char *hr_path;

/* The screen box of a packet in game pixels; 0 when its kind has none. */
int hr_packet_bounds(u32 packet, s32 *x0, s32 *y0, s32 *x1, s32 *y1);

/* The horizontal shift in game pixels that moves a HUD element of the packet
 * to its place in the wide view: 0, hr_hud_extra or twice that. */
s32 hr_hud_shift(u32 packet);

#endif
