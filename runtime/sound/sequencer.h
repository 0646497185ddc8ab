/* sequencer.h: the music sequencer and the sound service pump. */
#ifndef QUENDAR_SEQUENCER_H
#define QUENDAR_SEQUENCER_H

#include "../core/rt.h"

void snd_service(void);

#endif
