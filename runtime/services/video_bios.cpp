/* video_bios.cpp: the video BIOS and VESA BIOS extension.  Not provided yet: every call is logged and answered
 * with the carry flag set. */
#include "services.h"

void bios_int10(void)
{
    rt_log("bios_int10: function %04x not provided\n", cpu.eax & 0xFFFF);
    cpu.cf = 1;
}
