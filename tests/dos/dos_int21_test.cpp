/* The int 21h function table apart from the file functions. */
#include "dos_fixture.h"
#include "startup.h"
#include "descriptors.h"
#include "mem.h"

#include <windows.h>

TEST_F(DosTest, UnknownFunctionsAreLoggedAndRefused)
{
    cpu.eax = 0x12345A07u;
    dos_int21();
    EXPECT_EQ(cpu.cf, 1u);
    EXPECT_EQ(cpu.eax, 0x12340001u);
    EXPECT_EQ(test_log_text(), "dos: int21 ah=5a al=07 not provided\n");

    test_log_begin();
    EXPECT_EQ(call(0xFF01), 1u);
    EXPECT_EQ(cpu.eax, 1u);
    EXPECT_EQ(test_log_text(), "dos: int21 ah=ff al=01 not provided\n");

    /* the extender's presence answer */
    EXPECT_EQ(call(0xFF00), 0u);
    EXPECT_EQ(cpu.eax, 0xFFFF3447u);
}

TEST_F(DosTest, CarryIsClearedOnEntry)
{
    cpu.cf = 1;
    EXPECT_EQ(call(0x3000, 0xFFFFFFFFu, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(cpu.eax, 7u);
    EXPECT_EQ(cpu.ebx, 0xFFFF0000u);
    EXPECT_EQ(cpu.ecx, 0xFFFF0000u);
}

TEST_F(DosTest, DrivesAndCurrentDrive)
{
    EXPECT_EQ(call(0x0E00, 0, 0, 30), 0u);
    EXPECT_EQ(cpu.eax, 0x0E1Au);
    EXPECT_EQ(dos_drive, 2u);
    EXPECT_EQ(call(0x0E00, 0, 0, 3), 0u);
    EXPECT_EQ(cpu.eax & 0xFF, 0x1Au);
    EXPECT_EQ(dos_drive, 3u);
    EXPECT_EQ(call(0x1900), 0u);
    EXPECT_EQ(cpu.eax, 0x1903u);
    EXPECT_EQ(call(0x0E00, 0, 0, 25), 0u);
    EXPECT_EQ(dos_drive, 25u);
    call(0x0E00, 0, 0, 2);

    /* disk space, verify switch, switch character */
    EXPECT_EQ(call(0x3600, 0, 0, 3), 0u);
    EXPECT_EQ(cpu.eax, 0x40u);
    EXPECT_EQ(cpu.ebx, 0xFFFFu);
    EXPECT_EQ(cpu.ecx, 0x200u);
    EXPECT_EQ(cpu.edx, 0xFFFFu);
    EXPECT_EQ(call(0x3301, 0, 0, 0x1234), 0u);
    EXPECT_EQ(cpu.edx, 0x1200u);
    EXPECT_EQ(call(0x3700, 0, 0, 0x1200), 0u);
    EXPECT_EQ(cpu.edx, 0x122Fu);
    EXPECT_EQ(call(0x3701, 0, 0, 0x1200), 0u);
    EXPECT_EQ(cpu.edx, 0x1200u);
    EXPECT_EQ(call(0x6200, 0xABCD0000u), 0u);
    EXPECT_EQ(cpu.ebx, 0xABCD0024u);
}

TEST_F(DosTest, ChangeAndReportDirectories)
{
    CreateDirectoryA((cd + "\\MOVIES").c_str(), 0);
    CreateDirectoryA((hd + "\\SAVE").c_str(), 0);

    /* on C: any valid path is accepted, existing or not */
    EXPECT_EQ(call_path(0x3B00, "C:\\SAVE\\GAME"), 0u);
    EXPECT_STREQ(dos_cwd[2], "\\SAVE\\GAME");
    EXPECT_EQ(call_path(0x3B00, ".."), 0u);
    EXPECT_STREQ(dos_cwd[2], "\\SAVE");
    /* the current drive does not change */
    EXPECT_EQ(call_path(0x3B00, "d:\\movies"), 0u);
    EXPECT_STREQ(dos_cwd[3], "\\MOVIES");
    EXPECT_EQ(dos_drive, 2u);
    /* a missing D: folder */
    test_log_begin();
    cpu.eax = 0x77770000u;
    EXPECT_EQ(call_path(0x3B00, "D:\\nothing"), 1u);
    EXPECT_EQ(cpu.eax, 0x77770003u);
    EXPECT_EQ(test_log_text(), "dos: chdir 'D:\\nothing' -> not found\n");
    EXPECT_STREQ(dos_cwd[3], "\\MOVIES");
    EXPECT_EQ(call_path(0x3B00, "E:\\X"), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 3u);
    EXPECT_EQ(call_path(0x3B00, "1:\\X"), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 3u);
    EXPECT_EQ(call_path(0x3B00, "C:\\"), 0u);
    EXPECT_STREQ(dos_cwd[2], "\\");

    /* 47h: the root is an empty string */
    guest_fill(BUF_ADDR, 0xFF, 16);
    cpu.esi = BUF_ADDR;
    EXPECT_EQ(call(0x4700, 0x11, 0x22, 0), 0u);
    EXPECT_EQ(guest_read8(BUF_ADDR), 0);
    EXPECT_EQ(guest_read8(BUF_ADDR + 1), 0xFF);
    EXPECT_EQ(cpu.eax, 0x4700u);
    EXPECT_EQ(cpu.ebx, 0x11u);
    cpu.esi = BUF_ADDR;
    EXPECT_EQ(call(0x4700, 0, 0, 4), 0u); /* DL 4 is D: */
    EXPECT_EQ(get_guest_string(BUF_ADDR), "MOVIES");
    strcpy(dos_cwd[2], "\\SAVE\\GAME");
    cpu.esi = BUF_ADDR;
    EXPECT_EQ(call(0x4700, 0, 0, 0), 0u);
    EXPECT_EQ(get_guest_string(BUF_ADDR), "SAVE\\GAME");
    /* drive numbers beyond Z: invalid drive */
    cpu.esi = BUF_ADDR;
    EXPECT_EQ(call(0x4700, 0, 0, 27), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 0x0Fu);
    cpu.esi = BUF_ADDR;
    EXPECT_EQ(call(0x4700, 0, 0, 26), 0u); /* Z: */
}

TEST_F(DosTest, MakeAndRemoveDirectories)
{
    EXPECT_EQ(call_path(0x3900, "C:\\NEW"), 0u);
    EXPECT_TRUE(host_exists("hd\\NEW"));
    EXPECT_EQ(call_path(0x3900, "C:\\NEW"), 0u); /* already there */
    EXPECT_EQ(call_path(0x3900, "D:\\MADE"), 0u); /* allowed on D: too */
    EXPECT_TRUE(host_exists("cd\\MADE"));
    EXPECT_EQ(call_path(0x3900, "C:\\NO\\DEEPER"), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 5u);
    EXPECT_EQ(call_path(0x3900, "E:\\X"), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 5u);
    EXPECT_EQ(call_path(0x3900, "1:\\X"), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 3u);

    EXPECT_EQ(call_path(0x3A00, "C:\\NEW"), 0u);
    EXPECT_FALSE(host_exists("hd\\NEW"));
    EXPECT_EQ(call_path(0x3A00, "D:\\MADE"), 0u);
    EXPECT_FALSE(host_exists("cd\\MADE"));
    EXPECT_EQ(call_path(0x3A00, "C:\\NEW"), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 5u);
    EXPECT_EQ(call_path(0x3A00, "D:\\MADE"), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 5u);
    EXPECT_EQ(call_path(0x3A00, "[:\\X"), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 3u);
}

TEST_F(DosTest, DiskTransferAreaAddress)
{
    EXPECT_EQ(call(0x1A00, 0, 0, 0x2340), 0u);
    EXPECT_EQ(dos_dta, 0x2340u);
    EXPECT_EQ(call(0x2F00, 0x11111111u), 0u);
    EXPECT_EQ(cpu.ebx, 0x2340u);
    EXPECT_EQ(cpu.sel[SEG_ES], SEL_DATA);
}

TEST_F(DosTest, VectorsRoundTrip)
{
    EXPECT_EQ(call(0x2508, 0, 0, 0x00401000u), 0u);
    EXPECT_EQ(call(0x3508, 0x12345678u), 0u);
    EXPECT_EQ(cpu.ebx, 0x00401000u);
    EXPECT_EQ(cpu.sel[SEG_ES], SEL_CODE);
    EXPECT_EQ(call(0x2508, 0, 0, RT_THUNK_BASE + 8), 0u);
    EXPECT_EQ(call(0x3508), 0u);
    EXPECT_EQ(cpu.ebx, RT_THUNK_BASE + 8);
}

TEST_F(DosTest, DateAndTimeFromTheHost)
{
    SYSTEMTIME before;
    GetLocalTime(&before);
    EXPECT_EQ(call(0x2A00, 0, 0xFFFF0000u, 0xFFFF0000u), 0u);
    u32 year = cpu.ecx & 0xFFFF, month = (cpu.edx >> 8) & 0xFF, day = cpu.edx & 0xFF;
    EXPECT_EQ(cpu.ecx >> 16, 0xFFFFu);
    EXPECT_GE(year, (u32)before.wYear);
    EXPECT_GE(month, 1u);
    EXPECT_LE(month, 12u);
    EXPECT_GE(day, 1u);
    EXPECT_LE(day, 31u);
    EXPECT_LE(cpu.eax & 0xFF, 6u);
    EXPECT_EQ(cpu.eax & 0xFFFFFF00u, 0x2A00u);

    EXPECT_EQ(call(0x2B00), 0u);
    EXPECT_EQ(cpu.eax, 0x2BFFu);

    EXPECT_EQ(call(0x2C00), 0u);
    EXPECT_LE((cpu.ecx >> 8) & 0xFF, 23u);
    EXPECT_LE(cpu.ecx & 0xFF, 59u);
    EXPECT_LE((cpu.edx >> 8) & 0xFF, 59u);
    EXPECT_LE(cpu.edx & 0xFF, 99u);
}

/* The date and time are the host's local time, field by field: between two
 * readings of it taken around the calls (the date of one of them; the time,
 * to the hundredth, not before the first nor after the second). */
TEST_F(DosTest, DateAndTimeAreTheHostsLocalTime)
{
    for (int attempt = 0; attempt < 3; attempt++) {
        SYSTEMTIME before, after;
        GetLocalTime(&before);
        call(0x2A00);
        u32 year = cpu.ecx & 0xFFFF, month = (cpu.edx >> 8) & 0xFF, day = cpu.edx & 0xFF, weekday = cpu.eax & 0xFF;
        call(0x2C00);
        u32 t = ((cpu.ecx >> 8) & 0xFF) * 360000 + (cpu.ecx & 0xFF) * 6000 + ((cpu.edx >> 8) & 0xFF) * 100 +
                (cpu.edx & 0xFF);
        GetLocalTime(&after);
        if (before.wDay != after.wDay)
            continue; /* midnight passed in between: read again */
        EXPECT_EQ(year, (u32)before.wYear);
        EXPECT_EQ(month, (u32)before.wMonth);
        EXPECT_EQ(day, (u32)before.wDay);
        EXPECT_EQ(weekday, (u32)before.wDayOfWeek);
        auto hundredths = [](const SYSTEMTIME &s) {
            return s.wHour * 360000u + s.wMinute * 6000u + s.wSecond * 100u + s.wMilliseconds / 10u;
        };
        EXPECT_GE(t, hundredths(before));
        EXPECT_LE(t, hundredths(after));
        return;
    }
    ADD_FAILURE() << "the day changed during every attempt";
}

TEST_F(DosTest, ConsoleOutputGoesToTheLog)
{
    call(0x0200, 0, 0, 'H');
    call(0x0600, 0, 0, 'i');
    put_guest_string(BUF_ADDR, " there$not this");
    call(0x0900, 0, 0, BUF_ADDR);
    EXPECT_EQ(test_log_text(), "Hi there");

    /* without a '$' the print stops after 64 KiB */
    test_log_begin();
    guest_fill(0x200000, 'x', 0x20000);
    call(0x0900, 0, 0, 0x200000);
    EXPECT_EQ(test_log_text(), std::string(0x10000, 'x'));

    /* no key waiting */
    EXPECT_EQ(call(0x0B00), 0u);
    EXPECT_EQ(cpu.eax, 0x0B00u);
    cpu.zf = 0;
    EXPECT_EQ(call(0x06AA, 0, 0, 0xFF), 0u);
    EXPECT_EQ(cpu.eax, 0x0600u);
    EXPECT_EQ(cpu.zf, 1u);
}

TEST_F(DosTest, ConventionalMemory)
{
    mem_init();
    EXPECT_EQ(call(0x4800, 0x12340010u), 0u);
    EXPECT_EQ(cpu.eax & 7, 7u); /* a run-time selector */
    EXPECT_EQ(cpu.ebx, 0x12340010u);
    EXPECT_EQ(call(0x4800, 0x1234FFFFu), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 8u);
    EXPECT_EQ(cpu.ebx, 0x12340000u);
    EXPECT_EQ(call(0x4900, 5), 0u);
}

/* 4Ah resizes the block of the selector in ES: a shrink keeps the block,
 * only the last block grows (in place, its new bytes clear), and any other
 * grow fails with the most the block can have instead of a success that
 * would hand it the next block's memory. */
TEST_F(DosTest, ConventionalBlocksResizeOnlyWhereTheyCan)
{
    mem_init();
    ASSERT_EQ(call(0x4800, 0x10), 0u);
    const u16 first = (u16)cpu.eax;
    ASSERT_EQ(call(0x4800, 0x10), 0u);
    const u16 last = (u16)cpu.eax;
    const u32 last_base = sel_entry(last)->base;
    guest_fill(last_base + 0x100, 0xEE, 0x100);

    cpu.sel[SEG_ES] = first;
    EXPECT_EQ(call(0x4A00, 0x08), 0u);
    EXPECT_EQ(sel_entry(first)->limit, 0xFFu);
    EXPECT_EQ(call(0x4A00, 0x20), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 8u);
    EXPECT_EQ(cpu.ebx & 0xFFFF, 0x10u);
    EXPECT_EQ(sel_entry(first)->limit, 0xFFu);

    cpu.sel[SEG_ES] = last;
    EXPECT_EQ(call(0x4A00, 0x20), 0u);
    EXPECT_EQ(sel_entry(last)->limit, 0x1FFu);
    EXPECT_EQ(dos_mem_top, last_base + 0x200);
    EXPECT_EQ(guest_read8(last_base + 0x100), 0u);
    EXPECT_EQ(guest_read8(last_base + 0x1FF), 0u);

    /* a selector that names no conventional block (the PSP a program's
     * start-up code resizes) is answered as done and left as it is */
    cpu.sel[SEG_ES] = SEL_PSP;
    const u32 psp_limit = sel_entry(SEL_PSP)->limit;
    EXPECT_EQ(call(0x4A00, 0x1000), 0u);
    EXPECT_EQ(sel_entry(SEL_PSP)->limit, psp_limit);
    EXPECT_EQ(dos_mem_top, last_base + 0x200);
}

/* The exec's parameter block at ES:EBX points at a command tail. */
static void put_exec_block(const char *tail_bytes, u32 tail_len)
{
    const u32 block = 0x50000, tail = 0x51000;
    guest_fill(block, 0, 14);
    guest_write32(block + 6, tail);
    guest_write16(block + 10, SEL_DATA);
    guest_write_block(tail, tail_bytes, tail_len);
    cpu.seg_base[SEG_ES] = 0;
    cpu.ebx = block;
}

TEST_F(DosTest, ExecRefusals)
{
    /* AL other than 0: refused without running anything */
    put_exec_block("\x05  14\r", 6);
    put_guest_string(PATH_ADDR, "C:\\PLAVEK.EXE");
    cpu.eax = 0x4B03;
    cpu.edx = PATH_ADDR;
    dos_int21();
    EXPECT_EQ(cpu.cf, 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 2u);
    EXPECT_EQ(test_log_text(), "dos: exec C:\\PLAVEK.EXE '14' refused (al=3)\n");

    /* a program other than the two guest programs */
    struct {
        std::string bytes; /* length byte and what follows it */
        std::string logged;
    } tails[] = {
        {std::string("\x03" "abc\r", 5), "abc"},
        {std::string("\x06" "ab\rcd\r", 8), "ab"},
        {std::string("\x00" "abc", 4), ""},
        {std::string("\x7F" "abc", 4), ""},
        {std::string("\x02" "abcdef", 7), "ab"},
        {std::string("\x01" " x", 3), ""}, /* one blank, removed */
        {std::string("\x01" "yz", 3), "y"},
        {"\x7E  " + std::string(124, 'L') + "MORE", std::string(124, 'L')}, /* n = 126 */
    };
    for (auto &t : tails) {
        test_log_begin();
        put_exec_block(t.bytes.data(), (u32)t.bytes.size());
        put_guest_string(PATH_ADDR, "C:\\GAMES/OTHER.EXE");
        cpu.eax = 0x4B00;
        cpu.edx = PATH_ADDR;
        dos_int21();
        EXPECT_EQ(cpu.cf, 1u);
        EXPECT_EQ(cpu.eax & 0xFFFF, 2u);
        EXPECT_EQ(test_log_text(), std::string("dos: exec C:\\GAMES/OTHER.EXE '") + t.logged +
                                       "' refused (al=0)\n");
    }
}

TEST_F(DosTest, ChildReturnCode)
{
    dos_restore_state(dos_save_state(), 0x1FE);
    EXPECT_EQ(call(0x4D00, 0, 0, 0), 0u);
    EXPECT_EQ(cpu.eax, 0x01FEu);
    dos_child_code = 0;
}

/* The root of a drive is the drive's own host folder: removing it would take
 * the whole drive away, so it fails like any folder the host cannot remove. */
TEST_F(DosTest, TheRootOfADriveIsNeverRemoved)
{
    CreateDirectoryA((hd + "\\SAVE").c_str(), 0);
    strcpy(dos_cwd[2], "\\SAVE");
    const char *roots[] = {"C:\\", "C:\\..", "C:..", "C:\\SAVE\\..", "\\", "D:\\", "d:/"};
    for (const char *p : roots) {
        cpu.eax = 0x55550000u;
        EXPECT_EQ(call_path(0x3A00, p), 1u) << p;
        EXPECT_EQ(cpu.eax, 0x55550005u) << p;
    }
    EXPECT_TRUE(host_exists("hd\\SAVE"));
    EXPECT_EQ(call_path(0x3A00, "C:\\SAVE"), 0u);
    /* with both drive folders empty */
    for (const char *p : roots) {
        EXPECT_EQ(call_path(0x3A00, p), 1u) << p;
        EXPECT_EQ(cpu.eax & 0xFFFF, 5u) << p;
    }
    EXPECT_TRUE(host_exists("hd"));
    EXPECT_TRUE(host_exists("cd"));
    /* the drives still work */
    EXPECT_EQ(create_file("C:\\AFTER.DAT"), 5);
    call(0x3E00, 5);
    EXPECT_TRUE(host_exists("hd\\AFTER.DAT"));
}
