/* input.h: the host input pump, which moves SDL keyboard and mouse input
 * into the emulated PC. */
#ifndef QUENDAR_INPUT_H
#define QUENDAR_INPUT_H

#include "rt.h"

void input_pump(void);

#endif
