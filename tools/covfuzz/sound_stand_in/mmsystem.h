/* mmsystem.h stand-in: the MIDI output calls the sequencer names.  The
 * harness puts a recorder in midi_output, so these are never called. */
#ifndef QUENDAR_COVFUZZ_MMSYSTEM_H
#define QUENDAR_COVFUZZ_MMSYSTEM_H

#include "windows.h"

typedef struct midi_out_stand_in *HMIDIOUT;
typedef struct midihdr_tag {
    LPSTR lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    uintptr_t dwUser;
    DWORD dwFlags;
    struct midihdr_tag *lpNext;
    uintptr_t reserved;
    DWORD dwOffset;
    uintptr_t dwReserved[8];
} MIDIHDR;

#define MIDI_MAPPER ((UINT)-1)
#define CALLBACK_NULL 0
#define MMSYSERR_NOERROR 0

UINT midiOutOpen(HMIDIOUT *out, UINT device, uintptr_t callback, uintptr_t instance, DWORD flags);
UINT midiOutShortMsg(HMIDIOUT out, DWORD msg);
UINT midiOutPrepareHeader(HMIDIOUT out, MIDIHDR *h, UINT size);
UINT midiOutLongMsg(HMIDIOUT out, MIDIHDR *h, UINT size);
UINT midiOutUnprepareHeader(HMIDIOUT out, MIDIHDR *h, UINT size);
UINT midiOutReset(HMIDIOUT out);

#endif
