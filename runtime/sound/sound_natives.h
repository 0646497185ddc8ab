/* sound_natives.h: where the sound library's entries sit in the two guest
 * programs.  Each native is bound at every address of its row (QUENDAR and
 * PLAVEK columns; unused slots are 0). */
#ifndef QUENDAR_SOUND_NATIVES_H
#define QUENDAR_SOUND_NATIVES_H

#include "../core/rt.h"

#define SND_NATIVE_ADDRS 6

struct snd_native_binding {
    const char *name;
    host_fn fn;
    u32 quendar[SND_NATIVE_ADDRS];
    u32 plavek[SND_NATIVE_ADDRS];
};

extern const snd_native_binding snd_native_bindings[];
extern const u32 snd_native_binding_count;

/* The row of a native by name, or null. */
const snd_native_binding *snd_native_find(const char *name);

#endif
