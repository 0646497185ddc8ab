/* sound_host.h: what the sound harnesses (sound_file_fuzz.cpp,
 * xmidi_fuzz.cpp) put around the runtime's sound sources built natively:
 * guest memory from le_host, the CPU record and guest stack the natives
 * take their arguments from, the program's memory top, the SDL, Windows and
 * MIDI calls as stand-ins, and a clock moved by hand.
 *
 * A file is placed so that it ends at IMAGE_END, the top of the program's
 * memory, and the page after it may not be touched: a read past the file's
 * last byte stops the harness. */
#ifndef QUENDAR_COVFUZZ_SOUND_HOST_H
#define QUENDAR_COVFUZZ_SOUND_HOST_H

#include "le_host.h"
#include "core/machine.h"
#include "services/mem.h"

#include <SDL.h>
#include <windows.h>
#include <mmsystem.h>

#include <initializer_list>
#include <stdio.h>
#include <string>
#include <vector>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#define IMAGE_END 0x05000000u   /* the file's end and the program's memory top */
#define HANDLE_BLOCK 0x00100000u /* where the handle block is taken from the heap */
#define GUEST_STACK 0x00200000u

cpu_state cpu;
u32 heap_top;

u32 mem_sbrk(u32) { return HANDLE_BLOCK; }
int mem_buffer_in_program(const char *, u32 addr, u64 len)
{
    return addr < heap_top && len <= (u64)heap_top - addr;
}
void rt_call_callback(u32, u32, u32) {}

SDL_mutex *SDL_CreateMutex(void) { return (SDL_mutex *)1; }
int SDL_LockMutex(SDL_mutex *) { return 0; }
int SDL_UnlockMutex(SDL_mutex *) { return 0; }
SDL_AudioDeviceID SDL_OpenAudioDevice(const char *, int, const SDL_AudioSpec *, SDL_AudioSpec *, int) { return 0; }
void SDL_PauseAudioDevice(SDL_AudioDeviceID, int) {}
const char *SDL_GetError(void) { return "no device in the harness"; }
uint32_t SDL_GetTicks(void) { return 0; }

ULONGLONG GetTickCount64(void) { return 0; }
void Sleep(DWORD) {}
UINT midiOutOpen(HMIDIOUT *, UINT, uintptr_t, uintptr_t, DWORD) { return 1; }
UINT midiOutShortMsg(HMIDIOUT, DWORD) { return 0; }
UINT midiOutPrepareHeader(HMIDIOUT, MIDIHDR *, UINT) { return 1; }
UINT midiOutLongMsg(HMIDIOUT, MIDIHDR *, UINT) { return 1; }
UINT midiOutUnprepareHeader(HMIDIOUT, MIDIHDR *, UINT) { return 0; }
UINT midiOutReset(HMIDIOUT) { return 0; }

/* The performance counter: 1 MHz, moved by hand. */
static u64 host_ticks;
static u64 host_counter(void) { return host_ticks; }
static u64 host_frequency(void) { return 1000000; }
machine_clock pit_clock = {host_counter, host_frequency};

/* Maps guest memory once, with the page after IMAGE_END taken away. */
static void host_init(void)
{
    static int ready;
    if (ready)
        return;
    ready = 1;
    le_host_init();
    le_host_log_to(getenv("COVFUZZ_LOG") ? stderr : 0); /* the runtime's log lines, to see a run */
    if (mprotect(guest_mem + IMAGE_END, 4096, PROT_NONE) != 0)
        abort();
    heap_top = IMAGE_END;
}

/* Puts the file's bytes right below IMAGE_END (the previous file's bytes
 * are cleared first); returns its guest address. */
static u32 host_place(const uint8_t *data, size_t size)
{
    static size_t last;
    guest_fill(IMAGE_END - (u32)last, 0, (u32)last);
    last = size;
    u32 a = IMAGE_END - (u32)size;
    guest_write_block(a, data, (u32)size);
    return a;
}

/* Calls a native as the guest does: return address and arguments on the
 * stack; answers eax. */
static u32 host_call(void (*native)(void), std::initializer_list<u32> args)
{
    cpu.esp = GUEST_STACK;
    guest_write32(cpu.esp, 0);
    u32 at = cpu.esp + 4;
    for (u32 a : args) {
        guest_write32(at, a);
        at += 4;
    }
    cpu.eax = 0xDEADBEEFu;
    native();
    if (cpu.esp != GUEST_STACK + 4)
        abort();
    return cpu.eax;
}

static void check(bool ok)
{
    if (!ok)
        abort();
}

/* Writes the harness's seed images into dir as seed0, seed1, ... */
static void host_write_seeds(const char *dir, const std::vector<u8> *seeds, size_t count)
{
    for (size_t n = 0; n < count; n++) {
        std::string path = std::string(dir) + "/seed" + std::to_string(n);
        FILE *f = fopen(path.c_str(), "wb");
        check(f && fwrite(seeds[n].data(), 1, seeds[n].size(), f) == seeds[n].size());
        fclose(f);
    }
}

#endif
