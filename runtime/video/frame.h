/* frame.h: the video state that the ports, the video BIOS and the presenter
 * share, and the frame builder. */
#ifndef QUENDAR_FRAME_H
#define QUENDAR_FRAME_H

#include "../core/rt.h"

extern u8 dac_palette[256][3]; /* 6-bit r, g, b */
extern s32 dac_dirty;
/* The current mode's size in pixels; width 0 means no mode. */
extern u32 video_width, video_height;
/* The fraction of the frame's rows shown (0..1), and the aspect of a frame
 * that is not 4:3 while it is presented (else 0). */
extern float video_crop_top, video_crop_bottom;
extern double video_source_aspect;

void video_set_dac(u32 index, u32 r, u32 g, u32 b);
void video_frame(int forced);

#endif
