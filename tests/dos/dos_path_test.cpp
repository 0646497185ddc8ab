/* Canonical paths, host paths and the names that must never reach the host. */
#include "dos_fixture.h"

#include <windows.h>

TEST_F(DosTest, CanonicalPathCases)
{
    strcpy(dos_cwd[2], "\\SAVE");
    strcpy(dos_cwd[3], "\\MAPS");
    struct {
        u32 current;
        const char *path;
        const char *canon; /* null: fails */
        int drive;
    } cases[] = {
        {2, "d:\\data\\..\\Maps\\.\\A.DAT", "D:\\MAPS\\A.DAT", 3},
        {2, "\\..\\..\\X", "C:\\X", 2},
        {2, "..\\..\\..\\X", "C:\\X", 2},
        {3, "C:FOO", "C:\\SAVE\\FOO", 2},        /* C:'s own directory while D: is current */
        {3, "x.dat", "D:\\MAPS\\X.DAT", 3},
        {2, "  c:/a//b/", "C:\\A\\B", 2},
        {2, "C:", "C:\\SAVE", 2},
        {2, "C:\\", "C:\\", 2},
        {2, "\\", "C:\\", 2},
        {2, "..", "C:\\", 2},
        {2, "e:\\z", "E:\\Z", 4},
        {2, "1:\\X", nullptr, 0},
        {2, "[:\\X", nullptr, 0},
        {2, "@:X", nullptr, 0},
        {30, "X", nullptr, 0},                   /* no valid current drive */
    };
    for (auto &c : cases) {
        dos_drive = c.current;
        char out[DOS_CANON_SIZE] = "";
        int drive = -1;
        int ok = dos_canonical_path(c.path, out, &drive);
        if (!c.canon) {
            EXPECT_EQ(ok, 0) << c.path;
            continue;
        }
        ASSERT_EQ(ok, 1) << c.path;
        EXPECT_STREQ(out, c.canon) << c.path;
        EXPECT_EQ(drive, c.drive) << c.path;
    }
}

TEST_F(DosTest, CanonicalPathLimits)
{
    char out[DOS_CANON_SIZE];
    /* a component is cut to 63 characters */
    std::string longname(80, 'q');
    ASSERT_EQ(dos_canonical_path(("C:\\" + longname).c_str(), out, 0), 1);
    EXPECT_EQ(std::string(out), "C:\\" + std::string(63, 'Q'));

    /* 32 folders deep at most: a deeper path names nothing (dropping its
     * last components would name another), unless ".." climbs back */
    auto deep = [](int levels) {
        std::string p = "C:";
        for (int i = 0; i < levels; i++)
            p += "\\" + std::string(1, (char)('A' + i % 26));
        return p;
    };
    ASSERT_EQ(dos_canonical_path(deep(32).c_str(), out, 0), 1);
    EXPECT_EQ(std::string(out), deep(32));
    EXPECT_EQ(dos_canonical_path(deep(33).c_str(), out, 0), 0);
    EXPECT_EQ(dos_canonical_path((deep(40) + "\\..\\..\\Z").c_str(), out, 0), 0);
    ASSERT_EQ(dos_canonical_path((deep(34) + "\\..\\..\\..\\Z").c_str(), out, 0), 1);
    EXPECT_EQ(std::string(out), deep(31) + "\\Z");

    /* a working text longer than 299 characters names nothing, whether the
     * path or the current folder in front of it makes it so long */
    std::string wide = "C:\\" + std::string(100, 'a') + "\\" + std::string(100, 'b') + "\\" +
                       std::string(150, 'c');
    EXPECT_EQ(dos_canonical_path(wide.c_str(), out, 0), 0);
    std::string widest = "C:\\" + std::string(100, 'a') + "\\" + std::string(100, 'b') + "\\" +
                         std::string(96, 'c');
    ASSERT_EQ(widest.size() - 2, 299u);
    EXPECT_EQ(dos_canonical_path(widest.c_str(), out, 0), 1);
    snprintf(dos_cwd[2], sizeof dos_cwd[2], "\\%s", std::string(100, 'd').c_str());
    dos_drive = 2;
    EXPECT_EQ(dos_canonical_path(std::string(197, 'e').c_str(), out, 0), 1);
    EXPECT_EQ(dos_canonical_path(std::string(198, 'e').c_str(), out, 0), 0);
}

TEST_F(DosTest, MapPathOnBothDrives)
{
    CreateDirectoryA((cd + "\\Maps").c_str(), 0);
    make_file("cd\\Maps\\a.dat", "x");
    char host[DOS_HOST_PATH_SIZE];

    EXPECT_EQ(dos_map_path("C:\\SAVE\\GAME.DAT", host, 1), 1); /* C: is never checked */
    EXPECT_EQ(std::string(host), hd + "\\SAVE\\GAME.DAT");
    EXPECT_EQ(dos_map_path("C:\\", host, 1), 1);
    EXPECT_EQ(std::string(host), hd);
    EXPECT_EQ(dos_map_path("d:\\maps\\A.DAT", host, 1), 2); /* mixed-case host names match */
    EXPECT_EQ(std::string(host), cd + "\\MAPS\\A.DAT");
    EXPECT_EQ(dos_map_path("D:\\MAPS\\B.DAT", host, 1), 0);
    EXPECT_EQ(dos_map_path("D:\\MAPS\\B.DAT", host, 0), 2);
    EXPECT_EQ(dos_map_path("E:\\X", host, 0), 0);
    EXPECT_EQ(dos_map_path("A:\\X", host, 0), 0);
    EXPECT_EQ(dos_map_path("1:\\X", host, 0), 0);
    /* ".." stops at the drive's root: C: cannot reach the cd folder */
    EXPECT_EQ(dos_map_path("C:\\..\\..\\cd\\Maps\\a.dat", host, 1), 1);
    EXPECT_EQ(std::string(host), hd + "\\CD\\MAPS\\A.DAT");

    EXPECT_EQ(dos_path_exists("D:\\MAPS\\A.DAT", host), 1);
    EXPECT_EQ(dos_path_exists("D:\\MAPS\\NONE", host), 0);
    EXPECT_EQ(dos_path_exists("C:\\ANY", host), 1);
}

/* Names the host would trim to a parent reference, read as a drive or
 * stream, or open as a device: never mapped, on either drive, in any
 * position of the path. */
TEST_F(DosTest, HostDeviceAndTrickNamesAreRefused)
{
    const char *refused[] = {
        "C:\\NUL", "C:\\nul.txt", "C:\\SAVE\\CON", "C:\\CON\\X.DAT", "C:\\Com1", "C:\\LPT9.DAT",
        "C:\\AUX.", "C:\\PRN .X", "C:\\ NUL", "C:\\NUL ", "C:\\CONIN$", "C:\\CONOUT$",
        "C:\\CLOCK$", "C:\\COM\xB9", "C:\\LPT\xB2.TXT", "C:\\...", "C:\\.. ", "C:\\. .", "C:\\ ",
        "C:\\SAVE\\....\\X", "C:\\A:B", "C:\\FOO\\BAR:stream", "C:\\FOO\\D:\\X", "C:\\X::$DATA",
        "D:\\NUL", "D:\\..\\...\\X",
    };
    char host[DOS_HOST_PATH_SIZE];
    for (const char *p : refused) {
        EXPECT_EQ(dos_map_path(p, host, 0), 0) << p;
        EXPECT_EQ(dos_map_path(p, host, 1), 0) << p;
        EXPECT_EQ(host[0], 0) << p;
    }
    const char *allowed[] = {"C:\\NULL", "C:\\CONFIG.SYS", "C:\\COM10", "C:\\LPT", "C:\\A..B",
                             "C:\\.PROFILE", "C:\\FOO.", "C:\\SAVE\\AUXDATA.DAT", "C:\\CON_X"};
    for (const char *p : allowed)
        EXPECT_EQ(dos_map_path(p, host, 0), 1) << p;
}

TEST_F(DosTest, RefusedNamesGiveThePathErrorsOfEachFunction)
{
    /* open and create: not found, nothing created on the host */
    EXPECT_EQ(create_file("C:\\NUL"), -1);
    EXPECT_EQ(cpu.eax & 0xFFFF, 2u);
    EXPECT_EQ(create_file("C:\\...\\X"), -1);
    EXPECT_EQ(cpu.eax & 0xFFFF, 2u);
    EXPECT_EQ(open_file("C:\\A:STREAM", 0), -1);
    EXPECT_EQ(cpu.eax & 0xFFFF, 2u);
    EXPECT_NE(test_log_text().find("dos: open 'C:\\NUL' -> not found\n"), std::string::npos);
    /* chdir: path not found; mkdir, rmdir: access denied; delete, attributes: not found */
    EXPECT_EQ(call_path(0x3B00, "C:\\COM1"), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 3u);
    EXPECT_STREQ(dos_cwd[2], "\\");
    EXPECT_EQ(call_path(0x3900, "C:\\..."), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 5u);
    EXPECT_EQ(call_path(0x3A00, "C:\\AUX"), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 5u);
    /* the host would trim "C:\ " to the drive's own folder and remove it */
    EXPECT_EQ(call_path(0x3A00, "C:\\ "), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 5u);
    EXPECT_EQ(call_path(0x3A00, "C:\\SUB\\.. "), 1u);
    EXPECT_TRUE(host_exists("hd"));
    EXPECT_EQ(call_path(0x4100, "C:\\PRN.TXT"), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 2u);
    EXPECT_EQ(call_path(0x4300, "C:\\NUL"), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 2u);
    /* a search in such a folder: path not found */
    EXPECT_EQ(call_path(0x4E00, "C:\\CON\\*.*"), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 3u);
    EXPECT_EQ(call_path(0x4E00, "C:\\A:B\\*.*"), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 3u);
    /* the drive folders hold nothing new, and nothing appeared beside them */
    WIN32_FIND_DATAA fd;
    int entries = 0;
    HANDLE h = FindFirstFileA((root + "\\*").c_str(), &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    do
        entries++;
    while (FindNextFileA(h, &fd));
    FindClose(h);
    EXPECT_EQ(entries, 4); /* ".", "..", hd, cd */
    h = FindFirstFileA((hd + "\\*").c_str(), &fd);
    entries = 0;
    do
        entries++;
    while (h != INVALID_HANDLE_VALUE && FindNextFileA(h, &fd));
    FindClose(h);
    EXPECT_EQ(entries, 2);
}

TEST_F(DosTest, GuestPathsAreReadWithALimit)
{
    /* 1000 characters before the terminator: refused after 299, never cut */
    std::string many(1000, 'A');
    guest_write_block(PATH_ADDR, many.data(), (u32)many.size());
    guest_write8(PATH_ADDR + 1000, 0);
    cpu.eax = 0x3D00;
    cpu.edx = PATH_ADDR;
    dos_int21();
    EXPECT_EQ(cpu.cf, 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 3u);
    std::string log = test_log_text();
    EXPECT_NE(log.find("dos: path at 00020000 longer than 299 characters refused"), std::string::npos);
    EXPECT_EQ(log.find("AAAA"), std::string::npos);

    /* a path that runs over the end of the address space wraps to 0 */
    put_guest_string(0, "AT.DAT");
    guest_write_block(0xFFFFFFFCu, "C:\\X", 4);
    cpu.eax = 0x3C00;
    cpu.edx = 0xFFFFFFFCu;
    dos_int21();
    EXPECT_EQ(cpu.cf, 0u);
    EXPECT_TRUE(host_exists("hd\\XAT.DAT"));
}

TEST_F(DosTest, SetCwdFromProgramPath)
{
    dos_drive = 3;
    dos_set_cwd_from_path("C:\\QUENDAR.EXE");
    EXPECT_EQ(dos_drive, 2u);
    EXPECT_STREQ(dos_cwd[2], "\\");
    dos_set_cwd_from_path("d:\\MOVIES\\PLAVEK.EXE");
    EXPECT_EQ(dos_drive, 3u);
    EXPECT_STREQ(dos_cwd[3], "\\MOVIES");
    dos_set_cwd_from_path("C:PLAVEK.EXE");
    EXPECT_EQ(dos_drive, 2u);
    EXPECT_STREQ(dos_cwd[2], "\\");
    std::string deep = "C:\\" + std::string(200, 'x') + "\\P.EXE";
    dos_set_cwd_from_path(deep.c_str());
    EXPECT_EQ(strlen(dos_cwd[2]), 127u);
    strcpy(dos_cwd[2], "\\KEEP");
    dos_set_cwd_from_path(nullptr);
    dos_set_cwd_from_path("QUENDAR.EXE");
    dos_set_cwd_from_path("1:\\X.EXE");
    EXPECT_EQ(dos_drive, 2u);
    EXPECT_STREQ(dos_cwd[2], "\\KEEP");
}
