/* windows.h stand-in for options_fuzz: the profile and file calls that
 * runtime/video/options.cpp makes, answered by options_fuzz.cpp from a
 * settings text held in memory. */
#ifndef OPTIONS_FUZZ_WINDOWS_H
#define OPTIONS_FUZZ_WINDOWS_H

#include <stdint.h>

typedef uint32_t DWORD;
typedef int BOOL;
typedef uint32_t UINT;
typedef void *HANDLE;

#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define GENERIC_WRITE 0x40000000u
#define CREATE_NEW 1u
#define FILE_ATTRIBUTE_NORMAL 0x80u

DWORD GetPrivateProfileStringA(const char *section, const char *key, const char *def, char *out, DWORD size,
                               const char *file);
UINT GetPrivateProfileIntA(const char *section, const char *key, int def, const char *file);
BOOL WritePrivateProfileStringA(const char *section, const char *key, const char *text, const char *file);
DWORD GetFileAttributesA(const char *path);
HANDLE CreateFileA(const char *path, DWORD access, DWORD share, void *security, DWORD disposition, DWORD flags,
                   HANDLE templ);
BOOL WriteFile(HANDLE file, const void *data, DWORD size, DWORD *written, void *overlapped);
BOOL CloseHandle(HANDLE h);
DWORD GetLastError(void);

#endif
