// Damaged executables against the LE loader, built with the address and
// undefined-behaviour sanitizers: thousands of copies of the round-trip guest
// with bytes of their headers and tables changed, or cut short, must never
// make the loader read outside the file buffer (the sanitizer aborts), and
// must never change guest memory outside the objects it reports; a rejected
// file changes nothing at all.  The damage comes from a fixed-seed generator,
// so every run checks the same files.  It spares the fields that size the
// objects (page size, object table offset and count, virtual sizes and page
// counts): damaged, they ask for gigabytes of guest memory to be cleared,
// which the loader does and the table tests cover.
#include "fuzz_mutate.h"
#include "le_host.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

static std::string guests_dir;

static const u32 WINDOW = 0x400000, WINDOW_SIZE = 0x40000;
static const u8 SENTINEL = 0xA5;

static fuzz_rng rng = {12345};

struct layout {
    u32 header, object_table, object_count, data_pages;
};

static bool sizes_an_object(const layout &L, u32 at)
{
    if (at - (L.header + 0x28) < 4 || at - (L.header + 0x40) < 8)
        return true;
    if (at - L.object_table >= 24 * L.object_count)
        return false;
    u32 field = (at - L.object_table) % 24;
    return field < 4 || (field >= 0x10 && field < 0x14);
}

// Loads one damaged copy; returns "" or what went wrong.
static std::string load_damaged(const std::vector<u8> &image, const layout &L)
{
    std::vector<u8> bytes = image;
    static const fuzz_edit menu[] = {{FUZZ_RANDOM, 0}, {FUZZ_FLIP, 0}, {FUZZ_SET, 0xFF}, {FUZZ_SET, 0}};
    auto pick = [&](size_t *at) {
        *at = fuzz_next(&rng) % L.data_pages;
        return !sizes_an_object(L, (u32)*at);
    };
    fuzz_damage(&rng, bytes, 1, 4, pick, menu, 4);
    fuzz_maybe_cut(&rng, bytes, 8, false);

    // an exact-size heap copy, so a read past its end is caught
    u8 *data = (u8 *)malloc(bytes.size() ? bytes.size() : 1);
    memcpy(data, bytes.data(), bytes.size());
    guest_fill(WINDOW, SENTINEL, WINDOW_SIZE);
    le_host_log_to(0);
    le_info info;
    int ok = le_load_image(data, bytes.size(), &info, 0x400000);
    free(data);

    static std::vector<u8> clean(WINDOW_SIZE, SENTINEL);
    if (!memcmp(guest_ptr(WINDOW), clean.data(), WINDOW_SIZE))
        return "";
    for (u32 a = WINDOW; a < WINDOW + WINDOW_SIZE; a++) {
        if (guest_read8(a) == SENTINEL)
            continue;
        bool inside = false;
        for (u32 n = 0; ok && n < info.object_count && n < LE_MAX_OBJECTS; n++)
            inside |= a - info.object_base[n] < info.object_size[n];
        if (!inside) {
            char msg[96];
            snprintf(msg, sizeof msg, "%s load changed %08x outside its objects", ok ? "a" : "a rejected", a);
            return msg;
        }
    }
    return "";
}

static void damage_many(const char *name)
{
    le_host_init();
    std::vector<u8> image = fuzz_read_file(guests_dir + "/" + name + "/" + name + ".EXE");
    ASSERT_GT(image.size(), 0x100u);
    layout L;
    L.header = image[0x3C] | image[0x3D] << 8;
    ASSERT_LT(L.header + 0x84, image.size());
    auto field = [&](u32 off) { return (u32)(image[L.header + off] | image[L.header + off + 1] << 8); };
    L.object_table = L.header + field(0x40);
    L.object_count = field(0x44);
    L.data_pages = field(0x80);
    ASSERT_GT(L.data_pages, L.object_table);
    for (int i = 0; i < 3000; i++) {
        std::string fault = load_damaged(image, L);
        ASSERT_EQ(fault, "") << "copy " << i;
        if (i % 256 == 255)
            le_host_clear(); /* drop what loads at damaged bases touched */
    }
}

TEST(LeDamaged, RoundTripGuest) { damage_many("LERT"); }
TEST(LeDamaged, GuestWithStackObject) { damage_many("LENS"); }

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: le_fuzz_tests GUESTS_DIR\n");
        return 2;
    }
    guests_dir = argv[1];
    return RUN_ALL_TESTS();
}
