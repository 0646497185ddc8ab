/* csmith.h for the guest: what a generated program includes, freestanding.
 * The program's globals are hashed into a CRC as on a host, but nothing is
 * printed: the run entry (fuzz_start.c) hands back a table of result words
 * that the reference runner and the translated runner both read. */
#ifndef TRANSFUZZ_CSMITH_H
#define TRANSFUZZ_CSMITH_H

#include <float.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>

void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
int strcmp(const char *a, const char *b);
int printf(const char *fmt, ...);

#define fabs __builtin_fabs
#define fabsf __builtin_fabsf
#define assert(e) ((void)0)

/* fuzz_start.c: every hashed value's CRC so far, the checksum at the end */
void fuzz_after_value(uint32_t crc);
void fuzz_main_end(uint32_t crc);

#define COUNT(n)
#define TC
#define SAFE
#define UNDEFINED(__val) (__val)
#define LOG_INDEX
#define LOG_EXEC
#define STATIC static
#define FUNC_NAME(x) (safe_##x)
#include "/usr/include/csmith/safe_math.h"
#undef FUNC_NAME
#define INT_BIT (sizeof(int) * CHAR_BIT)
#define _CSMITH_BITFIELD(x) (((x) > INT_BIT) ? ((x) % INT_BIT) : (x))

static void platform_main_begin(void) {}
static void platform_main_end(uint32_t crc, int flag)
{
    (void)flag;
    fuzz_main_end(crc);
}

static uint32_t crc32_tab[256];
static uint32_t crc32_context = 0xFFFFFFFFUL;

static void crc32_gentab(void)
{
    for (int i = 0; i < 256; i++) {
        uint32_t crc = (uint32_t)i;
        for (int j = 8; j > 0; j--)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320UL : crc >> 1;
        crc32_tab[i] = crc;
    }
}

static void crc32_byte(uint8_t b)
{
    crc32_context = ((crc32_context >> 8) & 0x00FFFFFF) ^ crc32_tab[(crc32_context ^ b) & 0xFF];
}

static void crc32_8bytes(uint64_t val)
{
    for (int i = 0; i < 64; i += 8)
        crc32_byte((uint8_t)(val >> i));
}

static void transparent_crc(uint64_t val, char *vname, int flag)
{
    (void)vname;
    (void)flag;
    crc32_8bytes(val);
    fuzz_after_value(crc32_context);
}

static void transparent_crc_bytes(char *ptr, int nbytes, char *vname, int flag)
{
    (void)vname;
    (void)flag;
    for (int i = 0; i < nbytes; i++)
        crc32_byte((uint8_t)ptr[i]);
    fuzz_after_value(crc32_context);
}

#endif
