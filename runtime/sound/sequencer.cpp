/* sequencer.cpp: the music sequencer and the sound service pump.  Not built
 * yet: no music plays and no sound callback reaches the guest. */
#include "sequencer.h"

void snd_service(void) {}

/* Nothing plays yet, so there is nothing to stop. */
void snd_reset(void) {}
