/* window.cpp: the main window, its menu and the Direct3D 9 device.  Not
 * created yet: the program runs without a window; video memory and the
 * start palette are made ready. */
#include "window.h"
#include "frame.h"

void video_init(void)
{
    if (!rt_commit_guest(VESA_STORE_BASE, VESA_STORE_SIZE))
        rt_fatal("cannot commit video memory");
    video_load_grey_ramp();
}

int video_client_size(s32 *width, s32 *height)
{
    *width = 0;
    *height = 0;
    return 0;
}

void video_set_title(const char *text) { (void)text; }
