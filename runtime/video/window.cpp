/* window.cpp: the main window, its menu and the Direct3D 9 device.  Not
 * created yet: the program runs without a window. */
#include "../core/rt.h"

void video_init(void) {}
