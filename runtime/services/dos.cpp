/* dos.cpp: the DOS services dispatcher.  Not provided yet: every call is logged and answered
 * with the carry flag set. */
#include "services.h"

void dos_int21(void)
{
    rt_log("dos_int21: function %04x not provided\n", cpu.eax & 0xFFFF);
    cpu.cf = 1;
}
