/*
 * Checks the guest address space: a first write commits just the 64 KiB block it lands in, commit
 * notes are logged only up to a cap, and the guest helpers wrap addresses at 4 GiB for reads,
 * writes, fills, strings and copies. Each test starts with test_guest_memory, and the logging
 * tests also call test_log_begin so that test_log_text holds only their own output.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <windows.h>

TEST(GuestMemory, FirstTouchCommitsOneAlignedBlock)
{
    test_guest_memory();
    test_log_begin();
    // The commit count is kept for the whole process, so this test measures against the value it
    // saw first rather than from zero.
    u32 before = rt_on_demand_commit_count();

    MEMORY_BASIC_INFORMATION mbi;
    ASSERT_TRUE(VirtualQuery(guest_ptr(0x30000000), &mbi, sizeof mbi));
    // The block must start out uncommitted, or the write below would not fault and the count would
    // not change.
    EXPECT_NE(mbi.State, (DWORD)MEM_COMMIT);

    *(volatile u32 *)guest_ptr(0x30001234) = 0xDEADBEEF;
    EXPECT_EQ(rt_on_demand_commit_count(), before + 1);

    ASSERT_TRUE(VirtualQuery(guest_ptr(0x30000000), &mbi, sizeof mbi));
    EXPECT_EQ(mbi.State, (DWORD)MEM_COMMIT);
    EXPECT_EQ(mbi.BaseAddress, (void *)guest_ptr(0x30000000));
    // 0x30001234 rounded down to a 64 KiB boundary gives 0x30000000, so exactly one 0x10000-byte
    // region is committed and the next one, at 0x30010000, is not.
    EXPECT_EQ(mbi.RegionSize, 0x10000u);
    ASSERT_TRUE(VirtualQuery(guest_ptr(0x30010000), &mbi, sizeof mbi));
    EXPECT_NE(mbi.State, (DWORD)MEM_COMMIT);

    /* a second write in the same block raises nothing */
    *(volatile u32 *)guest_ptr(0x3000FFF0) = 1;
    EXPECT_EQ(rt_on_demand_commit_count(), before + 1);
    EXPECT_EQ(*(volatile u32 *)guest_ptr(0x30001234), 0xDEADBEEFu);
    EXPECT_NE(test_log_text().find("note: committed guest page at 30001234 on demand host "),
              std::string::npos);
}

TEST(GuestMemory, OnlyTheFirstTwentyCommitsAreLogged)
{
    test_guest_memory();
    test_log_begin();
    u32 addr = 0x50000000;
    // Each step writes into a new 0x10000 block until 20 commits exist, leaving addr on a block
    // that has not been touched yet.
    while (rt_on_demand_commit_count() < 20) {
        guest_ptr(addr)[0] = 1;
        addr += 0x10000;
    }
    std::string log20 = test_log_text();
    guest_ptr(addr)[0] = 1; /* the 21st commit of the process */
    EXPECT_EQ(rt_on_demand_commit_count(), 21u);
    EXPECT_EQ(test_log_text(), log20);
    char line[64];
    snprintf(line, sizeof line, "at %08x", addr);
    EXPECT_EQ(test_log_text().find(line), std::string::npos);
}

TEST(GuestMemory, HelpersWrapAtFourGiB)
{
    test_guest_memory();
    // Little-endian bytes 11 and 22 go to FFFFFFFEh and FFFFFFFFh, and 33 and 44 wrap around to
    // addresses 0 and 1.
    guest_write32(0xFFFFFFFE, 0x44332211);
    EXPECT_EQ(guest_read8(0xFFFFFFFE), 0x11);
    EXPECT_EQ(guest_read8(0xFFFFFFFF), 0x22);
    EXPECT_EQ(guest_read8(0), 0x33);
    EXPECT_EQ(guest_read8(1), 0x44);
    EXPECT_EQ(guest_read32(0xFFFFFFFE), 0x44332211u);
    EXPECT_EQ(guest_read16(0xFFFFFFFF), 0x3322);

    const char text[] = "abcdefgh";
    guest_write_block(0xFFFFFFFC, text, 8);
    char back[9] = {0};
    guest_read_block(back, 0xFFFFFFFC, 8);
    EXPECT_STREQ(back, text);
    EXPECT_EQ(guest_read8(3), 'h');

    guest_fill(0xFFFFFFFD, 0x5A, 6);
    // The six bytes run from FFFFFFFDh to 2, so the byte at FFFFFFFCh still holds 'a' (61h) and
    // the 'h' at 3 is left alone.
    EXPECT_EQ(guest_read32(0xFFFFFFFC), 0x5A5A5A61u);
    EXPECT_EQ(guest_read8(2), 0x5A);
    EXPECT_EQ(guest_read8(3), 'h');

    guest_write8(0xFFFFFFFF, 'x');
    guest_write8(0, 'y');
    guest_write8(1, 0);
    char s[8];
    // Reading the string wraps from FFFFFFFFh to 0 and returns 2, the length without the
    // terminator.
    EXPECT_EQ(guest_read_string(s, sizeof s, 0xFFFFFFFF), 2u);
    EXPECT_STREQ(s, "xy");
}

TEST(GuestMemory, StringReadStopsAtTheLimit)
{
    test_guest_memory();
    guest_write_block(0x2000, "0123456789", 11);
    char s[5];
    // A 5-byte buffer holds four characters and the terminator, and the return value is the number
    // of characters copied.
    EXPECT_EQ(guest_read_string(s, sizeof s, 0x2000), 4u);
    EXPECT_STREQ(s, "0123");
}

TEST(GuestMemory, OverlappingCopiesKeepTheirSource)
{
    test_guest_memory();
    struct { u32 dst, src; } cases[] = {
        {0x3002, 0x3000}, {0x3000, 0x3002}, {0x1, 0xFFFFFFFE}, {0xFFFFFFFE, 0x1}};
    for (auto c : cases) {
        for (u32 i = 0; i < 8; i++)
            guest_write8(c.src + i, (u8)(i + 1));
        guest_copy(c.dst, c.src, 8);
        for (u32 i = 0; i < 8; i++)
            EXPECT_EQ(guest_read8(c.dst + i), i + 1) << std::hex << c.dst << " " << c.src;
    }
}

TEST(GuestMemory, ParityTable)
{
    test_guest_memory();
    // An entry is 1 when its index has an even number of set bits: 0 has none, 3 has two and FFh
    // has eight, while 1, 80h and FEh (seven bits) give 0.
    EXPECT_EQ(parity_table[0], 1);
    EXPECT_EQ(parity_table[1], 0);
    EXPECT_EQ(parity_table[3], 1);
    EXPECT_EQ(parity_table[0x80], 0);
    EXPECT_EQ(parity_table[0xFF], 1);
    EXPECT_EQ(parity_table[0xFE], 0);
}
