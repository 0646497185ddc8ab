/* dpmi.cpp: the DPMI services.  Not provided yet: every call is logged and answered
 * with the carry flag set. */
#include "services.h"

void dpmi_int31(void)
{
    rt_log("dpmi_int31: function %04x not provided\n", cpu.eax & 0xFFFF);
    cpu.cf = 1;
}
