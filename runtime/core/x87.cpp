/* x87.cpp: the host x87 state that translated guest code relies on. */
#include "x87.h"

void fpu_host_init(void)
{
    u16 cw = FPU_HOST_CONTROL;
    __asm__ volatile("fldcw %0" : : "m"(cw));
}

u16 fpu_host_control(void)
{
    u16 cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}
