// File utilities, progress and CRC-32 of the installer, on real files under Wine.
#include "setup_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

TEST(setup_util, make_dirs_creates_every_level)
{
    std::string root = test_temp_dir("mkdirs");
    std::string deep = root + "\\A\\B\\C";
    EXPECT_EQ(make_dirs(deep.c_str()), 1);
    EXPECT_TRUE(is_dir((root + "\\A").c_str()));
    EXPECT_TRUE(is_dir((root + "\\A\\B").c_str()));
    EXPECT_TRUE(is_dir(deep.c_str()));
    EXPECT_EQ(make_dirs(deep.c_str()), 1); // already there
    EXPECT_EQ(make_dirs((root + "/S1/S2").c_str()), 1);
    EXPECT_TRUE(is_dir((root + "\\S1\\S2").c_str()));

    std::string file = root + "\\A\\file.txt";
    test_write_file(file, "x", 1);
    EXPECT_EQ(make_dirs(file.c_str()), 0);
    EXPECT_TRUE(path_exists(file.c_str()));
    EXPECT_FALSE(is_dir(file.c_str()));
    EXPECT_FALSE(path_exists((root + "\\missing").c_str()));
}

TEST(setup_util, write_and_read_files)
{
    log_capture();
    std::string root = test_temp_dir("rw");
    std::string path = root + "\\new\\folders\\data.bin";
    std::string data(300000, 0);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (char)(i * 7 + (i >> 9));
    ASSERT_EQ(write_file(path.c_str(), data.data(), data.size()), 1);
    u64 size = 1;
    u8 *back = read_file(path.c_str(), &size);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(size, data.size());
    EXPECT_EQ(std::string((char *)back, size), data);
    free(back);

    std::string empty = root + "\\empty.bin";
    ASSERT_EQ(write_file(empty.c_str(), "", 0), 1);
    back = read_file(empty.c_str(), &size);
    ASSERT_NE(back, nullptr); // one spare byte, size 0
    EXPECT_EQ(size, 0u);
    back[0] = 0;
    free(back);

    EXPECT_EQ(read_file((root + "\\missing.bin").c_str(), &size), nullptr);
    EXPECT_EQ(read_file(root.c_str(), &size), nullptr); // a folder
    EXPECT_TRUE(log_lines().empty());

    // a target that is a folder cannot be created
    EXPECT_EQ(write_file(root.c_str(), "x", 1), 0);
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_EQ(log_lines()[0].rfind("cannot write " + root + " (error ", 0), 0u) << log_lines()[0];
}

struct progress_seen {
    int calls;
    u64 last_done, last_total;
};

static void on_progress(u64 done, u64 total, void *data)
{
    progress_seen *s = (progress_seen *)data;
    s->calls++;
    s->last_done = done;
    s->last_total = total;
}

TEST(setup_util, copy_file_counts_progress)
{
    log_capture();
    std::string root = test_temp_dir("copy");
    std::string big(3 * 1048576 + 123, 'q');
    test_write_file(root + "\\big.bin", big.data(), big.size());
    test_write_file(root + "\\empty.bin", "", 0);

    progress_seen seen = {0, 0, 0};
    progress p = {100, 99999999, on_progress, &seen};
    ASSERT_EQ(copy_file((root + "\\big.bin").c_str(), (root + "\\out\\sub\\big.bin").c_str(), &p), 1);
    EXPECT_EQ(file_bytes(root + "\\out\\sub\\big.bin"), big);
    EXPECT_EQ(p.done, 100 + big.size());
    EXPECT_EQ(seen.calls, 4); // three whole 1 MiB blocks and the rest
    EXPECT_EQ(seen.last_done, 100 + big.size());
    EXPECT_EQ(seen.last_total, 99999999u);

    ASSERT_EQ(copy_file((root + "\\empty.bin").c_str(), (root + "\\empty2.bin").c_str(), nullptr), 1);
    EXPECT_TRUE(path_exists((root + "\\empty2.bin").c_str()));
    EXPECT_EQ(file_bytes(root + "\\empty2.bin"), "");
    EXPECT_TRUE(log_lines().empty());

    EXPECT_EQ(copy_file((root + "\\none.bin").c_str(), (root + "\\x.bin").c_str(), nullptr), 0);
    EXPECT_TRUE(log_has("cannot read " + root + "\\none.bin"));
    EXPECT_EQ(copy_file((root + "\\big.bin").c_str(), root.c_str(), nullptr), 0);
    EXPECT_TRUE(log_has("cannot write " + root));

    progress bare = {5, 10, nullptr, nullptr};
    progress_add(&bare, 7);
    EXPECT_EQ(bare.done, 12u);
}

// The window's progress bar takes per mille values from 0 to 1000 whatever
// the counted bytes and the total come to: a source that grew while it was
// counted can take done far past total, and totals beyond 64 bits / 1000
// must not wrap.
TEST(setup_util, progress_per_mille_stays_in_range)
{
    const u64 top = UINT64_MAX;
    const struct {
        u64 done, total;
        int want;
    } cases[] = {
        {0, 0, 0},
        {12345, 0, 0},
        {0, 7, 0},
        {1, 3, 333},
        {2, 3, 666},
        {999, 1000, 999},
        {3, 3, 1000},
        {4, 3, 1000},
        {3000000000ull, 1, 1000}, // done * 1000 / total passes 32 bits
        {top, 1, 1000},
        {top / 2, top, 499},
        {top - 1, top, 999},
        {top, top, 1000},
        {1ull << 60, 1ull << 61, 500},
        {(1ull << 62) + (1ull << 61), 1ull << 63, 750},
    };
    for (const auto &c : cases)
        EXPECT_EQ(progress_per_mille(c.done, c.total), c.want) << c.done << " of " << c.total;
}

// A copy reads the bytes its source had when it was opened and checks that
// the source ends there. The files of /proc and /sys (seen through Z:)
// report sizes that their contents do not have: /proc/version a size of 0
// with text behind it (a source that grew), a /sys attribute 4096 bytes with
// a short text (one that shrank). Neither copy may count as whole.
TEST(setup_util, a_copy_that_does_not_match_its_source_size_fails)
{
    std::string root = test_temp_dir("copy_changed");
    const char *sources[] = {"Z:\\proc\\version", "Z:\\sys\\kernel\\mm\\transparent_hugepage\\enabled",
                             "Z:\\proc\\self\\status"};
    int tried = 0;
    for (const char *source : sources) {
        SCOPED_TRACE(source);
        u64 size = 99;
        if (!file_size(source, &size) || size == file_bytes(source).size())
            continue; // not on this system, or its size is true here
        tried++;
        log_capture();
        progress_seen seen = {0, 0, 0};
        progress p = {0, 1000, on_progress, &seen};
        std::string target = root + "\\copy.txt";
        EXPECT_EQ(copy_file(source, target.c_str(), &p), 0);
        EXPECT_TRUE(log_has(std::string(source) + " changed while it was copied"));
        EXPECT_LE(p.done, size) << "read past the size the source had";
    }
    EXPECT_GE(tried, 1) << "no file of this system reports a wrong size";
}

// Paths shorter than a drive and its root have no separator to create a
// folder at; the result is that of the path itself.
TEST(setup_util, make_dirs_on_paths_shorter_than_a_root)
{
    const struct {
        const char *path;
        int want;
    } cases[] = {{"", 0}, {"C:", 1}, {"C:\\", 1}, {"Q:", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(make_dirs(c.path), c.want) << c.path;
}

TEST(setup_util, crc32_matches_known_values)
{
    EXPECT_EQ(crc32_buf("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_buf("", 0), 0u);
    std::string blobs = file_bytes(fixture("crc.bin"));
    FILE *f = fopen(fixture("crc.txt").c_str(), "r");
    ASSERT_NE(f, nullptr);
    size_t at = 0;
    unsigned long len, crc;
    int checked = 0;
    while (fscanf(f, "%lu %lx", &len, &crc) == 2) {
        ASSERT_LE(at + len, blobs.size());
        EXPECT_EQ(crc32_buf(blobs.data() + at, len), (u32)crc) << "length " << len;
        at += len;
        checked++;
    }
    fclose(f);
    EXPECT_EQ(checked, 6);
}

TEST(setup_util, delete_tree_removes_everything)
{
    std::string root = test_temp_dir("del");
    std::string tree = root + "\\tree";
    test_write_file((make_dirs((tree + "\\a\\b").c_str()), tree + "\\a\\b\\f.txt"), "x", 1);
    test_write_file(tree + "\\top.txt", "y", 1);
    test_write_file(tree + "\\ro.txt", "z", 1);
    SetFileAttributesA((tree + "\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(delete_tree(tree.c_str()), 1);
    EXPECT_FALSE(path_exists(tree.c_str()));
    EXPECT_EQ(delete_tree(tree.c_str()), 0);
}

TEST(setup_util, delete_tree_leaves_a_junction_target_alone)
{
    // the link as the folder given, as an entry in it and as one further down
    static const char *const links[] = {"tree", "tree\\link", "tree\\a\\b\\link"};
    for (const char *at : links) {
        SCOPED_TRACE(at);
        std::string root = test_temp_dir("junction");
        std::string other = root + "\\other";
        test_write_file((make_dirs((other + "\\sub").c_str()), other + "\\keep.txt"), "keep", 4);
        test_write_file(other + "\\sub\\deep.txt", "deep", 4);
        std::string tree = root + "\\tree", link = root + "\\" + at;
        if (link != tree) {
            make_dirs((tree + "\\a\\b").c_str());
            test_write_file(tree + "\\a\\mine.txt", "m", 1);
        }
        ASSERT_TRUE(make_folder_link(link, other)) << "this system makes no links";
        int result = delete_tree(tree.c_str());
        EXPECT_EQ(file_bytes(other + "\\keep.txt"), "keep");
        EXPECT_EQ(file_bytes(other + "\\sub\\deep.txt"), "deep");
        // only the link may go (Wine cannot remove a host link: it then stays)
        EXPECT_TRUE(!path_exists(link.c_str()) || is_link(link.c_str()));
        EXPECT_EQ(result, !path_exists(tree.c_str()));
        if (link != tree) {
            EXPECT_FALSE(path_exists((tree + "\\a\\mine.txt").c_str()));
        }
    }
}

TEST(setup_util, drive_roots_after_resolving)
{
    static const struct {
        const char *path;
        int root;
    } cases[] = {
        {"C:\\", 1},
        {"c:/", 1},
        {"C:\\\\", 1},
        {"C:\\.", 1},
        {"C:\\.\\", 1},
        {"C:\\..", 1},
        {"C:\\game\\..", 1},
        {"C:\\game\\..\\.", 1},
        {"C:\\a\\b\\..\\..\\..", 1},
        {"D:\\", 1},
        {"Q:\\.", 1},
        {"\\\\?\\C:\\", 1},
        {"\\\\?\\C:\\.", 1},
        {"\\\\?\\C:\\game\\..", 1},
        {"\\\\.\\C:\\", 1},
        {"\\\\?\\Volume{0123}\\", 1},
        {"\\\\server\\share", 1},
        {"\\\\server\\share\\", 1},
        {"\\\\server\\share\\dir\\..", 1},
        {"\\\\server", 1},
        {"\\\\?\\UNC\\server\\share\\", 1},
        {"//server/share/.", 1},
        {"", 1},
        {"C:\\game", 0},
        {"C:\\game\\", 0},
        {"C:\\game\\.", 0},
        {"C:\\game\\...", 0}, // Windows drops a last name made of dots
        {"C:\\a\\..\\game", 0},
        {"D:\\Games\\XQ", 0},
        {"\\\\?\\C:\\game", 0},
        {"\\\\?\\Volume{0123}\\Games", 0},
        {"\\\\server\\share\\game", 0},
        {"\\\\?\\UNC\\server\\share\\game", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(path_is_root(c.path), c.root) << "\"" << c.path << "\"";
    // relative paths resolve from the current folder; "C:" alone is the root,
    // since the installer's paths are that text joined to "\\game" and others
    char here[MAX_PATH];
    ASSERT_TRUE(GetCurrentDirectoryA(sizeof here, here));
    std::string deep = test_temp_dir("rel");
    ASSERT_TRUE(SetCurrentDirectoryA(deep.c_str()));
    std::string up;
    for (size_t i = 0; i < deep.size(); i++)
        if (deep[i] == '\\')
            up += "..\\";
    EXPECT_EQ(path_is_root(up.c_str()), 1) << up;
    EXPECT_EQ(path_is_root("."), 0);
    ASSERT_EQ(deep.rfind("C:\\", 0), 0u) << deep;
    EXPECT_EQ(path_is_root("C:"), 1);
    EXPECT_EQ(path_is_root("c:"), 1);
    EXPECT_EQ(path_is_root("\\\\?\\C:"), 1);
    EXPECT_EQ(path_is_root("\\\\.\\C:"), 1);
    EXPECT_EQ(path_is_root("\\"), 1);
    EXPECT_EQ(path_is_root("\\."), 1);
    SetCurrentDirectoryA(here);
}

TEST(setup_util, a_drive_letter_alone_is_a_root_up_to_z)
{
    // Wine's Z: holds the build folder: with the current folder deep on Z:,
    // "Z:" alone still means the root that the installer's paths start at
    char here[MAX_PATH];
    ASSERT_TRUE(GetCurrentDirectoryA(sizeof here, here));
    std::string deep = test_exe_dir();
    ASSERT_TRUE(SetCurrentDirectoryA(deep.c_str()));
    ASSERT_EQ(toupper((unsigned char)deep[0]), 'Z') << deep;
    for (const char *root : {"Z:", "z:", "Z:\\", "\\\\?\\Z:", "\\\\?\\z:\\"})
        EXPECT_EQ(path_is_root(root), 1) << root;
    EXPECT_EQ(path_is_root("Z:\\work"), 0);
    SetCurrentDirectoryA(here);
}

TEST(setup_util, undo_removes_only_what_was_made)
{
    // a folder with a file and an empty folder of the user's; the run adds
    // folders and files in both and beside them, and replaces the user's file
    std::string root = test_temp_dir("undo");
    std::string mine = root + "\\mine.txt";
    ASSERT_TRUE(write_file(mine.c_str(), "mine", 4));
    ASSERT_TRUE(make_dirs((root + "\\empty").c_str()));
    made_begin();
    ASSERT_TRUE(make_dirs((root + "\\empty\\new\\deeper").c_str()));
    ASSERT_TRUE(write_file((root + "\\empty\\new\\deeper\\a.bin").c_str(), "a", 1));
    ASSERT_TRUE(write_file((root + "\\empty\\b.bin").c_str(), "b", 1));
    ASSERT_TRUE(write_file((root + "\\made\\c.bin").c_str(), "c", 1));
    ASSERT_TRUE(write_file(mine.c_str(), "theirs", 6));
    EXPECT_EQ(made_undo(), 1);
    std::vector<std::string> names = folder_names(root);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"empty", "mine.txt"}));
    EXPECT_TRUE(folder_names(root + "\\empty").empty());
    EXPECT_EQ(file_bytes(mine), "theirs"); // replaced, not removed

    // after the record ends nothing is noted
    ASSERT_TRUE(write_file((root + "\\later.txt").c_str(), "l", 1));
    EXPECT_EQ(made_undo(), 1);
    EXPECT_TRUE(path_exists((root + "\\later.txt").c_str()));
}

TEST(setup_util, long_paths_fail_instead_of_being_cut)
{
    std::string root = test_temp_dir("long");
    std::string longer = root + "\\" + std::string(600, 'a');
    EXPECT_EQ(make_dirs(longer.c_str()), 0);
    char out[SETUP_PATH];
    EXPECT_EQ(path_format(out, "%s", longer.c_str()), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(path_format(out, "%s\\%s", "C:", "x"), 1);
    EXPECT_STREQ(out, "C:\\x");
    std::string just(SETUP_PATH - 1, 'b');
    EXPECT_EQ(path_format(out, "%s", just.c_str()), 1);
}

TEST(setup_util, safe_names)
{
    static const struct {
        const char *name;
        int safe;
    } cases[] = {
        {"README.TXT", 1}, {"NOTES", 1},   {"a b.txt", 1},  {"CONSOLE", 1}, {"COM10", 1},
        {"LPT0", 1},       {"con1.txt", 1}, {".hidden", 1},  {"", 0},        {".", 0},
        {"..", 0},         {"...", 0},     {"A\\B", 0},     {"A/B", 0},     {"C:X", 0},
        {"a*b", 0},        {"a?b", 0},     {"a\"b", 0},     {"a<b", 0},     {"a>b", 0},
        {"a|b", 0},        {"a\x01", 0},   {"a\x1f" "b", 0}, {"end.", 0},   {"end ", 0},
        {"CON", 0},        {"con", 0},     {"PRN", 0},      {"AUX.DAT", 0}, {"NUL.TXT", 0},
        {"nul.tar.gz", 0}, {"COM1", 0},    {"com9.log", 0}, {"LPT1", 0},    {"Lpt9.x", 0},
        // superscript one, two and three name the same devices: CP-1252 and UTF-8
        {"COM\xB9", 0},    {"com\xB2.txt", 0}, {"LPT\xB3", 0}, {"lpt\xB9.a.b", 0},
        {"COM\xC2\xB9", 0}, {"LPT\xC2\xB2.DAT", 0}, {"com\xC2\xB3", 0},
        {"COM\xB4", 1},    {"COM\xBC", 1},     {"COM\xB9X", 1}, {"COM\xC2\xB9\xB9", 1},
        {"COM\xC2", 1},    {"COM\xC3\xB9", 1}, {"XCOM\xB9", 1},
        // blanks between a device and its extension still name the device
        {"NUL .TXT", 0},   {"con  .x", 0},     {"COM1 .LOG", 0}, {"LPT\xB2 .X", 0},
        {"NULL .TXT", 1},  {"COM10 .LOG", 1},  {"A NUL.TXT", 1},
        // the console's own names, and blanks before a device
        {"CONIN$", 0},     {"conout$.txt", 0}, {"CLOCK$", 0},   {" NUL.TXT", 0}, {"  com1", 0},
        {"CONIN", 1},      {"CONIN$X", 1},     {"XCONOUT$", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(safe_name(c.name), c.safe) << "\"" << c.name << "\"";
}
