// The CD source reader: one tree read as a folder, an ISO image and two raw
// BIN images must count and copy the same files; hostile and looping images
// end without writing outside their destination.
#include "setup_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include <stdlib.h>

static std::map<std::string, std::string> expected_tree(void)
{
    // the fixture tree as the copies must hold it: folders down to depth 16 only
    std::map<std::string, std::string> all = tree_files(fixture("tree")), kept;
    for (const auto &f : all)
        if (std::count(f.first.begin(), f.first.end(), '\\') <= 16)
            kept.insert(f);
    return kept;
}

static u64 byte_total(const std::map<std::string, std::string> &files)
{
    u64 total = 0;
    for (const auto &f : files)
        total += f.second.size();
    return total;
}

TEST(setup_cdsrc, one_tree_in_four_forms)
{
    log_capture();
    std::map<std::string, std::string> expect = expected_tree();
    ASSERT_GT(expect.size(), 120u);
    ASSERT_EQ(expect.count("D1\\D2\\D3\\D4\\D5\\D6\\D7\\D8\\D9\\D10\\D11\\D12\\D13\\D14\\D15\\D16\\L16.TXT"), 1u);
    ASSERT_EQ(expect.count("README.TXT"), 1u);
    ASSERT_EQ(expect.count("NOTES"), 1u);

    static const struct {
        const char *path;
        int is_image;
        u32 sector_size, header_offset;
    } forms[] = {
        {"tree", 0, 0, 0},
        {"cd.iso", 1, 2048, 0},
        {"cd_m1.bin", 1, 2352, 16},
        {"cd_m2.bin", 1, 2352, 24},
    };
    for (const auto &form : forms) {
        std::string path = fixture(form.path);
        cd_source *src = cd_open(path.c_str());
        ASSERT_NE(src, nullptr) << form.path;
        EXPECT_EQ(src->is_image, form.is_image);
        EXPECT_EQ(std::string(cd_describe(src)), std::string(form.is_image ? "image " : "folder ") + path);
        if (form.is_image) {
            EXPECT_EQ(src->sector_size, form.sector_size) << form.path;
            EXPECT_EQ(src->header_offset, form.header_offset) << form.path;
        }
        EXPECT_EQ(cd_tracks(src, nullptr, 0), 0);

        u64 total = cd_total_bytes(src);
        EXPECT_EQ(total, byte_total(expect)) << form.path;
        std::string dest = test_temp_dir("copy") + "\\out";
        progress p = {0, total, nullptr, nullptr};
        ASSERT_EQ(cd_copy_all(src, dest.c_str(), &p), 1) << form.path;
        EXPECT_EQ(p.done, total) << form.path;
        std::map<std::string, std::string> got = tree_files(dest);
        EXPECT_EQ(got.size(), expect.size()) << form.path;
        EXPECT_TRUE(got == expect) << form.path;
        DWORD attrs = GetFileAttributesA((dest + "\\RO.TXT").c_str());
        EXPECT_FALSE(attrs & FILE_ATTRIBUTE_READONLY) << form.path;

        EXPECT_EQ(cd_exists(src, "README.TXT"), 1) << form.path;
        EXPECT_EQ(cd_exists(src, "notes"), 1) << form.path;
        EXPECT_EQ(cd_exists(src, "MANY\\F042.DAT"), 1) << form.path;
        EXPECT_EQ(cd_exists(src, "many//f042.dat"), 1) << form.path;
        EXPECT_EQ(cd_exists(src, "D1/D2\\D3"), 1) << form.path;
        EXPECT_EQ(cd_exists(src, "MANY\\F100.DAT"), 0) << form.path;
        EXPECT_EQ(cd_exists(src, "NOPE"), 0) << form.path;
        cd_close(src);
    }
    // the one thing each copy leaves out is the folder past the depth bound
    ASSERT_EQ(log_lines().size(), 4u) << log_lines()[0];
    for (const std::string &line : log_lines()) {
        EXPECT_EQ(line.rfind("skipping folder ", 0), 0u) << line;
        EXPECT_NE(line.find("\\D16\\D17: it lies deeper than 16 folders"), std::string::npos) << line;
    }
}

TEST(setup_cdsrc, the_source_tree_is_read_only_where_it_says)
{
    DWORD attrs = GetFileAttributesA(fixture("tree\\RO.TXT").c_str());
    ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attrs & FILE_ATTRIBUTE_READONLY); // so the folder copy above proves the reset
}

TEST(setup_cdsrc, folder_paths_lose_trailing_separators)
{
    std::string tree = fixture("tree");
    for (const std::string &p : {tree + "\\", tree + "\\\\\\", tree + "/"}) {
        cd_source *src = cd_open(p.c_str());
        ASSERT_NE(src, nullptr) << p;
        EXPECT_EQ(std::string(src->path), tree);
        EXPECT_EQ(std::string(cd_describe(src)), "folder " + tree);
        cd_close(src);
    }
    EXPECT_EQ(cd_open(fixture("missing.iso").c_str()), nullptr);
    EXPECT_EQ(cd_open(fixture("crc.txt").c_str()), nullptr); // a file without a file system
    EXPECT_EQ(cd_open(std::string(600, 'x').c_str()), nullptr);
    cd_close(nullptr);
}

TEST(setup_cdsrc, drive_roots_open_as_folders)
{
    // Z: is Wine's view of the host root; a bare drive gets its backslash
    for (const char *p : {"Z:", "Z:\\", "Z:\\\\\\"}) {
        cd_source *src = cd_open(p);
        ASSERT_NE(src, nullptr) << p;
        EXPECT_STREQ(src->path, "Z:\\") << p;
        EXPECT_STREQ(cd_describe(src), "folder Z:\\") << p;
        EXPECT_EQ(cd_exists(src, "work"), 1);
        cd_close(src);
    }
}

TEST(setup_cdsrc, hostile_image_names_are_skipped)
{
    log_capture();
    cd_source *src = cd_open(fixture("hostile.iso").c_str());
    ASSERT_NE(src, nullptr);
    std::string outer = test_temp_dir("hostile");
    std::string dest = outer + "\\dest";
    progress p = {0, 0, nullptr, nullptr};
    u64 total = cd_total_bytes(src);
    EXPECT_EQ(cd_copy_all(src, dest.c_str(), &p), 1);
    EXPECT_EQ(p.done, total);
    EXPECT_EQ(folder_names(outer), std::vector<std::string>{"dest"});
    std::vector<std::string> inside = folder_names(dest + "\\HOSTILE");
    EXPECT_TRUE(inside.empty()) << inside[0];
    for (const char *name : {"\"..\"", "\".\"", "\"A\\B\"", "\"C:X\"", "\"CON\"", "\"NUL.TXT\"", "\"\"", "\"AUX.DAT\""})
        EXPECT_TRUE(log_has(std::string("skipping unsafe name ") + name)) << name;
    EXPECT_EQ(file_bytes(dest + "\\README.TXT"), file_bytes(fixture("tree\\README.TXT")));
    cd_close(src);
}

TEST(setup_cdsrc, folders_sharing_sectors_are_entered_once)
{
    // loop.iso: LOOP points back at the root; alias_dirs.iso: every level holds
    // its folder Ln and two records P<n>A, P<n>B pointing at Ln's sectors, so
    // 3^6 paths lead to the one DATA.BIN
    std::map<std::string, std::string> loop_files = expected_tree();
    loop_files.erase("LOOP\\INSIDE.TXT");
    std::string deep = "L1\\L2\\L3\\L4\\L5\\L6\\DATA.BIN";
    std::map<std::string, std::string> alias_files = {{deep, file_bytes(fixture("alias_tree\\" + deep))}};
    ASSERT_EQ(alias_files[deep].size(), 8192u);
    struct {
        const char *image;
        const std::map<std::string, std::string> &files;
        const char *skipped;
    } cases[] = {
        {"loop.iso", loop_files, "LOOP"},
        {"alias_dirs.iso", alias_files, "L1\\P2A"},
    };
    for (auto &c : cases) {
        log_capture();
        cd_source *src = cd_open(fixture(c.image).c_str());
        ASSERT_NE(src, nullptr) << c.image;
        EXPECT_EQ(cd_total_bytes(src), byte_total(c.files)) << c.image;
        std::string dest = test_temp_dir("shared") + "\\dest";
        EXPECT_EQ(cd_copy_all(src, dest.c_str(), nullptr), 1) << c.image;
        EXPECT_TRUE(tree_files(dest) == c.files) << c.image;
        EXPECT_FALSE(path_exists((dest + "\\" + c.skipped).c_str())) << c.image;
        EXPECT_TRUE(log_has("skipping folder " + dest + "\\" + c.skipped + ": it loops or repeats another folder"))
            << c.image;
        cd_close(src);
    }
}

TEST(setup_cdsrc, files_sharing_sectors)
{
    // A00.DAT points at BIG.DAT's extent (as a hard link does), A01.DAT at a part of it
    log_capture();
    cd_source *src = cd_open(fixture("overlap_files.iso").c_str());
    ASSERT_NE(src, nullptr);
    std::string big = file_bytes(fixture("alias_files_tree\\BIG.DAT"));
    std::string dest = test_temp_dir("overlap") + "\\dest";
    progress p = {0, 0, nullptr, nullptr};
    u64 total = cd_total_bytes(src);
    EXPECT_EQ(total, 2 * big.size() + 61);
    EXPECT_EQ(cd_copy_all(src, dest.c_str(), &p), 1);
    EXPECT_EQ(p.done, total);
    std::map<std::string, std::string> got = tree_files(dest);
    EXPECT_EQ(got.size(), 1u + 62 + 2); // BIG, A00 and A02..A62, two empty files
    EXPECT_TRUE(got["A00.DAT"] == big);
    EXPECT_EQ(got.count("A01.DAT"), 0u);
    EXPECT_EQ(got["EMPTY2.DAT"], "");
    EXPECT_TRUE(log_has("skipping " + dest + "\\A01.DAT: its sectors overlap another file's"));
    cd_close(src);

    // 63 records at BIG.DAT's extent: far more bytes than the image holds
    log_capture();
    src = cd_open(fixture("alias_files.iso").c_str());
    ASSERT_NE(src, nullptr);
    u64 image = file_bytes(fixture("alias_files.iso")).size();
    EXPECT_LE(cd_total_bytes(src), 2 * image);
    dest = test_temp_dir("alias_files") + "\\dest";
    EXPECT_EQ(cd_copy_all(src, dest.c_str(), nullptr), 0);
    EXPECT_TRUE(tree_files(dest).empty());
    EXPECT_TRUE(log_has("refusing " + fixture("alias_files.iso") + ": its files add up to more than twice the image's " +
                        std::to_string(image) + " bytes"));
    cd_close(src);
}

TEST(setup_cdsrc, d_drive_roots_open_as_folders)
{
    // run by setup_d_drive_tests in a prefix whose D: is a CD-ROM drive holding the fixture tree
    if (!getenv("SETUP_D_DRIVE"))
        GTEST_SKIP() << "needs the prefix of setup_d_drive_tests";
    EXPECT_EQ(GetDriveTypeA("D:\\"), (UINT)DRIVE_CDROM);
    for (const char *p : {"D:", "D:\\", "D:\\\\\\"}) {
        cd_source *src = cd_open(p);
        ASSERT_NE(src, nullptr) << p;
        EXPECT_EQ(src->is_image, 0);
        EXPECT_STREQ(src->path, "D:\\") << p;
        EXPECT_STREQ(cd_describe(src), "folder D:\\") << p;
        EXPECT_EQ(cd_exists(src, "README.TXT"), 1) << p;
        EXPECT_EQ(cd_exists(src, "MANY\\F099.DAT"), 1) << p;
        EXPECT_EQ(cd_total_bytes(src), byte_total(expected_tree())) << p;
        cd_close(src);
    }
}

TEST(setup_cdsrc, damaged_directories_fail_the_copy)
{
    // the fixture tree's image with one record damaged: nothing is copied,
    // and the log says which folder or file and how
    static const struct {
        const char *image, *fault;
    } cases[] = {
        {"bad_past_end.iso", "the folder \\MANY is damaged: it lies past the end of the image"},
        {"bad_size.iso", "the folder \\MANY is damaged: its record gives it 2147481600 bytes"},
        {"bad_zero.iso", "the folder \\MANY is damaged: its record gives it 0 bytes"},
        {"bad_record.iso", "the folder \\MANY is damaged: its record at byte "},
        {"bad_file.iso", "the file \\NOTES is damaged: it lies past the end of the image"},
        {"multi_broken.iso", "the folder \\ is damaged: the file recorded in several extents at byte "},
    };
    for (const auto &c : cases) {
        log_capture();
        cd_source *src = cd_open(fixture(c.image).c_str());
        ASSERT_NE(src, nullptr) << c.image;
        std::string dest = test_temp_dir("damaged") + "\\dest";
        progress p = {0, 0, nullptr, nullptr};
        EXPECT_EQ(cd_copy_all(src, dest.c_str(), &p), 0) << c.image;
        EXPECT_TRUE(tree_files(dest).empty()) << c.image;
        EXPECT_EQ(p.done, 0u) << c.image;
        EXPECT_TRUE(log_has("refusing " + fixture(c.image) + ": " + c.fault)) << c.image << ": "
                                                                               << (log_lines().empty() ? "" : log_lines()[0]);
        cd_close(src);
    }
}

TEST(setup_cdsrc, a_file_in_several_extents_is_joined)
{
    // WHOLE.DAT: four records of 1000 bytes, each but the last marked "more follow"
    log_capture();
    cd_source *src = cd_open(fixture("multi_extent.iso").c_str());
    ASSERT_NE(src, nullptr);
    std::string whole = file_bytes(fixture("multi_whole.bin"));
    std::string other = file_bytes(fixture("multi_tree\\OTHER.TXT"));
    ASSERT_EQ(whole.size(), 4000u);
    EXPECT_EQ(cd_total_bytes(src), whole.size() + other.size());
    iso_entry e;
    ASSERT_EQ(iso_find(src, "whole.dat", &e), 1);
    EXPECT_EQ(e.size, 4000u);
    EXPECT_EQ(e.extents, 4u);
    std::string dest = test_temp_dir("extents") + "\\dest";
    ASSERT_EQ(cd_copy_all(src, dest.c_str(), nullptr), 1);
    std::map<std::string, std::string> got = tree_files(dest);
    EXPECT_EQ(got.size(), 2u);
    EXPECT_TRUE(got["WHOLE.DAT"] == whole);
    EXPECT_TRUE(got["OTHER.TXT"] == other);
    EXPECT_TRUE(log_lines().empty()) << log_lines()[0];
    cd_close(src);
}

TEST(setup_cdsrc, sectors_claimed_exactly)
{
    // SMALL2 at SMALL1's one sector with another size, HLB at HLA's first
    // sector with another size, OVB (16 sectors from a multiple of 8) holding
    // OVA (listed first) at its sector 8: each later one is left out
    log_capture();
    cd_source *src = cd_open(fixture("claims.iso").c_str());
    ASSERT_NE(src, nullptr);
    std::string dest = test_temp_dir("claims") + "\\dest";
    ASSERT_EQ(cd_copy_all(src, dest.c_str(), nullptr), 1);
    std::map<std::string, std::string> got = tree_files(dest);
    std::map<std::string, std::string> expect = {
        {"HLA.DAT", file_bytes(fixture("claims_tree\\HLA.DAT"))},
        {"OVA.DAT", file_bytes(fixture("claims_ova.bin"))},
        {"SMALL1.DAT", file_bytes(fixture("claims_tree\\SMALL1.DAT"))},
    };
    EXPECT_EQ(folder_names(dest).size(), 3u);
    EXPECT_TRUE(got == expect);
    for (const char *skipped : {"HLB.DAT", "OVB.DAT", "SMALL2.DAT"})
        EXPECT_TRUE(log_has("skipping " + dest + "\\" + skipped + ": its sectors overlap another file's")) << skipped;
    cd_close(src);
}

TEST(setup_cdsrc, empty_entries_count_against_the_bound)
{
    // 2000 empty files: each takes a record of the image and a file on the disk
    log_capture();
    std::string image = fixture("many_empty.iso");
    cd_source *src = cd_open(image.c_str());
    ASSERT_NE(src, nullptr);
    std::string dest = test_temp_dir("empty") + "\\dest";
    EXPECT_EQ(cd_copy_all(src, dest.c_str(), nullptr), 0);
    EXPECT_TRUE(folder_names(dest).empty());
    EXPECT_TRUE(log_has("refusing " + image + ": its files add up to more than twice the image's " +
                        std::to_string(file_bytes(image).size()) + " bytes"));
    cd_close(src);
}

TEST(setup_cdsrc, folder_links_are_never_followed)
{
    // linked_tree: L1 and L2 lead to the folder itself, SUB\UP to its parent,
    // OUTSIDE to a folder outside it, FILELINK.TXT to a file outside it
    log_capture();
    std::string tree = fixture("linked_tree");
    ASSERT_TRUE(is_link((tree + "\\L1").c_str()));
    // Wine shows a host link to a file as the file itself: only a link it
    // reports can be left out
    bool file_link = is_link((tree + "\\FILELINK.TXT").c_str());
    cd_source *src = cd_open(tree.c_str());
    ASSERT_NE(src, nullptr);
    std::map<std::string, std::string> expect = {
        {"README.TXT", file_bytes(tree + "\\README.TXT")},
        {"SUB\\INNER.DAT", file_bytes(tree + "\\SUB\\INNER.DAT")},
    };
    if (!file_link)
        expect["FILELINK.TXT"] = file_bytes(tree + "\\FILELINK.TXT");
    EXPECT_EQ(cd_total_bytes(src), byte_total(expect));
    std::string dest = test_temp_dir("links") + "\\dest";
    progress p = {0, 0, nullptr, nullptr};
    ASSERT_EQ(cd_copy_all(src, dest.c_str(), &p), 1);
    EXPECT_EQ(p.done, byte_total(expect));
    EXPECT_TRUE(tree_files(dest) == expect);
    EXPECT_EQ(folder_names(dest).size(), expect.size());
    for (const char *link : {"L1", "L2", "SUB\\UP", "OUTSIDE", "FILELINK.TXT"})
        EXPECT_TRUE(log_has("skipping " + tree + "\\" + link + ": it is a link") || (link[0] == 'F' && !file_link))
            << link;
    cd_close(src);

    // a folder larger than a CD is refused before anything is copied
    log_capture();
    std::string huge = fixture("huge_tree");
    src = cd_open(huge.c_str());
    ASSERT_NE(src, nullptr);
    dest = test_temp_dir("huge") + "\\dest";
    EXPECT_EQ(cd_copy_all(src, dest.c_str(), nullptr), 0);
    EXPECT_TRUE(folder_names(dest).empty());
    EXPECT_TRUE(log_has("refusing " + huge + ": its files add up to more than a CD holds (921600000 bytes)"));
    cd_close(src);
}

TEST(setup_cdsrc, a_folder_that_cannot_be_listed_refuses_the_copy)
{
    // A folder whose name the ANSI code page cannot spell comes back from the
    // listing with question marks, and opening it by that name fails.  Its
    // files would be missing from a copy that reports success, so the tree is
    // refused before anything is copied; a file beside it changes nothing.
    log_capture();
    std::string tree = test_temp_dir("unlisted") + "\\tree";
    ASSERT_TRUE(CreateDirectoryA(tree.c_str(), nullptr));
    test_write_file(tree + "\\README.TXT", "readme", 6);
    std::wstring wide(tree.begin(), tree.end());
    std::wstring inner = wide + L"\\\x043a\x043b\x044e\x0447";
    ASSERT_TRUE(CreateDirectoryW(inner.c_str(), nullptr));
    HANDLE h = CreateFileW((inner + L"\\DATA.BIN").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(h, "data", 4, &put, nullptr));
    CloseHandle(h);

    cd_source *src = cd_open(tree.c_str());
    ASSERT_NE(src, nullptr);
    std::string dest = test_temp_dir("unlisted") + "\\dest";
    EXPECT_EQ(cd_copy_all(src, dest.c_str(), nullptr), 0);
    EXPECT_TRUE(folder_names(dest).empty());
    EXPECT_TRUE(log_has("refusing " + tree + ": the folder " + tree + "\\")) << "no refusal logged";
    EXPECT_TRUE(log_has(" cannot be listed"));
    cd_close(src);
}
