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

struct le_object_spec {
    u32 size, base, first_page, pages;
};

/* An LE file of code objects (readable, executable, 32-bit) over the given
 * page table (physical page numbers, one per logical page) and data pages,
 * with each logical page's fixup records; entry at object 1 offset 0, stack
 * top at object 1 offset 100h.  A logical page numbered module_pages is
 * last_page_size bytes long. */
static std::vector<u8> le_file(const std::vector<le_object_spec> &objects, const std::vector<u32> &page_numbers,
                               u32 page_size, u32 module_pages, u32 last_page_size, const std::vector<u8> &data,
                               const std::vector<std::vector<u8>> &fixups = {})
{
    const u32 header = 0x40, object_table = 0xC4;
    u32 pages = (u32)page_numbers.size();
    u32 page_table = object_table + 24 * (u32)objects.size(), fixup_pages = page_table + 4 * pages;
    u32 fixup_records = fixup_pages + 4 * (pages + 1);
    std::vector<u8> records;
    std::vector<u8> b(header + fixup_records, 0);
    for (u32 k = 0; k <= pages; k++) {
        put_u32(b, header + fixup_pages + 4 * k, (u32)records.size());
        if (k < fixups.size())
            records.insert(records.end(), fixups[k].begin(), fixups[k].end());
    }
    u32 data_at = header + fixup_records + (u32)records.size();
    b[0] = 'M', b[1] = 'Z';
    put_u32(b, 0x3C, header);
    b[header] = 'L', b[header + 1] = 'E';
    put_u32(b, header + 0x14, module_pages);
    put_u32(b, header + 0x18, 1); /* entry: object 1, offset 0 */
    put_u32(b, header + 0x20, 1); /* stack top: object 1, offset 100h */
    put_u32(b, header + 0x24, 0x100);
    put_u32(b, header + 0x28, page_size);
    put_u32(b, header + 0x2C, last_page_size);
    put_u32(b, header + 0x40, object_table);
    put_u32(b, header + 0x44, (u32)objects.size());
    put_u32(b, header + 0x48, page_table);
    put_u32(b, header + 0x68, fixup_pages);
    put_u32(b, header + 0x6C, fixup_records);
    put_u32(b, header + 0x80, data_at);
    for (size_t n = 0; n < objects.size(); n++) {
        u32 e = header + object_table + 24 * (u32)n;
        put_u32(b, e, objects[n].size);
        put_u32(b, e + 4, objects[n].base);
        put_u32(b, e + 8, 0x2005); /* readable, executable, 32-bit */
        put_u32(b, e + 0x0C, objects[n].first_page);
        put_u32(b, e + 0x10, objects[n].pages);
    }
    for (u32 k = 0; k < pages; k++) { /* big-endian, 3 bytes */
        b[header + page_table + 4 * k + 1] = (u8)(page_numbers[k] >> 8);
        b[header + page_table + 4 * k + 2] = (u8)page_numbers[k];
    }
    b.insert(b.end(), records.begin(), records.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

/* `objects` code objects sharing one page table of `pages` pages of
 * page_size bytes: each page its own data page of the file (distinct), or
 * all of them the file's one data page.  The code is a RET. */
static std::vector<u8> le_with_pages(u32 objects, u32 pages, u32 page_size, bool distinct)
{
    std::vector<u32> numbers;
    for (u32 k = 0; k < pages; k++)
        numbers.push_back(distinct ? k + 1 : 1);
    std::vector<u8> data((distinct ? pages : 1) * page_size, 0);
    data[0] = 0xC3;
    std::vector<le_object_spec> specs(objects, le_object_spec{pages * page_size, 0, 1, pages});
    return le_file(specs, numbers, page_size, pages + 1, page_size, data);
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

/* The instructions are read from the bytes as the loader leaves them:
 * where the pages of one object lie in the zero part of an object before
 * it, and where a fixup writes into the zero part of its object past its
 * short last page. */
TEST(TranslatorDamaged, CodeIsReadAsLoaded)
{
    std::vector<u8> jmp_far(0x1000, 0), mov_ret(0x1000, 0);
    jmp_far[0] = 0xE9; /* 400000: jmp 402000 */
    put_u32(jmp_far, 1, 0x2000 - 5);
    u8 mov[] = {0xB8, 0x78, 0x56, 0x34, 0x12, 0xC3}; /* mov eax, 12345678h; ret */
    std::copy(mov, mov + sizeof mov, mov_ret.begin());
    std::vector<u8> both = jmp_far;
    both.insert(both.end(), mov_ret.begin(), mov_ret.end());
    /* 400000: jmp 400020, 16 bytes; the fixup writes 4000C3h at 400020 (C3h: ret) */
    std::vector<u8> jmp_short = {0xEB, 0x1E};
    jmp_short.resize(16, 0x90);
    std::vector<u8> fixup = {0x07, 0x10, 0x20, 0x00, 0x01, 0xC3, 0x00, 0x00, 0x00};
    struct loaded_case {
        const char *what;
        std::vector<u8> file;
        u32 addr;
        const char *text;
    } cases[] = {
        {"pages of object 2 in the zero part of object 1",
         le_file({{0x10000, 0, 1, 1}, {0x1000, 0x2000, 2, 1}}, {1, 2}, 0x1000, 2, 0x1000, both), 0x402000,
         "mov eax, 0x12345678"},
        {"a fixup past the short last page", le_file({{0x1000, 0, 1, 1}}, {1}, 0x1000, 1, 16, jmp_short, {fixup}),
         0x400020, "ret "},
    };
    std::string path = work_dir + "/loaded.exe";
    for (const loaded_case &c : cases) {
        write_all(path, c.file);
        xl_program p;
        std::string err;
        ASSERT_TRUE(image_load_le(&p.image, path, 0x400000, &err)) << c.what << ": " << err;
        EXPECT_EQ(decode_at(&p, c.addr).text, c.text) << c.what;
        EXPECT_EQ(translate(path, small_limits()), "") << c.what;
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
