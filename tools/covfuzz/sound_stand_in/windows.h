/* windows.h stand-in for the sequencer built natively by the XMIDI harness:
 * the few types and calls its source names.  sound_host.h defines them. */
#ifndef QUENDAR_COVFUZZ_WINDOWS_H
#define QUENDAR_COVFUZZ_WINDOWS_H

#include <stddef.h>
#include <stdint.h>

typedef unsigned long long ULONGLONG;
typedef char *LPSTR;
typedef unsigned long DWORD;
typedef unsigned int UINT;

ULONGLONG GetTickCount64(void);
void Sleep(DWORD ms);

#endif
