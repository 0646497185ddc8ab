/* The directory search (int 21h 4Eh and 4Fh), its rows and the disk
 * transfer area, on real host folders. */
#include "dos_fixture.h"

#include <algorithm>
#include <set>
#include <vector>
#include <windows.h>

class DosSearchTest : public DosTest {
protected:
    void SetUp() override
    {
        DosTest::SetUp();
        for (const char *f : {"ABC.DAT", "A.DXT", "B.DAT", "FOO", "FOO.TXT"})
            make_file(std::string("hd\\") + f, f);
        CreateDirectoryA((hd + "\\SAVE").c_str(), 0);
    }

    /* Runs a whole search; the names in the order handed out. */
    std::vector<std::string> search(const char *pattern, u32 attributes = 0)
    {
        std::vector<std::string> names;
        cpu.ecx = attributes;
        if (call_path(0x4E00, pattern))
            return names;
        names.push_back(get_guest_string(dos_dta + 0x1E));
        while (call(0x4F00) == 0)
            names.push_back(get_guest_string(dos_dta + 0x1E));
        EXPECT_EQ(cpu.eax & 0xFFFF, 0x12u);
        return names;
    }

    static std::set<std::string> as_set(const std::vector<std::string> &v)
    {
        return std::set<std::string>(v.begin(), v.end());
    }
};

TEST_F(DosSearchTest, WildcardTable)
{
    std::set<std::string> all = {"ABC.DAT", "A.DXT", "B.DAT", "FOO", "FOO.TXT"};
    struct {
        const char *pattern;
        std::set<std::string> names;
    } cases[] = {
        {"C:\\*.*", all},
        {"C:\\*", all},
        {"C:\\????????.???", all},
        {"*.*", all},
        {"C:\\A*.D?T", {"ABC.DAT", "A.DXT"}},
        {"C:\\a*.d?t", {"ABC.DAT", "A.DXT"}},
        {"C:\\FOO", {"FOO"}},
        {"C:\\FOO.*", {"FOO", "FOO.TXT"}},
        {"C:\\*.DAT", {"ABC.DAT", "B.DAT"}},
        {"C:\\?.*", {"A.DXT", "B.DAT"}},
        {"C:\\F*X.TXT", {"FOO.TXT"}},          /* characters after '*' are ignored */
        {"C:\\ABCDEFGHIJ.DAT", {}},
        {"C:\\SAVE", {}},                      /* a folder without attribute 10h */
    };
    for (auto &c : cases) {
        std::set<std::string> got = as_set(search(c.pattern));
        EXPECT_EQ(got, c.names) << c.pattern;
        if (c.names.empty()) {
            EXPECT_EQ(cpu.eax & 0xFFFF, 0x12u) << c.pattern;
        }
    }
}

TEST_F(DosSearchTest, FoldersOnlyWithAttribute10h)
{
    std::set<std::string> got = as_set(search("C:\\*.*", 0x10));
    EXPECT_EQ(got.count("SAVE"), 1u);
    EXPECT_EQ(got.count("FOO.TXT"), 1u);
    EXPECT_EQ(as_set(search("C:\\SAVE", 0x10)), std::set<std::string>{"SAVE"});
    EXPECT_EQ(guest_read8(dos_dta + 0x15), 0x10);
    /* the other attribute bits are not looked at */
    EXPECT_EQ(as_set(search("C:\\SAVE", 0x07)), std::set<std::string>{});
}

TEST_F(DosSearchTest, DiskTransferAreaLayout)
{
    SetFileAttributesA((hd + "\\B.DAT").c_str(), FILE_ATTRIBUTE_READONLY);
    guest_fill(DTA_ADDR, 0xAA, 0x2C);
    cpu.ecx = 0;
    ASSERT_EQ(call_path(0x4E00, "C:\\B.DAT"), 0u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 0u);
    u8 row = guest_read8(DTA_ADDR);
    EXPECT_LT(row, 16);
    EXPECT_EQ(row, (dos_find_next_row - 1) & 15);
    for (u32 off = 1; off <= 0x14; off++)
        EXPECT_EQ(guest_read8(DTA_ADDR + off), 0xAA) << off; /* left as they are */
    EXPECT_EQ(guest_read8(DTA_ADDR + 0x15), 0x21);
    EXPECT_EQ(guest_read32(DTA_ADDR + 0x1A), 5u);
    EXPECT_EQ(get_guest_bytes(DTA_ADDR + 0x1E, 13), std::string("B.DAT\0\0\0\0\0\0\0\0", 13));
    EXPECT_EQ(guest_read8(DTA_ADDR + 0x2B), 0xAA);

    WIN32_FILE_ATTRIBUTE_DATA fa;
    GetFileAttributesExA((hd + "\\B.DAT").c_str(), GetFileExInfoStandard, &fa);
    FILETIME local;
    WORD date, time;
    FileTimeToLocalFileTime(&fa.ftLastWriteTime, &local);
    FileTimeToDosDateTime(&local, &date, &time);
    EXPECT_EQ(guest_read16(DTA_ADDR + 0x16), time);
    EXPECT_EQ(guest_read16(DTA_ADDR + 0x18), date);
    SetFileAttributesA((hd + "\\B.DAT").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(DosSearchTest, EntriesOnDAreReadOnly)
{
    CreateDirectoryA((cd + "\\Maps").c_str(), 0);
    make_file("cd\\Maps\\level1.map", "1234567");
    strcpy(dos_cwd[3], "\\MAPS");
    std::vector<std::string> names = search("D:*.MAP");
    ASSERT_EQ(names, std::vector<std::string>{"LEVEL1.MAP"}); /* upper case */
    EXPECT_EQ(guest_read8(dos_dta + 0x15), 0x21);
    EXPECT_EQ(guest_read32(dos_dta + 0x1A), 7u);
    std::set<std::string> root = as_set(search("D:\\*.*", 0x10));
    EXPECT_EQ(root.count("MAPS"), 1u);
    /* a folder on D: is read-only too */
    EXPECT_EQ(search("D:\\MAPS", 0x10), std::vector<std::string>{"MAPS"});
    EXPECT_EQ(guest_read8(dos_dta + 0x15), 0x11);
}

TEST_F(DosSearchTest, ARowHoldsAtMost2048Entries)
{
    CreateDirectoryA((hd + "\\MANY").c_str(), 0);
    for (int i = 0; i < 2100; i++) {
        char name[32];
        snprintf(name, sizeof name, "hd\\MANY\\F%04d.DAT", i);
        make_file(name, "");
    }
    std::vector<std::string> names = search("C:\\MANY\\*.DAT");
    EXPECT_EQ(names.size(), 2048u);
    EXPECT_EQ(as_set(names).size(), 2048u);
    EXPECT_EQ(dos_find_rows[guest_read8(dos_dta)].count, 2048);
}

TEST_F(DosSearchTest, BadDrivesAndMissingFolders)
{
    EXPECT_TRUE(search("E:\\*.*").empty());
    EXPECT_EQ(cpu.eax & 0xFFFF, 0x12u);
    cpu.ecx = 0;
    EXPECT_EQ(call_path(0x4E00, "1:\\*.*"), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 3u);
    EXPECT_EQ(call_path(0x4E00, "C:\\NOWHERE\\*.*"), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 0x12u);
}

/* A name longer than 12 characters is listed by its short name when the host
 * has one, and never by its long name. */
TEST_F(DosSearchTest, LongNamesWithoutShortNameAreNeverListed)
{
    make_file("hd\\averylongfilename.txt", "long");
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((hd + "\\averylongfilename.txt").c_str(), &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FindClose(h);
    std::string alternate = fd.cAlternateFileName;

    std::vector<std::string> names = search("C:\\*.*");
    for (const std::string &n : names)
        EXPECT_LE(n.size(), 12u) << n;
    EXPECT_EQ(std::count(names.begin(), names.end(), "AVERYLONGFILENAME.TXT"), 0);
    if (alternate.empty()) {
        EXPECT_EQ(names.size(), 5u);
    } else {
        std::transform(alternate.begin(), alternate.end(), alternate.begin(), ::toupper);
        EXPECT_EQ(std::count(names.begin(), names.end(), alternate), 1);
    }
}

/* The host (Wine included) may give every long name a short one, so the rule
 * itself is checked on names as the host reports them. */
TEST(DosFindName, ShortNameFirstAndNothingLongerThanTwelve)
{
    struct {
        const char *name, *short_name, *listed;
    } cases[] = {
        {"averylongfilename.txt", "", nullptr},
        {"averylongfilename.txt", "AVERYL~1.TXT", "AVERYL~1.TXT"},
        {"abcdefgh.txt", "", "abcdefgh.txt"},          /* exactly 12 */
        {"abcdefghi.txt", "", nullptr},                /* 13 */
        {"two words.dat", "TWOWOR~1.DAT", "TWOWOR~1.DAT"},
        {"b.dat", "", "b.dat"},
        {"b.dat", nullptr, "b.dat"},
        {"..", "", ".."},
    };
    for (auto &c : cases) {
        const char *got = dos_find_name(c.name, c.short_name);
        if (!c.listed)
            EXPECT_EQ(got, nullptr) << c.name;
        else
            EXPECT_STREQ(got, c.listed) << c.name;
    }
}

TEST_F(DosSearchTest, SixteenthSearchTakesOverTheRow)
{
    ASSERT_EQ(call_path(0x4E00, "C:\\*.*"), 0u);
    std::string first_dta = get_guest_bytes(DTA_ADDR, 0x2B);
    u8 row = (u8)first_dta[0];

    dos_dta = DTA_ADDR + 0x100;
    for (int i = 0; i < 15; i++)
        ASSERT_EQ(call_path(0x4E00, "C:\\B.DAT"), 0u);
    /* fifteen searches later the old row still continues the old search */
    guest_write_block(DTA_ADDR, first_dta.data(), 0x2B);
    dos_dta = DTA_ADDR;
    ASSERT_EQ(call(0x4F00), 0u);
    first_dta = get_guest_bytes(DTA_ADDR, 0x2B);
    dos_dta = DTA_ADDR + 0x100;

    /* the sixteenth search after it lands on the same row */
    ASSERT_EQ(call_path(0x4E00, "C:\\FOO*.*"), 0u);
    EXPECT_EQ(guest_read8(dos_dta), row);
    std::string newer = get_guest_string(dos_dta + 0x1E);

    /* 4Fh with the older disk transfer area now continues the newer search */
    guest_write_block(DTA_ADDR, first_dta.data(), 0x2B);
    dos_dta = DTA_ADDR;
    ASSERT_EQ(call(0x4F00), 0u);
    std::set<std::string> both = {newer, get_guest_string(DTA_ADDR + 0x1E)};
    EXPECT_EQ(both, (std::set<std::string>{"FOO", "FOO.TXT"}));
    EXPECT_EQ(call(0x4F00), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 0x12u);
}

TEST_F(DosSearchTest, NextWithoutASearch)
{
    for (int i = 0; i < 16; i++) {
        free(dos_find_rows[i].entries);
        dos_find_rows[i].entries = nullptr;
        dos_find_rows[i].count = dos_find_rows[i].next = 0;
    }
    guest_write8(DTA_ADDR, 0x23); /* row 3 (the row number is taken & 15) */
    EXPECT_EQ(call(0x4F00), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 0x12u);
}
