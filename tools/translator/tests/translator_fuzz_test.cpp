// Damaged LE executables through the whole translation (load, entries, never-
// returning routines, functions, output), built with the address and
// undefined-behaviour sanitizers: copies of two guests with bytes of their
// headers, tables and code changed, fields that size the objects included,
// or cut short.  Every copy must be translated or refused with an error, never
// read outside a buffer, and stay within small limits of functions,
// instructions and output, so that the memory of every run is bounded.  The
// damage comes from a fixed-seed generator: every run checks the same files.
#include "translator.h"

#include "fuzz_mutate.h"
#include "le_host.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

static std::string guest_paths[2];
static std::string work_dir;

static fuzz_rng rng = {4242};

static void write_all(const std::string &path, const std::vector<u8> &b)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write((const char *)b.data(), (std::streamsize)b.size());
}

static u32 u32_at(const std::vector<u8> &b, u32 at)
{
    return (u32)b[at] | (u32)b[at + 1] << 8 | (u32)b[at + 2] << 16 | (u32)b[at + 3] << 24;
}

// Translates the file as the command line does; "" or the error.
static std::string translate(const std::string &path, const xl_limits &limits)
{
    xl_program p;
    p.prefix = "fz";
    p.limits = limits;
    std::string err;
    if (!image_load_le(&p.image, path, 0x400000, &err))
        return err;
    find_entries(&p);
    find_noreturn(&p);
    p.entries.clear();
    find_entries(&p);
    build_functions(&p);
    if (p.error.empty() && resolve_rules(&p, &err))
        compute_summaries(&p);
    xl_options opt;
    opt.out_dir = work_dir;
    opt.parts = 2;
    opt.program_name = "FZ";
    opt.load_base = 0x400000;
    if (!emit_program(&p, opt, &err))
        return err;
    return "";
}

static xl_limits small_limits(void)
{
    xl_limits l;
    l.functions = 2000;
    l.insns = 8000;
    l.output_bytes = 24u << 20;
    return l;
}

static void damage_many(const std::string &guest, int copies)
{
    std::vector<u8> image = fuzz_read_file(guest);
    ASSERT_GT(image.size(), 0x100u);
    u32 header = u32_at(image, 0x3C);
    ASSERT_LT(header + 0x84, image.size());
    u32 data_pages = u32_at(image, header + 0x80);
    ASSERT_LT(data_pages, image.size());
    std::string path = work_dir + "/damaged.exe";
    int refused = 0;
    for (int i = 0; i < copies; i++) {
        std::vector<u8> bytes = image;
        static const fuzz_edit menu[] = {
            {FUZZ_RANDOM, 0}, {FUZZ_FLIP, 0}, {FUZZ_SET, 0xFF}, {FUZZ_SET, 0xE8 /* a CALL */}, {FUZZ_SET, 0}};
        // headers and tables, or the code and data of the pages
        auto pick = [&](size_t *at) {
            *at = fuzz_next(&rng) % 2 ? fuzz_next(&rng) % data_pages
                                      : data_pages + fuzz_next(&rng) % (u32)(bytes.size() - data_pages);
            return true;
        };
        fuzz_damage(&rng, bytes, 1, 6, pick, menu, 5);
        fuzz_maybe_cut(&rng, bytes, 10, false);
        write_all(path, bytes);
        std::string err = translate(path, small_limits());
        refused += !err.empty();
    }
    // the generator must reach both outcomes
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, copies);
}

TEST(TranslatorDamaged, JumpTableGuest) { damage_many(guest_paths[0], 300); }
TEST(TranslatorDamaged, RoundTripGuest) { damage_many(guest_paths[1], 300); }

// An object whose virtual size is nearly 4 GiB (a 4-byte edit of the file):
// only the bytes that the file fills are kept, and the code that the zero
// part decodes to (from an entry placed there) stops at the instruction
// limit with its reason.
TEST(TranslatorDamaged, ObjectOfNearlyFourGiB)
{
    std::vector<u8> image = fuzz_read_file(guest_paths[0]);
    u32 header = u32_at(image, 0x3C);
    u32 objects = header + u32_at(image, header + 0x40);
    u32 size = 0xFF000000u;
    for (int b = 0; b < 4; b++) {
        image[objects + b] = (u8)(size >> (8 * b)); // object 1: the code
        image[header + 0x1C + b] = (u8)(0x20000u >> (8 * b)); // the entry, in its zero part
    }
    std::string path = work_dir + "/huge.exe";
    write_all(path, image);
    xl_program p;
    std::string err;
    ASSERT_TRUE(image_load_le(&p.image, path, 0x400000, &err)) << err;
    ASSERT_FALSE(p.image.objects.empty());
    EXPECT_EQ(p.image.objects[0].size, size);
    EXPECT_LT(p.image.objects[0].bytes.size(), 0x10000u);
    std::string e = translate(path, small_limits());
    EXPECT_NE(e.find("instructions to translate"), std::string::npos) << e;
    EXPECT_NE(e.find("--max-insns"), std::string::npos) << e;
}

static void put_u32(std::vector<u8> &b, u32 at, u32 v)
{
    for (int k = 0; k < 4; k++)
        b[at + k] = (u8)(v >> (8 * k));
}

/* An LE file whose `objects` code objects share one page table of `pages`
 * pages of page_size bytes: each page its own data page of the file
 * (distinct), or all of them the file's one data page.  The code is a RET. */
static std::vector<u8> le_with_pages(u32 objects, u32 pages, u32 page_size, bool distinct)
{
    const u32 header = 0x40, object_table = 0xC4;
    u32 page_table = object_table + 24 * objects, fixup_pages = page_table + 4 * pages;
    u32 fixup_records = fixup_pages + 4 * (pages + 1), data = header + fixup_records;
    u32 data_pages = distinct ? pages : 1;
    std::vector<u8> b(data + data_pages * page_size, 0);
    b[0] = 'M', b[1] = 'Z';
    put_u32(b, 0x3C, header);
    b[header] = 'L', b[header + 1] = 'E';
    put_u32(b, header + 0x14, pages + 1); /* no page is the short last one */
    put_u32(b, header + 0x18, 1);         /* entry: object 1, offset 0 */
    put_u32(b, header + 0x20, 1);         /* stack top: object 1, offset 100h */
    put_u32(b, header + 0x24, 0x100);
    put_u32(b, header + 0x28, page_size);
    put_u32(b, header + 0x2C, page_size);
    put_u32(b, header + 0x40, object_table);
    put_u32(b, header + 0x44, objects);
    put_u32(b, header + 0x48, page_table);
    put_u32(b, header + 0x68, fixup_pages);
    put_u32(b, header + 0x6C, fixup_records);
    put_u32(b, header + 0x80, data);
    for (u32 n = 0; n < objects; n++) {
        u32 e = header + object_table + 24 * n;
        put_u32(b, e, pages * page_size);
        put_u32(b, e + 8, 0x2005); /* readable, executable, 32-bit */
        put_u32(b, e + 0x0C, 1);
        put_u32(b, e + 0x10, pages);
    }
    for (u32 k = 0; k < pages; k++) {
        u32 number = distinct ? k + 1 : 1; /* big-endian, 3 bytes */
        b[header + page_table + 4 * k + 1] = (u8)(number >> 8);
        b[header + page_table + 4 * k + 2] = (u8)number;
    }
    b[data] = 0xC3;
    return b;
}

/* A small file whose object table names one data page many times (here
 * 16 MiB from 66 KiB, in each of seven objects) is refused before its pages
 * are placed: they would fill guest memory and the image's copies of it.
 * Files whose pages are each their own part of the file are translated. */
TEST(TranslatorDamaged, PagesNamedManyTimesAreRefusedBeforeTheyFillMemory)
{
    struct pages_case {
        u32 objects, pages, page_size;
        bool distinct, refused;
    } cases[] = {
        {1, 1, 0x10000, false, false},
        {1, 8, 0x1000, true, false},
        {2, 8, 0x1000, true, true}, /* two objects on the same pages */
        {1, 2, 0x1000, false, true},
        {1, 256, 0x10000, false, true},
        {7, 256, 0x10000, false, true},
    };
    std::string path = work_dir + "/pages.exe";
    for (const pages_case &c : cases) {
        write_all(path, le_with_pages(c.objects, c.pages, c.page_size, c.distinct));
        std::string e = translate(path, small_limits());
        std::string what = xl_fmt("%u objects, %u pages", c.objects, c.pages);
        if (c.refused)
            EXPECT_NE(e.find("more than the file's"), std::string::npos) << what << ": " << e;
        else
            EXPECT_EQ(e, "") << what;
    }
}

TEST(TranslatorDamaged, MemoryStayedBounded)
{
    struct rusage ru;
    ASSERT_EQ(getrusage(RUSAGE_SELF, &ru), 0);
    EXPECT_LT(ru.ru_maxrss, 1024L * 1024); // kilobytes: under 1 GiB
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 3) {
        fprintf(stderr, "usage: translator_fuzz_tests JUMPTABLE_EXE ROUNDTRIP_EXE\n");
        return 2;
    }
    guest_paths[0] = argv[1];
    guest_paths[1] = argv[2];
    char tmpl[] = "/tmp/translator_fuzz_XXXXXX";
    if (!mkdtemp(tmpl))
        return 2;
    work_dir = tmpl;
    le_host_init();
    int r = RUN_ALL_TESTS();
    system(("rm -rf '" + work_dir + "'").c_str());
    return r;
}
