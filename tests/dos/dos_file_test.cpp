/* Open, create, read, write, seek and the other handle functions on real
 * host files. */
#include "dos_fixture.h"

#include <stdlib.h>
#include <windows.h>

TEST_F(DosTest, OpenFailuresAndTheirLogLines)
{
    struct {
        const char *path;
        u32 ax;
        u32 code;
        const char *log;
    } cases[] = {
        {"1:\\X", 0x3D00, 2, "dos: open '1:\\X' -> not found\n"},
        {"[:\\X", 0x3D00, 2, "dos: open '[:\\X' -> not found\n"},
        {"E:\\X", 0x3D00, 2, "dos: open 'E:\\X' -> not found\n"},
        {"C:\\MISSING.DAT", 0x3D00, 2, "dos: open 'C:\\MISSING.DAT' failed (2)\n"},
        {"C:\\NODIR\\X.DAT", 0x3D02, 3, "dos: open 'C:\\NODIR\\X.DAT' failed (3)\n"},
        {"C:\\NODIR\\X.DAT", 0x3C00, 3, "dos: open 'C:\\NODIR\\X.DAT' failed (3)\n"},
        {"D:\\MISSING.DAT", 0x3D00, 2, "dos: open 'D:\\MISSING.DAT' -> not found\n"},
    };
    for (auto &c : cases) {
        test_log_begin();
        cpu.eax = 0xABCD0000u;
        EXPECT_EQ(call_path(c.ax, c.path), 1u) << c.path;
        EXPECT_EQ(cpu.eax, 0xABCD0000u | c.code) << c.path; /* upper half kept */
        EXPECT_EQ(test_log_text(), c.log) << c.path;
    }
}

TEST_F(DosTest, CreateOnDIsDeniedWithoutALogLine)
{
    EXPECT_EQ(create_file("D:\\X"), -1);
    EXPECT_EQ(cpu.eax & 0xFFFF, 5u);
    EXPECT_EQ(test_log_text(), "");
    EXPECT_FALSE(host_exists("cd\\X"));
}

TEST_F(DosTest, OpenOnDIsReadOnlyWhateverTheMode)
{
    make_file("cd\\DATA.BIN", "cd bytes");
    cpu.eax = 0x12340000u;
    int h = open_file("D:\\DATA.BIN", 2);
    ASSERT_EQ(h, 5);
    EXPECT_EQ(cpu.eax, 5u); /* the whole register */
    EXPECT_NE(test_log_text().find("dos: open 'D:\\DATA.BIN' -> 5\n"), std::string::npos);
    EXPECT_EQ(write_handle(5, "xx"), -1);
    EXPECT_EQ(cpu.eax & 0xFFFF, 5u);
    EXPECT_EQ(read_handle(5, 100), 8);
    EXPECT_EQ(get_guest_bytes(BUF_ADDR, 8), "cd bytes");
    EXPECT_EQ(host_text("cd\\DATA.BIN"), "cd bytes");
}

TEST_F(DosTest, OpenModesOnC)
{
    make_file("hd\\F.DAT", "0123456789");
    int r = open_file("C:\\F.DAT", 0);
    ASSERT_GE(r, 5);
    EXPECT_EQ(write_handle((u32)r, "x"), -1); /* read only */
    int w = open_file("c:\\f.dat", 1);
    ASSERT_GE(w, 5);
    EXPECT_EQ(read_handle((u32)w, 4), -1); /* write only */
    EXPECT_EQ(write_handle((u32)w, "AB"), 2);
    int rw = open_file("C:F.DAT", 3);
    ASSERT_GE(rw, 5);
    EXPECT_EQ(read_handle((u32)rw, 4), 4);
    EXPECT_EQ(get_guest_bytes(BUF_ADDR, 4), "AB23");
    EXPECT_EQ(write_handle((u32)rw, "!"), 1);
    EXPECT_EQ(dos_count_open_files(), 3);
    call(0x3E00, (u32)w);
    call(0x3E00, (u32)rw);
    EXPECT_EQ(host_text("hd\\F.DAT"), "AB23!56789");
}

TEST_F(DosTest, CreateTruncatesAnExistingFile)
{
    make_file("hd\\X", "old contents");
    int h = create_file("C:\\X");
    ASSERT_EQ(h, 5);
    EXPECT_EQ(host_text("hd\\X"), "");
    EXPECT_EQ(write_handle(5, "new"), 3);
    EXPECT_EQ(call(0x4200, 5, 0, 0), 0u);
    EXPECT_EQ(read_handle(5, 10), 3); /* a created file reads as well */
    call(0x3E00, 5);
    EXPECT_EQ(host_text("hd\\X"), "new");
}

TEST_F(DosTest, SixtiethOpenFailsWithNoHandles)
{
    make_file("hd\\MANY.DAT", "m");
    for (int i = 0; i < 59; i++)
        ASSERT_EQ(open_file("C:\\MANY.DAT", 0), 5 + i);
    EXPECT_EQ(dos_count_open_files(), 59);
    EXPECT_EQ(open_file("C:\\MANY.DAT", 0), -1);
    EXPECT_EQ(cpu.eax & 0xFFFF, 4u);
    /* a duplicate finds no free handle either */
    EXPECT_EQ(call(0x4500, 5), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 4u);
    /* a freed handle is the next one given out */
    EXPECT_EQ(call(0x3E00, 17), 0u);
    EXPECT_EQ(open_file("C:\\MANY.DAT", 0), 17);
    dos_reset_files();
    EXPECT_EQ(dos_count_open_files(), 0);
}

TEST_F(DosTest, ReadIsClippedAtTheEndOfTheFile)
{
    std::string data(1000, 0);
    for (int i = 0; i < 1000; i++)
        data[i] = (char)(i * 7);
    make_file("hd\\R.BIN", data);
    ASSERT_EQ(open_file("C:\\R.BIN", 0), 5);
    EXPECT_EQ(call(0x4200, 5, 0, 900), 0u);
    guest_fill(BUF_ADDR, 0xEE, 2000);
    EXPECT_EQ(read_handle(5, 1000), 100);
    EXPECT_EQ(get_guest_bytes(BUF_ADDR, 100), data.substr(900));
    EXPECT_EQ(guest_read8(BUF_ADDR + 100), 0xEE); /* nothing behind the data */
    EXPECT_EQ(read_handle(5, 1000), 0);
    EXPECT_EQ(call(0x4200, 5, 0, 2000), 0u); /* past the end */
    EXPECT_EQ(read_handle(5, 10), 0);
}

TEST_F(DosTest, ReadAndWriteReachEveryGuestAddress)
{
    std::string data = "0123456789abcdefghijklmnopqrstuv";
    make_file("hd\\W.BIN", data);
    ASSERT_EQ(open_file("C:\\W.BIN", 2), 5);
    /* across the end of the address space: wraps to guest 0 */
    EXPECT_EQ(read_handle(5, 32, 0xFFFFFFF0u), 32);
    EXPECT_EQ(get_guest_bytes(0xFFFFFFF0u, 16), data.substr(0, 16));
    EXPECT_EQ(get_guest_bytes(0, 16), data.substr(16));
    /* into guest memory that is not committed yet */
    call(0x4200, 5, 0, 0);
    EXPECT_EQ(read_handle(5, 32, 0x6ABC0000u), 32);
    EXPECT_EQ(get_guest_bytes(0x6ABC0000u, 32), data);
    /* a write from wrapping guest memory */
    call(0x4200, 5, 0, 0);
    guest_write_block(0xFFFFFFFEu, "XYZW", 4);
    EXPECT_EQ(call(0x4000, 5, 4, 0xFFFFFFFEu), 0u);
    EXPECT_EQ(cpu.eax, 4u);
    /* a large read that crosses the host buffer size */
    std::string big(200000, 0);
    for (size_t i = 0; i < big.size(); i++)
        big[i] = (char)(i * 13 + i / 256);
    make_file("hd\\BIG.BIN", big);
    ASSERT_EQ(open_file("C:\\BIG.BIN", 0), 6);
    EXPECT_EQ(read_handle(6, 0x7FFFFFFF, 0x100000), 200000);
    EXPECT_TRUE(get_guest_bytes(0x100000, 200000) == big);
    call(0x3E00, 5);
    EXPECT_EQ(host_text("hd\\W.BIN").substr(0, 6), "XYZW45");
}

TEST_F(DosTest, WriteOfZeroBytesCutsTheFile)
{
    make_file("hd\\T.DAT", "0123456789");
    ASSERT_EQ(open_file("C:\\T.DAT", 2), 5);
    call(0x4200, 5, 0, 4);
    cpu.eax = 0xFFFF0000u;
    EXPECT_EQ(call(0x4000, 5, 0, BUF_ADDR), 0u);
    EXPECT_EQ(cpu.eax, 0u);
    call(0x3E00, 5);
    EXPECT_EQ(host_text("hd\\T.DAT"), "0123");
}

TEST_F(DosTest, SeekFromEachOrigin)
{
    std::string data(0x12345, 'z');
    make_file("hd\\S.DAT", data);
    ASSERT_EQ(open_file("C:\\S.DAT", 0), 5);
    /* from the end, CX:DX = FFFFh:FFF6h is -10 */
    cpu.eax = 0xAAAA4202u;
    cpu.ebx = 5;
    cpu.ecx = 0xFFFF;
    cpu.edx = 0xBBBBFFF6u;
    dos_int21();
    EXPECT_EQ(cpu.cf, 0u);
    EXPECT_EQ(cpu.eax, 0x233Bu); /* 1233Bh: upper half of EAX cleared */
    EXPECT_EQ(cpu.edx, 0xBBBB0001u);
    /* from the current position */
    EXPECT_EQ(call(0x4201, 5, 0xFFFF, 0xFFFE), 0u);
    EXPECT_EQ(cpu.eax, 0x2339u);
    /* from the start, beyond 64 KiB */
    EXPECT_EQ(call(0x4200, 5, 1, 2), 0u);
    EXPECT_EQ(cpu.eax, 2u);
    EXPECT_EQ(cpu.edx & 0xFFFF, 1u);
    /* before the start of the file */
    EXPECT_EQ(call(0x4200, 5, 0xFFFF, 0xFFFF), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 0x19u);
    /* bad handles */
    EXPECT_EQ(call(0x4200, 1, 0, 0), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 6u);
    EXPECT_EQ(call(0x4200, 64, 0, 0), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 6u);
}

TEST_F(DosTest, StandardHandles)
{
    guest_fill(BUF_ADDR, 0x77, 16);
    cpu.eax = 0x12343F00u;
    EXPECT_EQ(call(0x12343F00u, 0, 10, BUF_ADDR), 0u);
    EXPECT_EQ(cpu.eax, 0u);
    EXPECT_EQ(guest_read8(BUF_ADDR), 0x77); /* untouched */
    for (u32 h : {1u, 2u, 3u, 4u, 64u, 200u, 9u}) {
        EXPECT_EQ(call(0x3F00, h, 10, BUF_ADDR), 1u) << h;
        EXPECT_EQ(cpu.eax & 0xFFFF, 6u) << h;
    }
    for (u32 h : {0u, 3u, 4u, 64u, 9u}) {
        EXPECT_EQ(call(0x4000, h, 1, BUF_ADDR), 1u) << h;
        EXPECT_EQ(cpu.eax & 0xFFFF, 6u) << h;
    }
    /* output and error go to the log as text, up to a 0 byte */
    test_log_begin();
    put_guest_string(BUF_ADDR, "hello\n");
    EXPECT_EQ(call(0x4000, 1, 6, BUF_ADDR), 0u);
    EXPECT_EQ(cpu.eax, 6u);
    EXPECT_EQ(call(0x4000, 2, 20, BUF_ADDR), 0u);
    EXPECT_EQ(cpu.eax, 20u);
    /* text that runs over a page boundary */
    guest_write_block(BUF_ADDR + 0xFFC, "page\nend", 9);
    EXPECT_EQ(call(0x4000, 1, 9, BUF_ADDR + 0xFFC), 0u);
    EXPECT_EQ(test_log_text(), "hello\nhello\npage\nend");
    /* closing a standard handle does nothing and succeeds */
    for (u32 h = 0; h < 5; h++)
        EXPECT_EQ(call(0x3E00, h), 0u);
    EXPECT_EQ(call(0x3E00, 64), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 6u);
    EXPECT_EQ(call(0x3E00, 7), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 6u);
    /* duplicate and file time refuse them */
    EXPECT_EQ(call(0x4500, 1), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 6u);
    EXPECT_EQ(call(0x5700, 0), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 6u);
}

TEST_F(DosTest, DeviceInformation)
{
    make_file("hd\\F", "f");
    ASSERT_EQ(open_file("C:\\F", 0), 5);
    for (u32 h = 0; h < 5; h++) {
        EXPECT_EQ(call(0x4400, h, 0, 0xFFFF0000u), 0u);
        EXPECT_EQ(cpu.edx, 0xFFFF80D3u);
    }
    EXPECT_EQ(call(0x4400, 5), 0u);
    EXPECT_EQ(cpu.edx & 0xFFFF, 2u);
    EXPECT_EQ(call(0x4400, 6), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 6u);
    EXPECT_EQ(call(0x4400, 99), 1u);
    EXPECT_EQ(call(0x4408, 3), 0u);
    EXPECT_EQ(cpu.eax, 1u);
    EXPECT_EQ(call(0x4409, 3, 0, 0x1234), 0u);
    EXPECT_EQ(cpu.edx, 0u);
    EXPECT_EQ(call(0x440E, 3), 0u);
    EXPECT_EQ(cpu.eax, 0x4400u);
    test_log_begin();
    EXPECT_EQ(call(0x4407, 3), 0u);
    EXPECT_EQ(test_log_text(), "dos: ioctl 07\n");
}

TEST_F(DosTest, DuplicateSharesThePosition)
{
    make_file("hd\\D.DAT", "abcdef");
    ASSERT_EQ(open_file("C:\\D.DAT", 0), 5);
    cpu.eax = 0xFFFF4500u;
    ASSERT_EQ(call(0xFFFF4500u, 5), 0u);
    EXPECT_EQ(cpu.eax, 6u);
    EXPECT_EQ(read_handle(5, 2), 2);
    call(0x3E00, 5);
    EXPECT_EQ(read_handle(6, 10), 4);
    EXPECT_EQ(get_guest_bytes(BUF_ADDR, 4), "cdef");
}

TEST_F(DosTest, DeleteRenameAttributesAndTimes)
{
    CreateDirectoryA((hd + "\\SAVE").c_str(), 0);
    CreateDirectoryA((cd + "\\MAPS").c_str(), 0);
    make_file("hd\\SAVE\\A.SAV", "a");
    make_file("cd\\MAPS\\M.DAT", "m");

    /* attributes */
    struct {
        const char *path;
        u32 cf, cx;
    } attrs[] = {
        {"D:\\MAPS\\M.DAT", 0, 0x21}, {"D:\\MAPS", 0, 0x11}, {"C:\\SAVE", 0, 0x10},
        {"C:\\SAVE\\A.SAV", 0, 0x20}, {"C:\\SAVE\\NONE", 1, 0}, {"D:\\NONE", 1, 0},
    };
    for (auto &a : attrs) {
        cpu.ecx = 0x55550000u;
        EXPECT_EQ(call_path(0x4300, a.path), a.cf) << a.path;
        if (a.cf)
            EXPECT_EQ(cpu.eax & 0xFFFF, 2u) << a.path;
        else
            EXPECT_EQ(cpu.ecx, 0x55550000u | a.cx) << a.path;
    }
    EXPECT_EQ(call_path(0x4301, "C:\\SAVE\\NONE"), 0u); /* setting does nothing */
    EXPECT_EQ(call_path(0x4301, "E:\\X"), 1u);

    /* file date and time match the host's last write in local time */
    ASSERT_EQ(open_file("C:\\SAVE\\A.SAV", 0), 5);
    EXPECT_EQ(call(0x5700, 5), 0u);
    FILETIME ft, local;
    WORD date, time;
    GetFileTime((HANDLE)dos_handles[5], 0, 0, &ft);
    FileTimeToLocalFileTime(&ft, &local);
    FileTimeToDosDateTime(&local, &date, &time);
    EXPECT_EQ(cpu.ecx & 0xFFFF, time);
    EXPECT_EQ(cpu.edx & 0xFFFF, date);
    EXPECT_NE(date, 0);
    EXPECT_EQ(call(0x5701, 5, 0x1234, 0x5678), 0u);
    EXPECT_EQ(cpu.ecx, 0x1234u);
    call(0x3E00, 5);

    /* rename on C: only */
    put_guest_string(PATH2_ADDR, "C:\\B.SAV");
    cpu.edi = PATH2_ADDR;
    EXPECT_EQ(call_path(0x5600, "C:\\SAVE\\A.SAV"), 0u);
    EXPECT_TRUE(host_exists("hd\\B.SAV"));
    EXPECT_FALSE(host_exists("hd\\SAVE\\A.SAV"));
    put_guest_string(PATH2_ADDR, "D:\\B.SAV");
    EXPECT_EQ(call_path(0x5600, "C:\\B.SAV"), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 5u);
    put_guest_string(PATH2_ADDR, "C:\\M.DAT");
    EXPECT_EQ(call_path(0x5600, "D:\\MAPS\\M.DAT"), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 5u);
    EXPECT_EQ(call_path(0x5600, "C:\\NONE"), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 5u);

    /* delete */
    EXPECT_EQ(call_path(0x4100, "D:\\MAPS\\M.DAT"), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 5u);
    EXPECT_TRUE(host_exists("cd\\MAPS\\M.DAT"));
    EXPECT_EQ(call_path(0x4100, "D:\\MAPS\\NONE"), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 2u);
    EXPECT_EQ(call_path(0x4100, "C:\\NONE"), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 5u); /* C: maps; the host delete fails */
    EXPECT_EQ(call_path(0x4100, "C:\\B.SAV"), 0u);
    EXPECT_FALSE(host_exists("hd\\B.SAV"));
}

TEST_F(DosTest, ReadLogAndOpenBacktraceOnlyWhenAsked)
{
    make_file("hd\\L.DAT", "0123456789");
    ASSERT_EQ(open_file("C:\\L.DAT", 0), 5);
    test_log_begin();
    read_handle(5, 4);
    EXPECT_EQ(test_log_text(), "");
    _putenv("XQ_IOLOG=1");
    read_handle(5, 100);
    char line[80];
    snprintf(line, sizeof line, "dos: read h5 6 bytes -> 6 at %08x\n", BUF_ADDR);
    EXPECT_EQ(test_log_text(), line);
    _putenv("XQ_IOLOG=");

    test_log_begin();
    _putenv("XQ_BT=1");
    ASSERT_EQ(open_file("C:\\L.DAT", 0), 6);
    _putenv("XQ_BT=");
    EXPECT_NE(test_log_text().find("dos: open 'C:\\L.DAT' -> 6\n  open backtrace:"), std::string::npos);
}

/* The child of the next test: 45 opens with XQ_BT set, its log written to
 * the file that DOS_BT_CHILD_OUT names.  A process of its own, since the
 * count of backtraces is the process's. */
TEST_F(DosTest, DISABLED_OpensWithBacktraces)
{
    const char *env = getenv("DOS_BT_CHILD_OUT");
    if (!env)
        GTEST_SKIP();
    std::string out = env; /* _putenv below may move the environment */
    make_file("hd\\B.DAT", "b");
    test_log_begin();
    _putenv("XQ_BT=1");
    for (int i = 0; i < 45; i++) {
        int h = open_file("C:\\B.DAT", 0);
        call(0x3E00, (u32)h);
    }
    _putenv("XQ_BT=");
    std::string text = test_log_text();
    test_write_file(out, text.data(), text.size());
}

static size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST(DosBacktrace, OnlyTheFirst40OpensOfAProcessGetABacktrace)
{
    std::string out = test_temp_dir("dosbt") + "\\child.log";
    int code = test_run_process(test_exe_dir() + "\\dos_tests.exe",
                                "--gtest_also_run_disabled_tests --gtest_filter=DosTest.DISABLED_OpensWithBacktraces",
                                {"DOS_BT_CHILD_OUT=" + out});
    EXPECT_EQ(code, 0);
    std::string text = test_read_file(out);
    EXPECT_EQ(count_of(text, "dos: open 'C:\\B.DAT' -> "), 45u) << text;
    EXPECT_EQ(count_of(text, "  open backtrace:"), 40u) << text;
    /* the 41st open has none: its line is followed by the next open's */
    size_t last = text.rfind("  open backtrace:");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(count_of(text.substr(last), "dos: open 'C:\\B.DAT' -> "), 5u);
}

TEST_F(DosTest, ChildFilesAreClosedAfterExec)
{
    make_file("hd\\P1", "parent one");
    make_file("hd\\P2", "parent two");
    make_file("hd\\K", "child");
    ASSERT_EQ(open_file("C:\\P1", 0), 5);
    ASSERT_EQ(open_file("C:\\P2", 0), 6);
    strcpy(dos_cwd[2], "\\SAVE");
    dos_drive = 2;
    dos_dta = 0x1234;

    dos_snapshot *snap = dos_save_state();
    /* the child: closes one parent file, opens two of its own, moves around */
    EXPECT_EQ(call(0x3E00, 6), 0u);
    EXPECT_EQ(open_file("C:\\K", 0), 6);
    EXPECT_EQ(open_file("C:\\K", 0), 7);
    dos_set_cwd_from_path("D:\\MOVIES\\PLAVEK.EXE");
    strcpy(dos_cwd[2], "\\OTHER");
    dos_dta = 0x1080;
    dos_restore_state(snap, 3);

    EXPECT_EQ(dos_drive, 2u);
    EXPECT_STREQ(dos_cwd[2], "\\SAVE");
    EXPECT_STREQ(dos_cwd[3], "\\");
    EXPECT_EQ(dos_dta, 0x1234u);
    EXPECT_EQ(read_handle(5, 20), 10); /* the parent's file stays open */
    EXPECT_EQ(dos_handles[7], nullptr); /* the child's is closed */
    /* the child opened its file into the handle of the parent's file that it
     * closed: that is the child's file too, closed, and the parent's handle
     * stays closed, never reaching the child's file */
    EXPECT_EQ(dos_handles[6], nullptr);
    EXPECT_EQ(dos_count_open_files(), 1);
    EXPECT_EQ(call(0x4D00), 0u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 3u);
    /* the child's files were really closed: the file can be deleted */
    EXPECT_EQ(call(0x3E00, 6), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 6u);
    EXPECT_TRUE(DeleteFileA((hd + "\\K").c_str()));

    /* a parent file the child closed stays closed */
    snap = dos_save_state();
    EXPECT_EQ(call(0x3E00, 5), 0u);
    dos_restore_state(snap, 0);
    EXPECT_EQ(dos_handles[5], nullptr);
    EXPECT_EQ(dos_count_open_files(), 0);
}

TEST_F(DosTest, ResetClosesFilesAndRestoresDefaults)
{
    make_file("hd\\F", "f");
    ASSERT_EQ(open_file("C:\\F", 0), 5);
    dos_drive = 3;
    strcpy(dos_cwd[3], "\\X");
    dos_dta = 0x5000;
    dos_child_code = 9;
    dos_reset_files();
    EXPECT_EQ(dos_count_open_files(), 0);
    EXPECT_EQ(dos_drive, 2u);
    EXPECT_STREQ(dos_cwd[3], "\\");
    EXPECT_EQ(dos_dta, 0x1080u);
    EXPECT_EQ(dos_child_code, 9u);
    EXPECT_TRUE(DeleteFileA((hd + "\\F").c_str()));
    dos_child_code = 0;
}
