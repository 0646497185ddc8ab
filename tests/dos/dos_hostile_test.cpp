/* Calls a careless or hostile guest makes: handles used against their
 * access, closed twice, seeks outside the file, paths that wander, names
 * already taken.  Each answer is the DOS error the call defines, and the host
 * files are left as they were. */
#include "dos_fixture.h"

#include <windows.h>
#include <string.h>

static u32 ax_of() { return cpu.eax & 0xFFFF; }

TEST_F(DosTest, ZeroByteWriteOnAHandleThatCannotWriteFails)
{
    make_file("hd\\R.DAT", "0123456789");
    make_file("cd\\C.DAT", "0123456789");
    struct {
        const char *path;
        u32 mode;
        const char *host;
    } cases[] = {
        {"C:\\R.DAT", 0, "hd\\R.DAT"}, /* opened for reading */
        {"D:\\C.DAT", 2, "cd\\C.DAT"}, /* the CD only reads */
    };
    for (auto &c : cases) {
        int h = open_file(c.path, c.mode);
        ASSERT_GE(h, 5) << c.path;
        call(0x4200, (u32)h, 0, 4);
        EXPECT_EQ(call(0xABCD4000u, (u32)h, 0, BUF_ADDR), 1u) << c.path;
        EXPECT_EQ(cpu.eax, 0xABCD0005u) << c.path;
        call(0x3E00, (u32)h);
        EXPECT_EQ(host_text(c.host), "0123456789") << c.path;
    }
    /* a handle opened for writing only still cuts */
    ASSERT_EQ(open_file("C:\\R.DAT", 1), 5);
    call(0x4200, 5, 0, 4);
    EXPECT_EQ(call(0x4000, 5, 0, BUF_ADDR), 0u);
    EXPECT_EQ(cpu.eax, 0u);
    call(0x3E00, 5);
    EXPECT_EQ(host_text("hd\\R.DAT"), "0123");
}

TEST_F(DosTest, MakeDirectoryOverAFileFails)
{
    make_file("hd\\TAKEN", "file");
    EXPECT_EQ(call_path(0x3900, "C:\\TAKEN"), 1u);
    EXPECT_EQ(ax_of(), 5u);
    EXPECT_EQ(host_text("hd\\TAKEN"), "file");
    /* an existing folder is still a success, the root included */
    EXPECT_EQ(call_path(0x3900, "C:\\"), 0u);
    EXPECT_EQ(call_path(0x3900, "C:\\NEW"), 0u);
    EXPECT_EQ(call_path(0x3900, "c:/new/"), 0u);
}

TEST_F(DosTest, SeekPastFourGiBIsRefusedAndKeepsThePosition)
{
    make_file("hd\\S.DAT", "abc");
    ASSERT_EQ(open_file("C:\\S.DAT", 0), 5);
    /* 7FFFFFFFh twice from the current position: FFFFFFFEh still fits */
    EXPECT_EQ(call(0x4201, 5, 0x7FFF, 0xFFFF), 0u);
    EXPECT_EQ(call(0x4201, 5, 0x7FFF, 0xFFFF), 0u);
    EXPECT_EQ(cpu.eax, 0xFFFEu);
    EXPECT_EQ(cpu.edx & 0xFFFF, 0xFFFFu);
    /* two more bytes would not */
    EXPECT_EQ(call(0x4201, 5, 0, 2), 1u);
    EXPECT_EQ(ax_of(), 0x19u);
    EXPECT_EQ(call(0x4201, 5, 0, 0), 0u);
    EXPECT_EQ(cpu.eax, 0xFFFEu);
    EXPECT_EQ(cpu.edx & 0xFFFF, 0xFFFFu);
    /* and a move before the start leaves the position where it was */
    EXPECT_EQ(call(0x4200, 5, 0, 1), 0u);
    EXPECT_EQ(call(0x4201, 5, 0xFFFF, 0xFFFE), 1u);
    EXPECT_EQ(ax_of(), 0x19u);
    EXPECT_EQ(read_handle(5, 10), 2);
    EXPECT_EQ(get_guest_bytes(BUF_ADDR, 2), "bc");
}

TEST_F(DosTest, HandlesUsedAgainstTheirAccess)
{
    make_file("hd\\W.DAT", "data");
    make_file("cd\\C.DAT", "disc");
    ASSERT_EQ(open_file("C:\\W.DAT", 1), 5); /* writing only */
    ASSERT_EQ(open_file("C:\\W.DAT", 0), 6); /* reading only */
    ASSERT_EQ(open_file("D:\\C.DAT", 1), 7); /* the CD only reads */
    EXPECT_EQ(read_handle(5, 4), -1);
    EXPECT_EQ(ax_of(), 5u);
    EXPECT_EQ(write_handle(6, "XX"), -1);
    EXPECT_EQ(ax_of(), 5u);
    EXPECT_EQ(write_handle(7, "XX"), -1);
    EXPECT_EQ(ax_of(), 5u);
    EXPECT_EQ(read_handle(7, 4), 4);
    EXPECT_EQ(get_guest_bytes(BUF_ADDR, 4), "disc");
    for (u32 h = 5; h <= 7; h++)
        call(0x3E00, h);
    EXPECT_EQ(host_text("hd\\W.DAT"), "data");
    EXPECT_EQ(host_text("cd\\C.DAT"), "disc");
}

TEST_F(DosTest, ClosedAndDuplicatedHandles)
{
    make_file("hd\\D.DAT", "abcdef");
    ASSERT_EQ(open_file("C:\\D.DAT", 0), 5);
    ASSERT_EQ(call(0x4500, 5), 0u);
    ASSERT_EQ(cpu.eax, 6u);
    ASSERT_EQ(call(0x4500, 6), 0u); /* a duplicate of a duplicate */
    ASSERT_EQ(cpu.eax, 7u);
    EXPECT_EQ(call(0x3E00, 5), 0u);
    EXPECT_EQ(call(0x3E00, 5), 1u); /* closed twice */
    EXPECT_EQ(ax_of(), 6u);
    EXPECT_EQ(call(0x4500, 5), 1u); /* a closed handle has nothing to copy */
    EXPECT_EQ(ax_of(), 6u);
    /* every call on the closed handle is refused; its copies go on */
    struct {
        u32 eax;
    } calls[] = {{0x3F00}, {0x4000}, {0x4200}, {0x4400}, {0x5700}};
    for (auto &c : calls) {
        EXPECT_EQ(call(c.eax, 5, 1, BUF_ADDR), 1u) << std::hex << c.eax;
        EXPECT_EQ(ax_of(), 6u) << std::hex << c.eax;
    }
    EXPECT_EQ(read_handle(7, 3), 3);
    EXPECT_EQ(read_handle(6, 10), 3); /* the copies share the position */
    EXPECT_EQ(get_guest_bytes(BUF_ADDR, 3), "def");
    /* the freed slot is the next one given out */
    ASSERT_EQ(open_file("C:\\D.DAT", 0), 5);
    EXPECT_EQ(read_handle(5, 2), 2);
    EXPECT_EQ(get_guest_bytes(BUF_ADDR, 2), "ab");
    /* a handle number in the upper half of EBX is not looked at */
    EXPECT_EQ(call(0x3F00, 0xFFFF0006u, 1, BUF_ADDR), 0u);
    EXPECT_EQ(cpu.eax, 0u);
}

TEST_F(DosTest, SeekPastTheEndThenWriteFillsTheGapWithZeros)
{
    ASSERT_EQ(create_file("C:\\GAP.DAT"), 5);
    EXPECT_EQ(write_handle(5, "ab"), 2);
    EXPECT_EQ(call(0x4202, 5, 0, 6), 0u); /* 6 past the end */
    EXPECT_EQ(cpu.eax, 8u);
    EXPECT_EQ(read_handle(5, 10), 0); /* nothing to read out there */
    EXPECT_EQ(write_handle(5, "yz"), 2);
    EXPECT_EQ(call(0x3F00, 5, 0, BUF_ADDR), 0u); /* a read of 0 bytes */
    EXPECT_EQ(cpu.eax, 0u);
    call(0x3E00, 5);
    EXPECT_EQ(host_text("hd\\GAP.DAT"), std::string("ab\0\0\0\0\0\0yz", 10));
}

TEST_F(DosTest, PathsThatWander)
{
    EXPECT_EQ(call_path(0x3900, "C:\\SAVE"), 0u);
    EXPECT_EQ(call_path(0x3B00, "c:/save/"), 0u);
    EXPECT_EQ(create_file("GAME.SAV"), 5); /* relative to the new folder */
    EXPECT_TRUE(host_exists("hd\\SAVE\\GAME.SAV"));
    call(0x3E00, 5);
    /* dots, mixed separators and climbs above the root reach the same file */
    for (const char *p : {"..\\SAVE\\.\\game.sav", "C:/SAVE\\\\GAME.SAV", "\\..\\..\\SAVE/./GAME.SAV",
                          "C:..\\..\\..\\SAVE\\GAME.SAV"}) {
        int h = open_file(p, 0);
        EXPECT_EQ(h, 5) << p;
        if (h >= 0)
            call(0x3E00, (u32)h);
    }
    /* drives without a host folder, and wildcards, open nothing */
    for (const char *p : {"E:\\GAME.SAV", "A:GAME.SAV", "Z:\\"}) {
        test_log_begin();
        EXPECT_EQ(open_file(p, 0), -1) << p;
        EXPECT_EQ(ax_of(), 2u) << p;
        EXPECT_EQ(test_log_text(), std::string("dos: open '") + p + "' -> not found\n");
    }
    for (const char *p : {"C:\\SAVE\\*.SAV", "C:\\SAVE\\GAME.SA?"}) {
        EXPECT_EQ(open_file(p, 0), -1) << p;
        EXPECT_EQ(ax_of(), 5u) << p;
        EXPECT_EQ(create_file(p), -1) << p;
    }
    /* a folder is no file to open or to create over */
    EXPECT_EQ(open_file("C:\\SAVE", 0), -1);
    EXPECT_EQ(ax_of(), 5u);
    EXPECT_EQ(create_file("C:\\SAVE"), -1);
    EXPECT_EQ(ax_of(), 5u);
    EXPECT_TRUE(host_exists("hd\\SAVE\\GAME.SAV"));
    EXPECT_EQ(dos_count_open_files(), 0);
}

TEST_F(DosTest, RenameAndDeleteOfFilesInTheWay)
{
    CreateDirectoryA((hd + "\\A").c_str(), 0);
    CreateDirectoryA((hd + "\\B").c_str(), 0);
    make_file("hd\\A\\ONE.DAT", "one");
    make_file("hd\\A\\TWO.DAT", "two");
    /* onto a name already taken: refused, both files intact */
    put_guest_string(PATH2_ADDR, "C:\\A\\TWO.DAT");
    cpu.edi = PATH2_ADDR;
    EXPECT_EQ(call_path(0x5600, "C:\\A\\ONE.DAT"), 1u);
    EXPECT_EQ(ax_of(), 5u);
    EXPECT_EQ(host_text("hd\\A\\ONE.DAT"), "one");
    EXPECT_EQ(host_text("hd\\A\\TWO.DAT"), "two");
    /* across folders, with a relative new name */
    EXPECT_EQ(call_path(0x3B00, "C:\\B"), 0u);
    put_guest_string(PATH2_ADDR, "MOVED.DAT");
    cpu.edi = PATH2_ADDR;
    EXPECT_EQ(call_path(0x5600, "..\\A\\ONE.DAT"), 0u);
    EXPECT_EQ(host_text("hd\\B\\MOVED.DAT"), "one");
    EXPECT_FALSE(host_exists("hd\\A\\ONE.DAT"));
    /* an open file is neither deleted nor renamed under its handle */
    ASSERT_EQ(open_file("C:\\A\\TWO.DAT", 0), 5);
    EXPECT_EQ(call_path(0x4100, "C:\\A\\TWO.DAT"), 1u);
    EXPECT_EQ(ax_of(), 5u);
    put_guest_string(PATH2_ADDR, "C:\\A\\GONE.DAT");
    cpu.edi = PATH2_ADDR;
    EXPECT_EQ(call_path(0x5600, "C:\\A\\TWO.DAT"), 1u);
    EXPECT_EQ(ax_of(), 5u);
    EXPECT_EQ(read_handle(5, 10), 3);
    call(0x3E00, 5);
    EXPECT_EQ(host_text("hd\\A\\TWO.DAT"), "two");
    /* a folder is not a file to delete */
    EXPECT_EQ(call_path(0x4100, "C:\\A"), 1u);
    EXPECT_EQ(ax_of(), 5u);
    EXPECT_TRUE(host_exists("hd\\A"));
    /* nor is a folder with files in it removed */
    EXPECT_EQ(call_path(0x3A00, "C:\\A"), 1u);
    EXPECT_EQ(ax_of(), 5u);
    EXPECT_TRUE(host_exists("hd\\A\\TWO.DAT"));
}

/* A path one character longer than the longest the services read: cut
 * short, "C:\.\.\ ... \LONGNAME.DAT" would name LONGNAME.DA, another file. */
static std::string path_of_length(size_t length, const char *name)
{
    std::string p = "C:";
    while (p.size() + 1 + strlen(name) < length)
        p += p.size() + 2 + 1 + strlen(name) <= length ? "\\." : "\\";
    p += "\\";
    p += name;
    return p;
}

TEST_F(DosTest, PathsLongerThanTheLongestAreRefusedNotCut)
{
    const std::string too_long = path_of_length(DOS_PATH_MAX + 1, "LONGNAME.DAT");
    const std::string longest = path_of_length(DOS_PATH_MAX, "LONGNAME.DAT");
    ASSERT_EQ(too_long.size(), (size_t)DOS_PATH_MAX + 1);
    ASSERT_EQ(longest.size(), (size_t)DOS_PATH_MAX);
    make_file("hd\\LONGNAME.DA", "cut");
    struct {
        u32 ax;
        const char *what;
    } services[] = {
        {0x3C00, "create"}, {0x3D02, "open"},   {0x3900, "make folder"}, {0x3A00, "remove folder"},
        {0x3B00, "change folder"}, {0x4100, "delete"}, {0x4300, "attributes"}, {0x4301, "set attributes"},
        {0x4E00, "find first"},
    };
    for (auto &s : services) {
        cpu.ecx = 0;
        EXPECT_EQ(call_path(s.ax, too_long.c_str()), 1u) << s.what;
        EXPECT_EQ(ax_of(), 3u) << s.what;
        EXPECT_EQ(host_text("hd\\LONGNAME.DA"), "cut") << s.what;
        EXPECT_FALSE(host_exists("hd\\LONGNAME.DAT")) << s.what;
    }
    /* a new name too long for a rename leaves the file where it was */
    make_file("hd\\OLD.DAT", "old");
    put_guest_string(PATH2_ADDR, too_long.c_str());
    cpu.edi = PATH2_ADDR;
    EXPECT_EQ(call_path(0x5600, "C:\\OLD.DAT"), 1u);
    EXPECT_EQ(ax_of(), 3u);
    EXPECT_EQ(host_text("hd\\OLD.DAT"), "old");
    EXPECT_EQ(host_text("hd\\LONGNAME.DA"), "cut");
    /* the longest path still names its file */
    EXPECT_EQ(create_file(longest.c_str()), 5);
    call(0x3E00, 5);
    EXPECT_TRUE(host_exists("hd\\LONGNAME.DAT"));
    EXPECT_EQ(dos_count_open_files(), 0);
}
