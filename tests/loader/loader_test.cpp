/* LE loader tests on small executables built here and written to real files. */
#include "le.h"
#include "le_image.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <windows.h>

// This is the load base added to relocatable object bases, so an object at 10000h loads at
// 410000h.
static const u32 LOAD_BASE = 0x400000;

// Each test sets up guest memory and log capture through the test support calls, and gets its own
// temporary folder for files.
class LeLoad : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        test_guest_memory();
        test_log_begin();
        dir = test_temp_dir("le");
    }

    // Goes through a real file: the image is written to prog.exe in the test's folder and loaded
    // by path, so le_load's file reading is exercised too. The result is le_load's, which is 1 on
    // a load and 0 on a refusal in these tests.
    int load(const std::vector<u8> &bytes, le_info *info, u32 base = LOAD_BASE)
    {
        std::string path = dir + "\\prog.exe";
        test_write_file(path, bytes.data(), bytes.size());
        return le_load(path.c_str(), info, base);
    }
};

/* A code object of two pages (virtual size 180h) at 10000h and a data object
 * of one page at 20000h; page m holds a pattern seeded with 10h * m. */
static le_spec two_objects(void)
{
    // An entry 20h into the code object gives EIP 410020h, and the stack top at 100h is the data
    // object's end, 420100h. Page m holds a pattern seeded 10h*m, so each loaded byte shows which
    // page it came from.
    le_spec s;
    s.objects = {{0x180, 0x10000, 5, 1, 2}, {0x100, 0x20000, 3, 3, 1}};
    s.page_numbers = {1, 2, 3};
    s.data_pages = {le_pattern(0x100, 0x10), le_pattern(0x100, 0x20), le_pattern(0x100, 0x30)};
    s.eip_object = 1;
    s.eip = 0x20;
    s.esp_object = 2;
    s.esp = 0x100;
    return s;
}

// The virtual size is 280h against 200h of pages, so the last 80h must be zeroed. The marked bytes
// after 410280h show that the clear stops at the virtual size.
TEST_F(LeLoad, PlacesObjectsClearsThemAndReportsTheEntry)
{
    le_spec s = two_objects();
    s.objects[0].virtual_size = 0x280; /* larger than its two pages */
    // Marks the whole area the objects can reach, so bytes the loader leaves alone stay
    // recognisable.
    test_guest_mark(0x400000, 0x30000);
    le_info info;
    ASSERT_EQ(load(le_build(s).bytes, &info), 1);
    EXPECT_EQ(info.object_count, 2u);
    EXPECT_EQ(info.object_base[0], 0x410000u);
    EXPECT_EQ(info.object_size[0], 0x280u);
    EXPECT_EQ(info.object_base[1], 0x420000u);
    EXPECT_EQ(info.object_size[1], 0x100u);
    // Slots past object_count stay zero.
    EXPECT_EQ(info.object_base[2], 0u);
    EXPECT_EQ(info.entry_eip, 0x410020u);
    EXPECT_EQ(info.entry_esp, 0x420100u);
    EXPECT_EQ(test_guest_bytes(0x410000, 0x100), le_pattern(0x100, 0x10));
    EXPECT_EQ(test_guest_bytes(0x410100, 0x100), le_pattern(0x100, 0x20));
    EXPECT_EQ(test_guest_bytes(0x410200, 0x80), std::vector<u8>(0x80, 0)); /* cleared */
    EXPECT_TRUE(test_guest_marked(0x410280, 0x10));
    EXPECT_EQ(test_guest_bytes(0x420000, 0x100), le_pattern(0x100, 0x30));
    EXPECT_TRUE(test_guest_marked(0x420100, 0x10));
    // A load without problems logs nothing.
    EXPECT_EQ(test_log_text(), "");
}

// Builds the LE after 200h bytes of EEh, then puts BW at the start with 200h at 1Ch. The data
// pages offset is relative to the stub, so correct pages show that the loader followed BW to the
// stub at 200h.
TEST_F(LeLoad, BwHeaderLeadsToTheMzStubThatLocatesTheDataPages)
{
    le_image im = le_build(two_objects(), 0x200);
    im.bytes[0] = 'B';
    im.bytes[1] = 'W';
    le_put32(im.bytes, 0x1C, 0x200);
    le_info info;
    ASSERT_EQ(load(im.bytes, &info), 1);
    EXPECT_EQ(test_guest_bytes(0x410000, 0x100), le_pattern(0x100, 0x10));
    EXPECT_EQ(test_guest_bytes(0x420000, 0x100), le_pattern(0x100, 0x30));
}

/* A file of `skipped` MZ images of two 512-byte pages each whose new-header
 * offsets point at themselves, then the program.  last is the count of bytes
 * in the last page (0: a full page). */
static std::vector<u8> mz_chain(u32 skipped, const char *signature = "LE", u32 last = 0x100)
{
    // Each skipped image's length comes from its header: one full 200h page plus last bytes, or
    // two full pages when last is 0. For example, last 100h gives 300h. The program's stub starts
    // right after skipped*size bytes.
    u32 size = last ? 0x200 + last : 0x400;
    le_image im = le_build(two_objects(), skipped * size);
    for (u32 n = 0; n < skipped; n++) {
        u32 at = n * size;
        im.bytes[at] = 'M';
        im.bytes[at + 1] = 'Z';
        le_put16(im.bytes, at + 2, last);
        le_put16(im.bytes, at + 4, 2);
        // A new-header offset of 0 points back at this image's own MZ, not at an LE header.
        le_put32(im.bytes, at + 0x3C, 0);
    }
    // Overwrites the program's signature, so a non-LE header can be tried with the same layout.
    im.bytes[im.header] = (u8)signature[0];
    im.bytes[im.header + 1] = (u8)signature[1];
    return im.bytes;
}

TEST_F(LeLoad, HeaderChainExaminesAtMostSixteenHeaders)
{
    le_info info;
    // With 15 images skipped, the program's header is the 16th read and loads; with 16 skipped it
    // is the 17th and is refused. A full last page and a 1FFh-byte last page check the size
    // arithmetic, and a PE signature is refused whatever comes before it.
    EXPECT_EQ(load(mz_chain(15), &info), 1); /* the 16th header is the program's */
    EXPECT_EQ(load(mz_chain(2, "LE", 0), &info), 1);
    EXPECT_EQ(load(mz_chain(2, "LE", 0x1FF), &info), 1);
    EXPECT_EQ(load(mz_chain(16), &info), 0);
    EXPECT_EQ(load(mz_chain(0, "PE"), &info), 0);
    EXPECT_EQ(load(mz_chain(3, "PE"), &info), 0);
}

// 10000h and 3FF000h move by 400000h, but 400000h itself stays, so only bases up to 3FFFFFh are
// relocated.
TEST_F(LeLoad, RelocationBasesUpTo3FFFFFhMoveWithTheLoadBase)
{
    le_spec s;
    s.objects = {{0x100, 0x10000, 5, 1, 1}, {0x100, 0x400000, 3, 2, 1}, {0x100, 0x3FF000, 3, 3, 1}};
    s.page_numbers = {1, 2, 3};
    s.data_pages = {le_pattern(0x100, 1), le_pattern(0x100, 2), le_pattern(0x100, 3)};
    le_info info;
    ASSERT_EQ(load(le_build(s).bytes, &info), 1);
    EXPECT_EQ(info.object_base[0], 0x410000u);
    EXPECT_EQ(info.object_base[1], 0x400000u);
    EXPECT_EQ(info.object_base[2], 0x7FF000u);
    EXPECT_EQ(test_guest_bytes(0x410000, 0x100), le_pattern(0x100, 1));
    EXPECT_EQ(test_guest_bytes(0x400000, 0x100), le_pattern(0x100, 2));
    EXPECT_EQ(test_guest_bytes(0x7FF000, 0x100), le_pattern(0x100, 3));
}

// These objects have no pages, and their first_page of 4 lies past the three-entry page table, yet
// they load. The one at A0000h keeps its base and the one at 30000h moves to 430000h. The marks
// show neither area was cleared or written.
TEST_F(LeLoad, ObjectsWithoutPagesAreNotWritten)
{
    le_spec s = two_objects();
    s.objects.push_back({0x10000, 0xA0000, 3, 4, 0}); /* video memory */
    s.objects.push_back({0x2345, 0x30000, 3, 4, 0});  /* bss */
    test_guest_mark(0xA0000, 0x10000);
    test_guest_mark(0x430000, 0x3000);
    le_info info;
    ASSERT_EQ(load(le_build(s).bytes, &info), 1);
    EXPECT_EQ(info.object_base[2], 0xA0000u);
    EXPECT_EQ(info.object_size[2], 0x10000u);
    EXPECT_EQ(info.object_base[3], 0x430000u);
    EXPECT_EQ(info.object_size[3], 0x2345u);
    EXPECT_TRUE(test_guest_marked(0xA0000, 0x10000));
    EXPECT_TRUE(test_guest_marked(0x430000, 0x3000));
}

// Page 3 is the module's last page, so only 20h bytes come from the file and the rest of the data
// object is zero. The EEh trailer after it must not be read as page data. Page 2 is not last, so
// it is copied whole.
TEST_F(LeLoad, LastPageOfTheModuleHasTheLastPageSize)
{
    le_spec s = two_objects();
    s.last_page_size = 0x20;
    s.data_pages[2] = le_pattern(0x20, 0x30);
    s.trailer.assign(0x100, 0xEE); /* must not be copied */
    test_guest_mark(0x420000, 0x100);
    le_info info;
    ASSERT_EQ(load(le_build(s).bytes, &info), 1);
    EXPECT_EQ(test_guest_bytes(0x420000, 0x20), le_pattern(0x20, 0x30));
    EXPECT_EQ(test_guest_bytes(0x420020, 0xE0), std::vector<u8>(0xE0, 0));
    EXPECT_EQ(test_guest_bytes(0x410100, 0x100), le_pattern(0x100, 0x20)); /* not last: full size */
}

// Page number 102h is stored big-endian as 00 01 02. Data page 102h is seeded (u8)102h = 2, so
// seed 2 at 410000h proves the bytes were read in that order.
TEST_F(LeLoad, PageNumbersAreBigEndian)
{
    le_spec s;
    s.page_size = 0x10;
    s.objects = {{0x10, 0x10000, 5, 1, 1}};
    s.page_numbers = {0x102}; /* table bytes 00 01 02 */
    for (u32 m = 1; m <= 0x102; m++)
        s.data_pages.push_back(le_pattern(0x10, (u8)m));
    le_image im = le_build(s);
    EXPECT_EQ(im.bytes[im.page_table + 1], 0x01);
    EXPECT_EQ(im.bytes[im.page_table + 2], 0x02);
    le_info info;
    ASSERT_EQ(load(im.bytes, &info), 1);
    EXPECT_EQ(test_guest_bytes(0x410000, 0x10), le_pattern(0x10, 0x02));
}

// Describes one fixup written at 420010h: the target object and offset, the bytes expected there,
// and the record's encoding flags.
struct fixup_case {
    u8 type;
    u16 object;
    u32 offset;
    std::vector<u8> written;
    bool off32, obj16;
};

// Object 1 loads at 410000h and object 2 at 420000h. Type 2 writes the object's selector alone
// (10h or 18h) and type 5 a 16-bit offset. Type 3 writes offset then selector, and type 6 a 32-bit
// offset then selector. Type 7 writes a 32-bit address, e.g. 420000h + 12345678h = 12765678h. Type
// 8 writes the target minus the address after the field: 410020h - 420014h = FFFF000Ch.
TEST_F(LeLoad, FixupTypesWriteTheirValues)
{
    /* Source: data object page 3, offset 10h, so A = 420010h. */
    const fixup_case cases[] = {
        {2, 1, 0, {0x10, 0x00}, true, false},
        {2, 2, 0, {0x18, 0x00}, true, false},
        {3, 1, 0x1234, {0x34, 0x12, 0x10, 0x00}, true, false},
        {3, 2, 0x1234, {0x34, 0x12, 0x18, 0x00}, false, false},
        {5, 1, 0x44, {0x44, 0x00}, false, false},
        {5, 2, 0xFFF0, {0xF0, 0xFF}, true, false},
        {6, 1, 0x44, {0x44, 0x00, 0x41, 0x00, 0x10, 0x00}, true, false},
        {6, 2, 0x44, {0x44, 0x00, 0x42, 0x00, 0x18, 0x00}, true, true},
        {7, 1, 0x80, {0x80, 0x00, 0x41, 0x00}, true, false},
        {7, 2, 0x80, {0x80, 0x00, 0x42, 0x00}, false, true},
        {7, 2, 0x12345678, {0x78, 0x56, 0x76, 0x12}, true, false},
        {8, 1, 0x20, {0x0C, 0x00, 0xFF, 0xFF}, true, false}, /* 410020h - 420014h */
        {8, 2, 0x80, {0x6C, 0x00, 0x00, 0x00}, false, false},
    };
    for (const fixup_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << (int)c.type << " object " << c.object);
        le_spec s = two_objects();
        s.fixups = {{}, {}, le_record(c.type, 0x10, c.object, c.offset, c.off32, c.obj16)};
        le_info info;
        ASSERT_EQ(load(le_build(s).bytes, &info), 1);
        u32 n = (u32)c.written.size();
        EXPECT_EQ(test_guest_bytes(0x420010, n), c.written);
        // The page holds a pattern seeded 30h, so byte Fh is 3Fh and byte 10h+n is 40h+n. Both
        // neighbours unchanged means exactly n bytes were written.
        EXPECT_EQ(guest_read8(0x42000F), 0x3F);
        EXPECT_EQ(guest_read8(0x420010 + n), (u8)(0x40 + n));
    }
}

// A source of -2 in page 2 addresses 4100FEh, so its dword straddles pages 1 and 2. The list in
// page 3 fixes offsets 0, 20h and 7Ch to 410030h, and the empty list after it must change nothing
// and log nothing.
TEST_F(LeLoad, FixupSourceListsAndOffsetsIntoThePrecedingPage)
{
    le_spec s = two_objects();
    s.fixups = {{},
                le_record(7, -2, 2, 0x10), /* page 2 of the code object, starts in page 1 */
                le_record_list(7, {0x00, 0x20, 0x7C}, 1, 0x30)};
    std::vector<u8> empty = le_record_list(7, {}, 1, 0x30);
    s.fixups[2].insert(s.fixups[2].end(), empty.begin(), empty.end());
    le_info info;
    ASSERT_EQ(load(le_build(s).bytes, &info), 1);
    EXPECT_EQ(guest_read32(0x4100FE), 0x420010u);
    EXPECT_EQ(guest_read32(0x420000), 0x410030u);
    EXPECT_EQ(guest_read32(0x420020), 0x410030u);
    EXPECT_EQ(guest_read32(0x42007C), 0x410030u);
    // Byte 4 of page 3 is untouched pattern (30h + 4), just past the dword written at offset 0.
    EXPECT_EQ(guest_read8(0x420004), 0x34);
    EXPECT_EQ(test_log_text(), "");
}

// Type 0 in a list of three sources logs once per source. Type 4 logs once, and its target object
// 9, which does not exist, does not make the load fail.
TEST_F(LeLoad, IgnoredFixupTypesLogOncePerSourceOffset)
{
    le_spec s = two_objects();
    s.fixups = {{}, {}, le_record_list(0, {0x10, 0x20, 0x30}, 1, 0x40)};
    /* an ignored type's target is never used, even one that names no object */
    std::vector<u8> other = le_record(4, 0x40, 9, 0);
    s.fixups[2].insert(s.fixups[2].end(), other.begin(), other.end());
    le_info info;
    ASSERT_EQ(load(le_build(s).bytes, &info), 1);
    EXPECT_EQ(test_guest_bytes(0x420000, 0x100), le_pattern(0x100, 0x30));
    EXPECT_EQ(test_log_text(),
              "le: fixup type 0 ignored\nle: fixup type 0 ignored\nle: fixup type 0 ignored\n"
              "le: fixup type 4 ignored\n");
}

// Creates nine one-page objects at 10000h*n. Objects 8 and 9 get base and size 0, and their area
// from 480000h stays marked. Object 7 at 470000h is loaded and its own fixup applied.
TEST_F(LeLoad, OnlyObjectsOneToSevenOfNineAreLoaded)
{
    le_spec s;
    for (u32 n = 1; n <= 9; n++) {
        s.objects.push_back({0x100, 0x10000 * n, 3, n, 1});
        s.page_numbers.push_back(n);
        s.data_pages.push_back(le_pattern(0x100, (u8)(0x10 * n)));
    }
    s.fixups.resize(9);
    s.fixups[6] = le_record(7, 0x10, 7, 0x20); /* object 7 fixes itself up */
    test_guest_mark(0x480000, 0x20000);
    le_info info;
    ASSERT_EQ(load(le_build(s).bytes, &info), 1);
    EXPECT_EQ(info.object_count, 9u);
    EXPECT_EQ(info.object_base[6], 0x470000u);
    EXPECT_EQ(info.object_base[7], 0u);
    EXPECT_EQ(info.object_size[7], 0u);
    EXPECT_EQ(guest_read32(0x470010), 0x470020u);
    EXPECT_TRUE(test_guest_marked(0x480000, 0x20000));

    // A fixup that targets an object left unplaced refuses the whole file.
    s.fixups[6] = le_record(7, 0x10, 8, 0x20); /* object 8 is not placed */
    EXPECT_EQ(load(le_build(s).bytes, &info), 0);
}

// FFFFFF00h is above 3FFFFFh, so it is not relocated, and its 100h bytes end exactly at 2^32. The
// type 7 fixup at FCh fills the last dword of the space with object 1's base.
TEST_F(LeLoad, ObjectEndingAtFourGiBLoads)
{
    le_spec s = two_objects();
    s.objects[1].base = 0xFFFFFF00;
    s.fixups = {{}, {}, le_record(7, 0xFC, 1, 0)};
    le_info info;
    ASSERT_EQ(load(le_build(s).bytes, &info), 1);
    EXPECT_EQ(info.object_base[1], 0xFFFFFF00u);
    EXPECT_EQ(guest_read8(0xFFFFFF00), 0x30);
    EXPECT_EQ(guest_read32(0xFFFFFFFC), 0x410000u);
}

/* Moves the fixup records to the very end of the file, all in page 3. */
static void records_at_end(le_image &im, const std::vector<u8> &records)
{
    // Appends the records after everything else and rewrites the fixup page table so entries 0 to
    // 2 are 0 and entry 3 is the records' length. That gives page 3 the whole range. Expects an
    // image of three logical pages, as two_objects builds.
    u32 at = (u32)im.bytes.size();
    im.bytes.insert(im.bytes.end(), records.begin(), records.end());
    le_put32(im.bytes, im.header + 0x6C, at - im.header);
    for (u32 j = 0; j <= 3; j++)
        le_put32(im.bytes, im.fixup_pages + 4 * j, j == 3 ? (u32)records.size() : 0);
}

// Reads a little-endian dword, the inverse of le_put32.
static u32 le_u32_at(const std::vector<u8> &b, size_t at)
{
    return (u32)b[at] | (u32)b[at + 1] << 8 | (u32)b[at + 2] << 16 | (u32)b[at + 3] << 24;
}

// spec edits the le_spec before building and image edits the built bytes; either may do nothing.
struct bad_case {
    const char *what;
    std::function<void(le_spec &)> spec;
    std::function<void(le_image &)> image;
};

TEST_F(LeLoad, MalformedFilesFailWithoutTouchingGuestMemory)
{
    auto none = [](le_spec &) {};
    auto keep = [](le_image &) {};
    // Worked bounds for a few cases: the data object's 100h bytes end at offset 100h, so a 4-byte
    // fixup at FDh, a 6-byte selector fixup at FCh or a list entry at 100h runs past it. A base of
    // FFFFFF80h plus 100h passes 2^32.
    const bad_case cases[] = {
        {"header cut before its fields", none, [](le_image &im) { im.bytes.resize(im.header + 0x80); }},
        {"object table near 4 GiB", none, [](le_image &im) { le_put32(im.bytes, im.header + 0x40, 0xFFFFFFF0); }},
        {"object table past the end", none,
         [](le_image &im) { le_put32(im.bytes, im.header + 0x40, (u32)im.bytes.size() - im.header - 8); }},
        {"page table past the end", none,
         [](le_image &im) { le_put32(im.bytes, im.header + 0x48, (u32)im.bytes.size() - im.header - 4); }},
        {"first page entry near 4 GiB", [](le_spec &s) { s.objects[1].first_page = 0x40000001; }, keep},
        {"first page entry 0", [](le_spec &s) { s.objects[1].first_page = 0; }, keep},
        {"page number 0 before the start of the file", [](le_spec &s) { s.page_numbers[2] = 0; },
         [](le_image &im) { le_put32(im.bytes, im.header + 0x80, 0x10); }},
        {"page number past the data", [](le_spec &s) { s.page_numbers[2] = 0x50; }, keep},
        {"page number FFFFFFh", [](le_spec &s) { s.page_numbers[2] = 0xFFFFFF; }, keep},
        {"data pages near 4 GiB", none, [](le_image &im) { le_put32(im.bytes, im.header + 0x80, 0xFFFFFF00); }},
        {"file cut in the last page", none, [](le_image &im) { im.bytes.pop_back(); }},
        {"last page longer than its object",
         [](le_spec &s) { s.last_page_size = 0x200; s.trailer.assign(0x100, 0); }, keep},
        {"object passing 4 GiB", [](le_spec &s) { s.objects[1].base = 0xFFFFFF80; }, keep},
        {"page count passing 4 GiB", [](le_spec &s) { s.objects[1].page_count = 0x01000000; }, keep},
        {"virtual size passing 4 GiB", [](le_spec &s) { s.objects[1].virtual_size = 0xFFFFFFFF; }, keep},
        {"fixup page table near 4 GiB", none,
         [](le_image &im) { le_put32(im.bytes, im.header + 0x68, 0xFFFFFFF8); }},
        {"fixup records near 4 GiB", none,
         [](le_image &im) { le_put32(im.bytes, im.fixup_pages + 8, 0xFFFFFFF0); le_put32(im.bytes, im.fixup_pages + 12, 0xFFFFFFFF); }},
        {"page size 0", none, [](le_image &im) { le_put32(im.bytes, im.header + 0x28, 0); }},
        /* page 1's records would be all of page 3's as well: a table whose
         * ranges overlap makes the walk quadratic */
        {"fixup page table that decreases", none,
         [](le_image &im) { le_put32(im.bytes, im.fixup_pages + 4, le_u32_at(im.bytes, im.fixup_pages + 12)); }},
        {"fixup record cut by the end of the file", none,
         [](le_image &im) { std::vector<u8> r = le_record(7, 0x10, 1, 0x20); r.pop_back(); records_at_end(im, r); }},
        {"source list past the end of the file", none,
         [](le_image &im) { std::vector<u8> r = le_record_list(7, {0x10, 0x20}, 1, 0); r[2] = 3; records_at_end(im, r); }},
        {"target object 0", [](le_spec &s) { s.fixups = {{}, {}, le_record(7, 0x10, 0, 0)}; }, keep},
        {"target object 3 of 2", [](le_spec &s) { s.fixups = {{}, {}, le_record(2, 0x10, 3, 0)}; }, keep},
        {"16-bit target object 101h", [](le_spec &s) { s.fixups = {{}, {}, le_record(7, 0x10, 0x101, 0, true, true)}; }, keep},
        {"fixup before its object", [](le_spec &s) { s.fixups = {{}, {}, le_record(7, -1, 1, 0)}; }, keep},
        {"fixup past its object", [](le_spec &s) { s.fixups = {{}, {}, le_record(7, 0xFD, 1, 0)}; }, keep},
        {"selector past its object", [](le_spec &s) { s.fixups = {{}, {}, le_record(6, 0xFC, 1, 0)}; }, keep},
        {"fixup at source offset -8000h", [](le_spec &s) { s.fixups = {{}, {}, le_record(8, -0x8000, 1, 0)}; }, keep},
        {"list entry past its object", [](le_spec &s) { s.fixups = {{}, {}, le_record_list(7, {0x10, 0x100}, 1, 0)}; }, keep},
        {"entry object 0", [](le_spec &s) { s.eip_object = 0; }, keep},
        {"stack object 3 of 2", [](le_spec &s) { s.esp_object = 3; }, keep},
        {"new-header offset near 4 GiB", none, [](le_image &im) { le_put32(im.bytes, 0x3C, 0xFFFFFFFE); }},
        {"M without Z", none, [](le_image &im) { im.bytes[1] = 'X'; }},
        {"BW pointing past the end", none,
         [](le_image &im) { im.bytes[0] = 'B'; im.bytes[1] = 'W'; le_put32(im.bytes, 0x1C, 0xFFFFFFF0); }},
        {"file of 64 bytes", none, [](le_image &im) { im.bytes.resize(64); }},
        {"empty file", none, [](le_image &im) { im.bytes.clear(); }},
    };
    // Every case starts from a valid file with a type 7 fixup in page 3, so only the one change
    // can cause the refusal. Both the load area and the top of the space are marked to catch any
    // write, and a refusal must leave the log empty.
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.what);
        le_spec s = two_objects();
        s.fixups = {{}, {}, le_record(7, 0x10, 1, 0x20)};
        c.spec(s);
        le_image im = le_build(s);
        c.image(im);
        test_guest_mark(0x400000, 0x30000);
        test_guest_mark(0xFFFFFF00, 0x100);
        test_log_begin();
        le_info info;
        EXPECT_EQ(load(im.bytes, &info), 0);
        EXPECT_TRUE(test_guest_marked(0x400000, 0x30000));
        EXPECT_TRUE(test_guest_marked(0xFFFFFF00, 0x100));
        EXPECT_EQ(test_log_text(), "");
    }
}

/* ---- loading into the program's own memory ------------------------------------ */

static const u32 MEMORY_TOP = 0x4000000; /* the linear heap starts there */

/* An object that does not lie within [load base, memory top) is refused
 * before anything is written or committed, and named with its place; an
 * object that ends at the top, and one in video memory, load. */
TEST_F(LeLoad, ObjectsOutsideTheProgramsMemoryAreRefusedUntouched)
{
    // refused is the object number the loader reports, with the base and size it computed for that
    // object in info; 0 means the file loads.
    struct {
        const char *what;
        obj_spec extra; /* the third object */
        u32 load_base;
        u32 refused, base, size; /* 0: the file loads */
    } cases[] = {
        {"F0000000h bytes", {0xF0000000, 0x30000, 3, 4, 0}, LOAD_BASE, 3, 0x430000, 0xF0000000},
        {"past the top by one", {0x3BD0001, 0x30000, 3, 4, 0}, LOAD_BASE, 3, 0x430000, 0x3BD0001},
        {"ending at the top", {0x3BD0000, 0x30000, 3, 4, 0}, LOAD_BASE, 0, 0, 0},
        {"below the load base", {0x100, 0x400000, 3, 4, 0}, 0x3000000, 3, 0x400000, 0x100},
        {"video memory", {0x10000, 0xA0000, 3, 4, 0}, 0x3000000, 0, 0, 0},
    };
    // With load base 400000h, the third object at 30000h lands at 430000h, and 430000h + 3BD0000h
    // = 4000000h, the memory top. So 3BD0000h ends there and loads, while one byte more is
    // refused. At base 3000000h an object at 400000h is not moved and lies below the base, while
    // video memory at A0000h is allowed.
    for (auto &c : cases) {
        le_spec s = two_objects();
        s.objects.push_back(c.extra);
        std::vector<u8> file = le_build(s).bytes;
        // Marks object 1's landing place, to tell written bytes from untouched ones.
        test_guest_mark(c.load_base + 0x10000, 0x20000);
        u32 commits = rt_on_demand_commit_count();
        le_info info;
        // The value 99 shows whether le_load_within stored refused: 0 on success, the object
        // number on refusal.
        u32 refused = 99;
        int ok = le_load_within(file.data(), file.size(), &info, c.load_base, MEMORY_TOP, LE_MEMORY_USED, &refused);
        EXPECT_EQ(ok, c.refused == 0) << c.what;
        EXPECT_EQ(refused, c.refused) << c.what;
        if (c.refused) {
            EXPECT_EQ(info.object_base[c.refused - 1], c.base) << c.what;
            EXPECT_EQ(info.object_size[c.refused - 1], c.size) << c.what;
            EXPECT_TRUE(test_guest_marked(c.load_base + 0x10000, 0x20000)) << c.what << ": nothing written";
        } else {
            EXPECT_EQ(test_guest_bytes(c.load_base + 0x10000, 0x100), le_pattern(0x100, 0x10)) << c.what;
        }
        // Neither a refusal nor a load here may commit memory on demand.
        EXPECT_EQ(rt_on_demand_commit_count(), commits) << c.what;
    }
}

/* Write faults on one page made read-only, counted and let through. */
static u8 *watched_page;
// Counts the faulting writes seen by the handler; it is volatile because the handler changes it.
static volatile long watched_writes;

// Takes only access violations inside the watched 1000h-byte page. For those it raises the count,
// makes the page writable and retries the write, which then completes. Any other fault passes on
// to later handlers.
static LONG CALLBACK count_watched_writes(EXCEPTION_POINTERS *info)
{
    EXCEPTION_RECORD *rec = info->ExceptionRecord;
    if (rec->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || rec->NumberParameters < 2 || !watched_page)
        return EXCEPTION_CONTINUE_SEARCH;
    u8 *at = (u8 *)rec->ExceptionInformation[1];
    if (at < watched_page || at >= watched_page + 0x1000)
        return EXCEPTION_CONTINUE_SEARCH;
    watched_writes++;
    DWORD old;
    VirtualProtect(watched_page, 0x1000, PAGE_READWRITE, &old);
    return EXCEPTION_CONTINUE_EXECUTION;
}

/* The part of an object beyond its pages: in memory that may hold earlier
 * data the pages holding a non-zero byte are cleared and a zero page is not
 * written; in fresh memory nothing is cleared at all. */
TEST_F(LeLoad, AnObjectsZeroPartIsWrittenOnlyWhereItHoldsData)
{
    // The data object's first 100h bytes come from page 3. The rest up to 8000h is its zero part,
    // which holds the junk page at 422000h and the zero page at 424000h.
    le_spec s = two_objects();
    s.objects[1].virtual_size = 0x8000; /* one page of data, then 7F00h zero bytes */
    std::vector<u8> file = le_build(s).bytes;
    const u32 junk = 0x422000, zero = 0x424000;
    PVOID handler = AddVectoredExceptionHandler(0, count_watched_writes);
    ASSERT_TRUE(handler);
    for (le_memory memory : {LE_MEMORY_USED, LE_MEMORY_FRESH}) {
        // Clears the object's range, then leaves one non-zero dword in the junk page; the zero
        // page stays all zero.
        guest_fill(0x420000, 0, 0x8000);
        guest_write32(junk + 0x10, 0xDEADBEEF);
        DWORD old;
        watched_page = guest_mem + zero;
        watched_writes = 0;
        // Read-only, so any write to the zero page faults into count_watched_writes.
        ASSERT_TRUE(VirtualProtect(watched_page, 0x1000, PAGE_READONLY, &old));
        le_info info;
        u32 refused = 0;
        ASSERT_EQ(le_load_within(file.data(), file.size(), &info, LOAD_BASE, MEMORY_TOP, memory, &refused), 1);
        // Made writable again and unwatched before the checks, so later tests are not affected.
        VirtualProtect(watched_page, 0x1000, PAGE_READWRITE, &old);
        watched_page = 0;
        EXPECT_EQ(watched_writes, 0) << memory << ": the zero page was written";
        EXPECT_EQ(test_guest_bytes(0x420000, 0x100), le_pattern(0x100, 0x30)) << memory;
        // In used memory the junk must be cleared. In fresh memory nothing is cleared, so the junk
        // stays.
        EXPECT_EQ(guest_read32(junk + 0x10), memory == LE_MEMORY_USED ? 0u : 0xDEADBEEFu) << memory;
    }
    RemoveVectoredExceptionHandler(handler);
}

// Both a path that does not exist and a folder fail to load.
TEST_F(LeLoad, MissingFileFails)
{
    le_info info;
    EXPECT_EQ(le_load((dir + "\\absent.exe").c_str(), &info, LOAD_BASE), 0);
    EXPECT_EQ(le_load(dir.c_str(), &info, LOAD_BASE), 0); /* a folder */
}
