/* le_image.h: builds small LE executables for the loader tests. */
#ifndef QUENDAR_LE_IMAGE_H
#define QUENDAR_LE_IMAGE_H

#include "rt.h"

#include <string>
#include <vector>

struct obj_spec {
    u32 virtual_size, base, flags, first_page, page_count;
};

struct le_spec {
    u32 page_size = 0x100;
    std::vector<obj_spec> objects;
    u32 declared_objects = 0;                /* 0: objects.size() */
    std::vector<u32> page_numbers;           /* object page table, entry j at j - 1 */
    std::vector<std::vector<u8>> data_pages; /* page m at m - 1; padded to page_size except the last */
    u32 module_pages = 0;                    /* 0: page_numbers.size() */
    u32 last_page_size = 0;                  /* 0: page_size */
    std::vector<std::vector<u8>> fixups;     /* records of logical page j at j - 1 */
    u32 eip_object = 1, eip = 0, esp_object = 1, esp = 0;
    std::vector<u8> trailer;                 /* bytes after the data pages */
};

/* The built file and where its parts are (file offsets). */
struct le_image {
    std::vector<u8> bytes;
    u32 stub, header, object_table, page_table, fixup_pages, fixup_records, data_pages;
};

/* Places the MZ stub at stub_at; the bytes before it are EEh. */
le_image le_build(const le_spec &s, u32 stub_at = 0);

/* A fixup record with one source offset; off32 selects a 32-bit target
 * offset, obj16 a 16-bit object number; type 2 has no target offset. */
std::vector<u8> le_record(u8 type, s16 source, u16 object, u32 offset, bool off32 = true, bool obj16 = false);
/* A fixup record with a list of source offsets (8-bit object, 32-bit offset). */
std::vector<u8> le_record_list(u8 type, const std::vector<s16> &sources, u8 object, u32 offset);

void le_put16(std::vector<u8> &b, size_t at, u32 v);
void le_put32(std::vector<u8> &b, size_t at, u32 v);
/* A page of n bytes: seed, seed + 1, ... */
std::vector<u8> le_pattern(u32 n, u8 seed);

#endif
