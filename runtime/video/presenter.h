/* presenter.h: showing ARGB frames in the window. */
#ifndef QUENDAR_PRESENTER_H
#define QUENDAR_PRESENTER_H

#include "../core/rt.h"

/* Set once the device and its shaders exist; frames are presented only
 * while it is set. */
extern s32 video_ready;

/* Presents one frame with the crop fractions and the source aspect in force. */
void video_present(const u32 *pixels, u32 width, u32 height);

#endif
