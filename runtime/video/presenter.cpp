/* presenter.cpp: showing frames through Direct3D 9.  Not built yet: there is
 * no device, so video_ready stays 0 and nothing is presented. */
#include "presenter.h"

s32 video_ready;

void video_present(const u32 *pixels, u32 width, u32 height)
{
    (void)pixels;
    (void)width;
    (void)height;
}
