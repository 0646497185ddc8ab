/* mscdex.cpp: the multiplex interrupt and the CD-ROM extensions.  Not provided yet: every call is logged and answered
 * with the carry flag set. */
#include "services.h"

void mscdex_int2f(void)
{
    rt_log("mscdex_int2f: function %04x not provided\n", cpu.eax & 0xFFFF);
    cpu.cf = 1;
}
