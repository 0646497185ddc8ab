/* sequencer.h: the music sequencer and the sound service pump. */
#ifndef QUENDAR_SEQUENCER_H
#define QUENDAR_SEQUENCER_H

#include "../core/rt.h"

void snd_service(void);
/* Stops every voice and sequence and resets the sound library (at every
 * program start and exec). */
void snd_reset(void);

#endif
