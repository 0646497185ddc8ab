/* le.h: the loader of LE executables (32-bit protected-mode programs behind
 * one or more real-mode stubs).
 *
 * Portable: C stdio, plain memory and the bounded guest memory helpers of
 * rt.h.  The native build tools link the same module (tools/common). */
#ifndef QUENDAR_LE_H
#define QUENDAR_LE_H

#include "rt.h"

#define LE_MAX_OBJECTS 7

struct le_info {
    u32 entry_eip;      /* guest address of the program entry */
    u32 entry_esp;      /* guest address of the initial stack top */
    u32 object_base[8]; /* object 1 in entry 0; entries 0..6 are used */
    u32 object_size[8];
    u32 object_flags[8]; /* object table flags; bit 2 (4) marks code */
    u32 object_paged[8]; /* bytes at the start of each object that its pages fill */
    u32 object_count;   /* as the header declares it, even when above 7 */
};

/* Reads the LE executable at path, places objects 1..7 in guest memory at
 * load_base (relocation bases up to 3FFFFFh are taken relative to it),
 * applies the fixups and fills info.  Returns 1 on success, 0 when the file
 * cannot be read or is not a well-formed LE executable; a rejected file has
 * not touched guest memory.  Logs only fixup types it ignores. */
int le_load(const char *path, le_info *info, u32 load_base);

/* The same on an executable already in memory (data, size bytes). */
int le_load_image(const u8 *data, size_t size, le_info *info, u32 load_base);

/* How le_load_within treats the objects' memory before their pages go in. */
enum le_memory {
    LE_MEMORY_FRESH, /* zero from a fresh commit: nothing is cleared */
    LE_MEMORY_USED   /* may hold earlier data: pages holding a non-zero byte are cleared */
};

/* le_load_image for a program's own memory [load_base, memory_top): an
 * object (other than one in video memory without pages) that does not lie
 * inside it is refused before anything is written: its number (1-based) is
 * left in *refused_object (0 for any other failure or success) and its base
 * and size in info (a size past 4 GiB as FFFFFFFFh). */
int le_load_within(const u8 *data, size_t size, le_info *info, u32 load_base, u32 memory_top, le_memory memory,
                   u32 *refused_object);

/* The whole file at path in a heap buffer (free it with free); null when it
 * cannot be read. */
u8 *le_read_file(const char *path, size_t *size);

/* CRC-32 (the reflected polynomial EDB88320h, as in ZIP) of size bytes:
 * with the file size it identifies the program file that was translated. */
u32 le_crc32(const u8 *data, size_t size);

/* The same without clearing the objects first: only the pages and the
 * fixups are written.  For native tools whose guest memory is fresh and
 * zero, so that an object's large zero-filled part is never touched. */
int le_load_pages(const u8 *data, size_t size, le_info *info, u32 load_base);

/* For the translator: calls fn(ctx, target) with the linear target address of
 * every 32-bit offset fixup (and 16:32 pointer) of the executable data whose
 * target object is executable: code addresses kept in the image, such as
 * function pointers and jump tables.  Checks the file as le_load_image does
 * (returns 0 for a file it rejects) and never touches guest memory. */
int le_code_targets(const u8 *data, size_t size, u32 load_base, void (*fn)(void *ctx, u32 target), void *ctx);
/* For the translator: the bytes that the pages of the placed objects fill,
 * summed over the objects (0 for a file that le_load_image rejects).  Pages
 * that are each their own part of the file sum to no more than its size;
 * an object table that names one page many times claims far more.  Checks
 * the file as le_code_targets does and never touches guest memory. */
u64 le_paged_bytes(const u8 *data, size_t size, u32 load_base);

#endif
