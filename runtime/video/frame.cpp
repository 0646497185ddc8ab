/* frame.cpp: the video state and frame building.  The DAC is kept; frames
 * are not built or presented yet. */
#include "frame.h"

u8 dac_palette[256][3];
s32 dac_dirty = 1;
u32 video_width, video_height;
float video_crop_top = 0.0f, video_crop_bottom = 1.0f;
double video_source_aspect;

void video_set_dac(u32 index, u32 r, u32 g, u32 b)
{
    u8 *entry = dac_palette[index & 0xFF];
    entry[0] = (u8)(r & 0x3F);
    entry[1] = (u8)(g & 0x3F);
    entry[2] = (u8)(b & 0x3F);
    dac_dirty = 1;
}

/* Not built yet: there is no presenter, so no frame is shown. */
void video_frame(int forced) { (void)forced; }
