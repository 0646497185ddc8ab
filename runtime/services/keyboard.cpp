/* keyboard.cpp: the keyboard BIOS.  Not provided yet: every call is logged and answered
 * with the carry flag set. */
#include "services.h"

void bios_int16(void)
{
    rt_log("bios_int16: function %04x not provided\n", cpu.eax & 0xFFFF);
    cpu.cf = 1;
}
