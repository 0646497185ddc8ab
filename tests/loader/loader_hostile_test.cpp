/* LE executables built on purpose to mislead the loader: an entry or a stack
 * top outside its object, objects that overlap one another. */
#include "le.h"
#include "le_image.h"
#include "test_support.h"

#include <gtest/gtest.h>

static const u32 LOAD_BASE = 0x400000;

class HostileLe : public ::testing::Test {
  protected:
    void SetUp() override
    {
        test_guest_memory();
        test_log_begin();
    }
};

/* A code object of two pages (200h bytes, over its virtual size of 180h) at
 * 10000h and a data object of one page at 20000h; the stack top is at the
 * end of the data object. */
static le_spec code_and_data(void)
{
    le_spec s;
    s.objects = {{0x180, 0x10000, 5, 1, 2}, {0x100, 0x20000, 3, 3, 1}};
    s.page_numbers = {1, 2, 3};
    s.data_pages = {le_pattern(0x100, 0x10), le_pattern(0x100, 0x20), le_pattern(0x100, 0x30)};
    s.eip_object = 1;
    s.esp_object = 2;
    s.esp = 0x100;
    return s;
}

static void count_target(void *ctx, u32) { ++*(int *)ctx; }

/* The entry must be a byte of its object and the stack top inside its object
 * or at its end.  Outside, the start would push its return word, and the
 * program its stack, over memory it was never given: the PSP and BIOS data
 * below the program, the heap above it, or the top of the space when the
 * address wraps.  Such a file is refused before anything is written, by the
 * loader and by the translator's scan alike. */
TEST_F(HostileLe, EntryAndStackTopOutsideTheirObjectsAreRefused)
{
    struct {
        const char *what;
        u32 eip_object, eip, esp_object, esp;
        int loads;
    } cases[] = {
        {"entry on the last byte of the pages, stack top at the end", 1, 0x1FF, 2, 0x100, 1},
        {"stack top at the start of its object", 1, 0, 2, 0, 1},
        {"stack top at the end of the pages, past the virtual size", 1, 0, 1, 0x200, 1},
        {"entry one past its object", 1, 0x200, 2, 0x100, 0},
        {"entry far past its object", 1, 0x10000, 2, 0x100, 0},
        {"entry wrapping below its object", 1, 0xFFFFFFF0, 2, 0x100, 0},
        {"stack top one past its object", 1, 0, 2, 0x101, 0},
        {"stack top on the PSP by wrapping", 1, 0, 2, 0xFFBE1100, 0},
        {"stack top wrapping to the end of the space", 1, 0, 2, 0xFFBE0000, 0},
        {"stack top in the heap", 1, 0, 2, 0x3C00000, 0},
    };
    for (auto &c : cases) {
        le_spec s = code_and_data();
        s.eip_object = c.eip_object;
        s.eip = c.eip;
        s.esp_object = c.esp_object;
        s.esp = c.esp;
        std::vector<u8> file = le_build(s).bytes;
        test_guest_mark(0x400000, 0x30000);
        le_info info;
        EXPECT_EQ(le_load_image(file.data(), file.size(), &info, LOAD_BASE), c.loads) << c.what;
        if (c.loads) {
            EXPECT_EQ(info.entry_eip, info.object_base[c.eip_object - 1] + c.eip) << c.what;
            EXPECT_EQ(info.entry_esp, info.object_base[c.esp_object - 1] + c.esp) << c.what;
        } else {
            EXPECT_TRUE(test_guest_marked(0x400000, 0x30000)) << c.what << ": written before it was refused";
        }
        int targets = 0;
        EXPECT_EQ(le_code_targets(file.data(), file.size(), LOAD_BASE, count_target, &targets), c.loads) << c.what;
    }

    /* A video-memory object without pages is not bounded by the program's
     * memory, so a stack in one could lie anywhere: loaded into the
     * program's memory, the stack top must lie in that memory too. */
    for (u32 esp : {0x100u, 0xDFF60000u}) { /* A0100h below the program; E0000000h, the VESA store */
        le_spec s = code_and_data();
        s.objects.push_back({0xF0000000u, 0xA0000, 3, 4, 0});
        s.esp_object = 3;
        s.esp = esp;
        std::vector<u8> file = le_build(s).bytes;
        test_guest_mark(0x400000, 0x30000);
        le_info info;
        u32 refused = 99;
        EXPECT_EQ(le_load_within(file.data(), file.size(), &info, LOAD_BASE, 0x4000000, LE_MEMORY_USED, &refused), 0)
            << std::hex << esp;
        EXPECT_EQ(refused, 0u);
        EXPECT_TRUE(test_guest_marked(0x400000, 0x30000)) << std::hex << esp;
        EXPECT_EQ(le_load_image(file.data(), file.size(), &info, LOAD_BASE), 1) << "the whole space is its memory";
        EXPECT_EQ(info.entry_esp, 0xA0000u + esp);
    }
}

/* Objects that overlap: the later object's clear takes away the earlier
 * object's pages in its range, and its pages go over them.  A load into
 * fresh memory (the translator's, a program start) leaves the same bytes as
 * one into used memory (an exec), so the translated code and the running
 * program see the same data. */
TEST_F(HostileLe, OverlappingObjectsLeaveTheSameBytesInFreshAndUsedMemory)
{
    struct {
        const char *what;
        std::vector<obj_spec> objects;
        std::vector<u8> expected; /* what lies at 410000h..4102FFh, one byte per 100h */
    } cases[] = {
        /* object 2 (one page, then a zero part) over pages 2 and 3 of object 1 */
        {"later object's zero part over earlier pages", {{0x300, 0x10000, 5, 1, 3}, {0x200, 0x10100, 3, 4, 1}},
         {0x10, 0x40, 0x00}},
        /* object 2's three pages cover object 1 whole */
        {"later pages over an earlier object", {{0x200, 0x10100, 5, 4, 1}, {0x300, 0x10000, 3, 1, 3}},
         {0x10, 0x20, 0x30}},
        /* an object without pages is neither cleared nor written */
        {"later object without pages", {{0x300, 0x10000, 5, 1, 3}, {0x200, 0x10100, 3, 4, 0}},
         {0x10, 0x20, 0x30}},
        /* the zero part of the earlier object lies under the later pages */
        {"earlier zero part under later pages", {{0x300, 0x10000, 5, 4, 1}, {0x100, 0x10200, 3, 3, 1}},
         {0x40, 0x00, 0x30}},
    };
    for (auto &c : cases) {
        le_spec s;
        s.objects = c.objects;
        s.page_numbers = {1, 2, 3, 4};
        s.data_pages = {le_pattern(0x100, 0x10), le_pattern(0x100, 0x20), le_pattern(0x100, 0x30),
                        le_pattern(0x100, 0x40)};
        std::vector<u8> file = le_build(s).bytes;
        for (int fresh = 0; fresh < 2; fresh++) {
            guest_fill(0x400000, 0, 0x30000);
            le_info info;
            int ok = fresh ? le_load_pages(file.data(), file.size(), &info, LOAD_BASE)
                           : le_load_image(file.data(), file.size(), &info, LOAD_BASE);
            ASSERT_EQ(ok, 1) << c.what;
            for (u32 k = 0; k < 3; k++) {
                u8 seed = c.expected[k];
                std::vector<u8> want = seed ? le_pattern(0x100, seed) : std::vector<u8>(0x100, 0);
                EXPECT_EQ(test_guest_bytes(0x410000 + 0x100 * k, 0x100), want)
                    << c.what << (fresh ? ", fresh memory" : ", used memory") << ", bytes " << k * 0x100;
            }
        }
    }
}
