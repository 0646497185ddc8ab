/* input.cpp: the host input pump.  Not built yet: host keyboard and mouse
 * input and the scripted inputs do not reach the guest. */
#include "input.h"

void input_pump(void) {}
