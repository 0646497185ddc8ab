// The installer's readers on damaged copies of the fixtures, built with the
// address and undefined-behaviour sanitizers: every reader must end on every
// case without reading or writing outside its buffers, and image and zip
// copies must write nothing outside their destination folder.  The damage
// comes from a fixed-seed generator, so every run checks the same cases;
// ASan's allocation limit sits just above the readers' caps, so a size taken
// from a file without its cap fails the test.
#include "fuzz_files.h"
#include "fuzz_mutate.h"
#include "setup.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

static std::string fixtures;
static fuzz_rng rng = {2707};

static void write_all(const std::string &path, const std::vector<u8> &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!data.empty())
        fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

/* Damages a copy: a few bytes changed within [from, to), sometimes cut short. */
static std::vector<u8> damage(const std::vector<u8> &data, size_t from, size_t to)
{
    std::vector<u8> d = data;
    if (to > d.size())
        to = d.size();
    if (to <= from)
        return d;
    static const fuzz_edit menu[] = {{FUZZ_RANDOM, 0}, {FUZZ_FLIP, 0}, {FUZZ_SET, 0xFF}, {FUZZ_SET, 0}, {FUZZ_ADD_ONE, 0}};
    auto pick = [&](size_t *at) {
        *at = from + fuzz_next(&rng) % (to - from);
        return true;
    };
    fuzz_damage(&rng, d, 1, 6, pick, menu, 5);
    fuzz_maybe_cut(&rng, d, 10, true);
    return d;
}

static std::string scratch(const char *tag)
{
    char dir[] = "/tmp/setup_fuzz_XXXXXX";
    std::string made = mkdtemp(dir);
    return made + "/" + tag;
}

static void quiet(const char *) {}

class setup_fuzz : public ::testing::Test {
protected:
    void SetUp() override { setup_log_hook = quiet; }
};

TEST_F(setup_fuzz, inflate)
{
    std::vector<std::string> zips = {"tool1.zip", "tool6.zip", "tool9.zip", "fixed.zip", "py6.zip"};
    std::vector<std::vector<u8>> streams;
    for (const std::string &z : zips) {
        std::vector<u8> data = fuzz_read_file(fixtures + "/zip/" + z);
        ASSERT_GT(data.size(), 100u) << z;
        // the first entry's deflate stream
        u32 csize = data[18] | data[19] << 8 | data[20] << 16 | (u32)data[21] << 24;
        u32 skip = 30 + (data[26] | data[27] << 8) + (data[28] | data[29] << 8);
        streams.emplace_back(data.begin() + skip, data.begin() + skip + csize);
    }
    std::vector<u8> out(1 << 20);
    for (int round = 0; round < 6000; round++) {
        const std::vector<u8> &s = streams[round % streams.size()];
        std::vector<u8> d = damage(s, 0, round % 3 == 0 ? 40 : s.size());
        u8 *exact = (u8 *)malloc(d.size() + 1);
        memcpy(exact, d.data(), d.size());
        size_t cap = fuzz_next(&rng) % out.size();
        inflate_buf(exact, d.size(), out.data(), cap);
        free(exact);
    }
}

TEST_F(setup_fuzz, explode_and_containers)
{
    std::vector<std::vector<u8>> streams;
    for (const char *name : {"txt_ascii_4096.dcl", "bin_binary_1024.dcl", "run_binary_2048.dcl", "bin_ascii_2048.dcl"})
        streams.push_back(fuzz_read_file(fixtures + "/dcl/" + name));
    std::vector<u8> shr = fuzz_read_file(fixtures + "/dcl/good.shr");
    ASSERT_GT(shr.size(), 226u);
    for (int round = 0; round < 1500; round++) {
        const std::vector<u8> &s = streams[round % streams.size()];
        ASSERT_GT(s.size(), 10u);
        std::vector<u8> d = damage(s, 0, s.size());
        u8 *exact = (u8 *)malloc(d.size() + 1);
        memcpy(exact, d.data(), d.size());
        u64 n;
        free(explode(exact, d.size(), &n));
        free(exact);

        std::vector<u8> c = damage(shr, round % 2 ? 0 : 50, round % 2 ? shr.size() : 230);
        exact = (u8 *)malloc(c.size() + 1);
        memcpy(exact, c.data(), c.size());
        char name[64];
        free(shr_unpack(exact, c.size(), name, 1 + fuzz_next(&rng) % 64, &n));
        free(exact);
    }
}

TEST_F(setup_fuzz, zip_walk)
{
    std::string work = scratch("zip");
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    std::string zip = work + "/case.zip", dest = work + "/dest";
    std::vector<std::vector<u8>> sources;
    for (const char *name : {"py6.zip", "edge.zip", "hostile.zip", "tool9.zip", "comment.zip"})
        sources.push_back(fuzz_read_file(fixtures + "/zip/" + name));
    for (int round = 0; round < 300; round++) {
        const std::vector<u8> &z = sources[round % sources.size()];
        // aim at the central directory and end record half of the time
        size_t from = round % 2 ? 0 : z.size() * 3 / 4;
        write_all(zip, damage(z, from, z.size()));
        mkdir(dest.c_str(), 0755);
        zip_extract_path(zip.c_str(), dest.c_str(), [](const char *, void *) { return 1; }, nullptr, nullptr);
        std::vector<std::string> names = fuzz_names_in(work);
        ASSERT_EQ(names.size(), 2u) << "round " << round; // case.zip and dest, nothing else
        fuzz_remove_tree(dest);
    }
    fuzz_remove_tree(work.substr(0, work.rfind('/')));
}

/* A stored zip of the given members, each holding the one byte "h". */
static std::vector<u8> stored_zip(const std::vector<std::string> &names)
{
    struct field {
        u32 value;
        int bytes;
    };
    auto put = [](std::vector<u8> &v, std::initializer_list<field> fields) {
        for (const field &f : fields)
            for (int i = 0; i < f.bytes; i++)
                v.push_back((u8)(f.value >> (8 * i)));
    };
    std::vector<u8> body, central;
    u32 crc = crc32_buf("h", 1);
    for (const std::string &n : names) {
        u32 at = (u32)body.size(), len = (u32)n.size();
        put(body, {{0x04034B50, 4}, {10, 2}, {0, 2}, {0, 2}, {0, 4}, {crc, 4}, {1, 4}, {1, 4}, {len, 2}, {0, 2}});
        body.insert(body.end(), n.begin(), n.end());
        body.push_back('h');
        put(central, {{0x02014B50, 4}, {10, 2}, {10, 2}, {0, 2}, {0, 2}, {0, 4}, {crc, 4}, {1, 4}, {1, 4},
                      {len, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 4}, {at, 4}});
        central.insert(central.end(), n.begin(), n.end());
    }
    std::vector<u8> zip = body;
    zip.insert(zip.end(), central.begin(), central.end());
    u32 count = (u32)names.size();
    put(zip, {{0x06054B50, 4}, {0, 2}, {0, 2}, {count, 2}, {count, 2}, {(u32)central.size(), 4},
              {(u32)body.size(), 4}, {0, 2}});
    return zip;
}

// Windows opens a device name also when blanks stand between it and the
// extension ("NUL .TXT" is NUL): such names from a zip or an image are never
// written, or the copy would write into the device and look complete.
TEST_F(setup_fuzz, device_names_with_blanks_are_refused)
{
    std::vector<std::string> devices = {"NUL .TXT", "con .x", "PRN  .DAT", "aux .a.b", "COM1 .LOG",
                                        "lpt9  .txt", "COM\xB9 .X", "LPT\xC2\xB2 .X", " NUL.TXT", "CONIN$",
                                        "conout$ .txt", "CLOCK$.X"};
    for (const std::string &n : devices)
        EXPECT_EQ(safe_name(n.c_str()), 0) << n;
    for (const char *n : {"NULL .TXT", "CONS .X", "COM10 .LOG", "LPT0 .X", "A NUL.TXT", "CONIN", "CONOUT$X"})
        EXPECT_EQ(safe_name(n), 1) << n;

    std::string work = scratch("devices");
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    std::string zip = work + "/case.zip", dest = work + "/dest";
    std::vector<std::string> members = devices;
    members.push_back("ok.txt");
    write_all(zip, stored_zip(members));
    mkdir(dest.c_str(), 0755);
    EXPECT_EQ(zip_extract_path(zip.c_str(), dest.c_str(), [](const char *, void *) { return 1; }, nullptr, nullptr),
              1);
    EXPECT_EQ(fuzz_names_in(dest), std::vector<std::string>{"ok.txt"});
    fuzz_remove_tree(work.substr(0, work.rfind('/')));
}

TEST_F(setup_fuzz, iso_images)
{
    std::string work = scratch("iso");
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    std::string image = work + "/case.iso", dest = work + "/dest";
    // the plain tree, and trees whose records share sectors
    std::vector<std::vector<u8>> isos;
    for (const char *name : {"cd.iso", "alias_dirs.iso", "overlap_files.iso", "multi_extent.iso", "claims.iso"})
        isos.push_back(fuzz_read_file(fixtures + "/" + name));
    for (int round = 0; round < 240; round++) {
        const std::vector<u8> &iso = isos[round < 120 ? 0 : 1 + round % 4];
        ASSERT_GT(iso.size(), 40u * 2048);
        u32 root = iso[16 * 2048 + 158] | iso[16 * 2048 + 159] << 8;
        // the descriptors, path tables and directories lie in the first sectors
        size_t from = round % 3 == 0 ? 16 * 2048 : (size_t)root * 2048;
        write_all(image, damage(iso, from, (size_t)(root + 40) * 2048));
        cd_source *src = cd_open(image.c_str());
        if (!src)
            continue;
        progress p = {0, 0, nullptr, nullptr};
        u64 total = cd_total_bytes(src);
        iso_entry e;
        iso_find(src, "MANY\\F001.DAT", &e);
        cd_exists(src, "D1/D2/D3");
        if (cd_copy_all(src, dest.c_str(), &p)) {
            EXPECT_LE(p.done, total) << "round " << round;
        }
        EXPECT_LE(p.done, 2 * iso.size()) << "round " << round;
        cd_close(src);
        std::vector<std::string> names = fuzz_names_in(work);
        for (const std::string &n : names)
            ASSERT_TRUE(n == "case.iso" || n == "dest") << "round " << round << ": " << n;
        fuzz_remove_tree(dest);
    }
    fuzz_remove_tree(work.substr(0, work.rfind('/')));
}

// Images and sheets whose records share sectors: the work they make stays
// within a small multiple of their own size.
TEST_F(setup_fuzz, shared_sectors_stay_bounded)
{
    std::string work = scratch("bounded");
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    for (const char *name : {"alias_dirs.iso", "alias_files.iso", "overlap_files.iso", "cd.iso", "many_empty.iso",
                             "claims.iso", "multi_extent.iso"}) {
        std::string path = fixtures + "/" + name, dest = work + "/dest";
        u64 size = fuzz_read_file(path).size();
        cd_source *src = cd_open(path.c_str());
        ASSERT_NE(src, nullptr) << name;
        EXPECT_LE(cd_total_bytes(src), 2 * size) << name;
        progress p = {0, 0, nullptr, nullptr};
        cd_copy_all(src, dest.c_str(), &p);
        EXPECT_LE(p.done, 2 * size) << name;
        EXPECT_LE(fuzz_bytes_below(dest), 2 * size) << name;
        cd_close(src);
        fuzz_remove_tree(dest);
    }
    // a folder with links to itself, its parent and outside: only its own files
    {
        std::string dest = work + "/linked";
        cd_source *src = cd_open((fixtures + "/linked_tree").c_str());
        ASSERT_NE(src, nullptr);
        EXPECT_EQ(cd_total_bytes(src), 8000u);
        EXPECT_EQ(cd_copy_all(src, dest.c_str(), nullptr), 1);
        EXPECT_EQ(fuzz_bytes_below(dest), 8000u);
        cd_close(src);
        fuzz_remove_tree(dest);
    }
    for (const char *name : {"alias.cue", "alias.ccd", "alias.nrg", "single.cue", "new.nrg", "formats.cue"}) {
        std::string path = fixtures + "/sheets/" + name;
        cd_source *src = cd_open(path.c_str());
        ASSERT_NE(src, nullptr) << name;
        // the tracks' bytes fit in the files they come from
        u64 tracks = 0, files = 0;
        std::vector<std::string> seen;
        for (int i = 0; i < src->track_count; i++) {
            const cd_track &t = src->track[i];
            tracks += (u64)t.sectors * t.sector_size;
            std::string file = t.file;
            for (char &c : file)
                if (c == '\\')
                    c = '/';
            struct stat st;
            ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
            bool counted = false;
            for (const std::string &f : seen) {
                struct stat other;
                counted |= stat(f.c_str(), &other) == 0 && other.st_ino == st.st_ino;
            }
            if (!counted) {
                seen.push_back(file);
                files += (u64)st.st_size;
            }
        }
        EXPECT_LE(tracks, files) << name;
        cd_close(src);
    }
    std::string dest = work + "/zip";
    mkdir(dest.c_str(), 0755);
    // one entry of its own beside twenty sharing one stream
    EXPECT_EQ(zip_extract_path((fixtures + "/zip/shared.zip").c_str(), dest.c_str(),
                               [](const char *, void *) { return 1; }, nullptr, nullptr), 1);
    const zip_limits bytes_only = {16u << 20, 0, 0};
    EXPECT_EQ(zip_extract_ex((fixtures + "/zip/big_patch.zip").c_str(), dest.c_str(),
                             [](const char *, void *) { return 1; }, nullptr, nullptr, 1, &bytes_only), 2);
    fuzz_remove_tree(work.substr(0, work.rfind('/')));
}

struct iso_extent_at {
    u32 lba, size;
};

/* Writes an ISO image of the given sectors (sparse past its directory)
 * whose root holds files at the given extents. */
static void write_image_of_files(const std::string &path, u32 sectors, const std::vector<iso_extent_at> &files)
{
    const u32 root = 20, dir_sectors = (u32)(files.size() + 2) / 47 + 1; /* 42-byte records */
    std::vector<u8> head((size_t)(root + dir_sectors) * 2048);
    auto put32 = [&](size_t at, u32 v) {
        for (int b = 0; b < 4; b++)
            head[at + b] = (u8)(v >> (8 * b));
    };
    auto record = [&](size_t at, u32 lba, u32 size, u8 flags, const char *name, u8 name_len) {
        head[at] = (u8)(33 + name_len + (name_len % 2 == 0));
        put32(at + 2, lba);
        put32(at + 10, size);
        head[at + 25] = flags;
        head[at + 32] = name_len;
        memcpy(&head[at + 33], name, name_len);
    };
    u8 *pvd = &head[16 * 2048];
    pvd[0] = 1;
    memcpy(pvd + 1, "CD001", 5);
    record(16 * 2048 + 156, root, dir_sectors * 2048, 2, "", 1);
    size_t at = (size_t)root * 2048;
    record(at, root, dir_sectors * 2048, 2, "", 1);
    record(at + 34, root, dir_sectors * 2048, 2, "\1", 1);
    at += 68;
    for (size_t i = 0; i < files.size(); i++) {
        if (at % 2048 + 42 > 2048)
            at += 2048 - at % 2048;
        char name[16];
        snprintf(name, sizeof name, "F%04u.DAT", (unsigned)i);
        record(at, files[i].lba, files[i].size, 0, name, 9);
        at += 42;
    }
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(head.data(), 1, head.size(), f);
    ASSERT_EQ(ftruncate(fileno(f), (off_t)sectors * 2048), 0);
    fclose(f);
}

// Files at sectors that crowd a few slots of a table hashed by sector (the
// high bits of the sector times 2654435761, for the table of 2048 slots that
// 1000 entries need): the walk's steps stay a few per file, not the square
// of the files.  A second record of the first file's extent (a hard link)
// is taken; one at the second file's sector with another size is left out.
TEST_F(setup_fuzz, files_at_crowded_sectors_cost_steps_per_file)
{
    const u32 count = 1000, sectors = 32768, first = 64;
    std::vector<u32> lbas;
    for (u32 lba = first; lba < sectors; lba++)
        lbas.push_back(lba);
    std::stable_sort(lbas.begin(), lbas.end(),
                     [](u32 a, u32 b) { return (a * 2654435761u) >> 21 < (b * 2654435761u) >> 21; });
    std::vector<iso_extent_at> files;
    for (u32 i = 0; i < count; i++)
        files.push_back({lbas[i], 2048});
    files.push_back({lbas[0], 2048});
    files.push_back({lbas[1], 1000});
    std::string work = scratch("crowded");
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    std::string path = work + "/crowded.iso";
    write_image_of_files(path, sectors, files);
    cd_source *src = cd_open(path.c_str());
    ASSERT_NE(src, nullptr);
    iso_walk_steps = 0;
    EXPECT_EQ(cd_total_bytes(src), (u64)(count + 1) * 2048);
    EXPECT_LE(iso_walk_steps, 4u * count);
    cd_close(src);
    fuzz_remove_tree(work.substr(0, work.rfind('/')));
}

static int no_size(const char *, u64 *)
{
    return 0;
}

static int some_size(const char *path, u64 *size)
{
    *size = (u64)strlen(path) * 1234567u;
    return 1;
}

// A CUE sheet's FILE line that names a device (in any folder, with any
// extension, or with a colon after it) is no file of the disc: reading a
// serial port or a printer for its sectors could wait with no end.
TEST_F(setup_fuzz, cue_files_named_as_devices_are_refused)
{
    struct name_case {
        const char *name;
        const char *opened; // "" when refused
    };
    const name_case table[] = {
        {"COM1", ""},
        {"com1:", ""},
        {"LPT2.bin", ""},
        {"NUL .bin", ""},
        {"sub\\AUX", ""},
        {"D:\\cd\\CON.BIN", ""},
        {"D:PRN", ""},
        {"C:\\x\\COM\xB9.img", ""},
        {"CONIN$", ""},
        {"COM10.bin", "C:\\x\\COM10.bin"},
        {"NULL.bin", "C:\\x\\NULL.bin"},
        {"CON\\disc.bin", "C:\\x\\CON\\disc.bin"},
        {"D:\\cd\\disc.bin", "D:\\cd\\disc.bin"},
    };
    cd_source *src = (cd_source *)calloc(1, sizeof(cd_source));
    char data_file[SETUP_PATH];
    for (const name_case &c : table) {
        std::string text = std::string("FILE \"") + c.name + "\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n";
        memset(src, 0, sizeof *src);
        cue_parse(src, "C:\\x\\s.cue", text.c_str(), text.size(), no_size, data_file);
        EXPECT_STREQ(data_file, c.opened) << c.name;
        ASSERT_EQ(src->track_count, 1) << c.name;
        EXPECT_STREQ(src->track[0].file, c.opened) << c.name;
    }
    free(src);
}

TEST_F(setup_fuzz, sheets)
{
    std::vector<u8> cue = fuzz_read_file(fixtures + "/sheets/single.cue");
    std::vector<u8> cue2 = fuzz_read_file(fixtures + "/sheets/multi.cue");
    std::vector<u8> ccd = fuzz_read_file(fixtures + "/sheets/clone.ccd");
    std::vector<u8> nrg = fuzz_read_file(fixtures + "/sheets/new.nrg");
    std::vector<u8> nrg_old = fuzz_read_file(fixtures + "/sheets/old.nrg");
    ASSERT_FALSE(cue.empty() || ccd.empty() || nrg.empty());
    cd_source *src = (cd_source *)calloc(1, sizeof(cd_source));
    char data_file[SETUP_PATH];
    for (int round = 0; round < 2000; round++) {
        std::vector<u8> d = damage(round % 2 ? cue : cue2, 0, cue.size());
        memset(src, 0, sizeof *src);
        cue_parse(src, "C:\\x\\s.cue", (const char *)d.data(), d.size(), round % 3 ? some_size : no_size, data_file);
        ASSERT_LE(src->track_count, CD_MAX_TRACKS);

        d = damage(ccd, 0, ccd.size());
        memset(src, 0, sizeof *src);
        ccd_parse(src, "C:\\x\\c.img", (const char *)d.data(), d.size(), fuzz_next(&rng));
        ASSERT_LE(src->track_count, CD_MAX_TRACKS);

        const std::vector<u8> &n = round % 2 ? nrg : nrg_old;
        size_t tail = n.size() - 400;
        d = std::vector<u8>(n.begin() + (long)tail, n.end() - 12);
        d = damage(d, 0, d.size());
        u8 *exact = (u8 *)malloc(d.size() + 1);
        memcpy(exact, d.data(), d.size());
        memset(src, 0, sizeof *src);
        nrg_parse(src, "C:\\n.nrg", exact, d.size(), fuzz_next(&rng));
        ASSERT_LE(src->track_count, CD_MAX_TRACKS);
        free(exact);
    }
    free(src);

    // whole Nero files: footers and chunk areas damaged
    std::string work = scratch("nrg");
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    std::string path = work + "/case.nrg";
    for (int round = 0; round < 100; round++) {
        const std::vector<u8> &n = round % 2 ? nrg : nrg_old;
        write_all(path, damage(n, n.size() - 400, n.size()));
        cd_source *s = cd_open(path.c_str());
        if (s) {
            std::vector<u8> raw(2352 * 4);
            for (int t = 0; t < s->track_count; t++)
                cd_read_raw(s, t, fuzz_next(&rng) % 200, 1 + fuzz_next(&rng) % 4, raw.data());
            cd_total_bytes(s);
        }
        cd_close(s);
    }
    fuzz_remove_tree(work.substr(0, work.rfind('/')));
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: setup_fuzz_tests FIXTURES\n");
        return 2;
    }
    fixtures = argv[1];
    return RUN_ALL_TESTS();
}
