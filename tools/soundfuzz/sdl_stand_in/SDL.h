/* SDL.h stand-in for the native mixer test: the few SDL declarations the
 * mixer's source names.  The build machine has no native SDL; the test
 * defines these functions and never opens a device. */
#ifndef QUENDAR_SDL_STAND_IN_H
#define QUENDAR_SDL_STAND_IN_H

#include <stdint.h>

typedef struct SDL_mutex SDL_mutex;
typedef uint32_t SDL_AudioDeviceID;
typedef uint16_t SDL_AudioFormat;
typedef void (*SDL_AudioCallback)(void *userdata, uint8_t *stream, int len);

#define AUDIO_S16LSB 0x8010

typedef struct SDL_AudioSpec {
    int freq;
    SDL_AudioFormat format;
    uint8_t channels;
    uint8_t silence;
    uint16_t samples;
    uint16_t padding;
    uint32_t size;
    SDL_AudioCallback callback;
    void *userdata;
} SDL_AudioSpec;

SDL_mutex *SDL_CreateMutex(void);
int SDL_LockMutex(SDL_mutex *m);
int SDL_UnlockMutex(SDL_mutex *m);
SDL_AudioDeviceID SDL_OpenAudioDevice(const char *device, int iscapture, const SDL_AudioSpec *desired,
                                      SDL_AudioSpec *obtained, int allowed_changes);
void SDL_PauseAudioDevice(SDL_AudioDeviceID dev, int pause_on);
const char *SDL_GetError(void);

#endif
