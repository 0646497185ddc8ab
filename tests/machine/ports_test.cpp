/* The I/O port entries of generated code. */
#include "machine_fixture.h"
#include "video/frame.h"

// Four byte reads of 3DAh alternate 09h, 00h, 09h, 00h, starting with 09h, and leave no log line,
// so 3DAh counts as a known port.
TEST_F(Machine, StatusPortAlternates)
{
    u8 seen[4];
    for (int i = 0; i < 4; i++)
        seen[i] = port_in8(0x3DA, 0x401000);
    EXPECT_EQ(seen[0], 0x09);
    EXPECT_EQ(seen[1], 0x00);
    EXPECT_EQ(seen[2], 0x09);
    EXPECT_EQ(seen[3], 0x00);
    EXPECT_EQ(test_log_text(), "");
}

TEST_F(Machine, FixedInputPorts)
{
    port60_value = 0x2A;
    struct {
        u16 port;
        u8 value;
    } cases[] = {{0x60, 0x2A}, {0x61, 0x20}, {0x64, 0x1C}, {0x201, 0xFF}, {0x3C0, 0xFF}};
    for (auto &c : cases)
        EXPECT_EQ(port_in8(c.port, 0x401000), c.value) << std::hex << c.port;
    // At 32 bits 3DAh reads as all ones and is logged as unknown, unlike the byte reads above, so
    // its status behaviour holds only for byte reads.
    EXPECT_EQ(port_in32(0x3DA, 0x401010), 0xFFFFFFFFu);
    EXPECT_EQ(test_log_text(),
              "port in 0201 first used at 00401000\n"
              "port in 03c0 first used at 00401000\n"
              "port in 03da first used at 00401010\n");
}

TEST_F(Machine, DacWriteSequence)
{
    port_out8(0x3C8, 0x10, 0x401000);
    port_out8(0x3C9, 0x3F, 0x401002);
    port_out8(0x3C9, 0x20, 0x401004);
    // Cleared here so that the check below shows the write that completes the triple sets it
    // again.
    dac_dirty = 0;
    // Entry 11h is prefilled so the check after the next write shows one component alone does not
    // change the entry; it is stored only when all three have arrived.
    memset(dac_palette[0x11], 0x2B, 3);
    // 41h & 3Fh = 01h, which is the blue value checked below.
    port_out8(0x3C9, 0x41, 0x401006); /* kept as a 6-bit value */
    EXPECT_EQ(dac_palette[0x10][0], 0x3F);
    EXPECT_EQ(dac_palette[0x10][1], 0x20);
    EXPECT_EQ(dac_palette[0x10][2], 0x01);
    EXPECT_EQ(dac_dirty, 1);

    port_out8(0x3C9, 0x05, 0x401008); /* a fourth write begins entry 11h */
    EXPECT_EQ(dac_palette[0x11][0], 0x2B);
    port_out8(0x3C9, 0x06, 0x401008);
    port_out8(0x3C9, 0x07, 0x401008);
    EXPECT_EQ(dac_palette[0x11][0], 0x05);
    EXPECT_EQ(dac_palette[0x11][1], 0x06);
    EXPECT_EQ(dac_palette[0x11][2], 0x07);
    // Completing entry 11h moves the write index on to 12h.
    EXPECT_EQ(dac_write_index, 0x12u);

    /* the index wraps after entry FFh; a new index restarts the triple */
    port_out8(0x3C8, 0xFF, 0x401000);
    // This leaves the component counter at 1; rewriting 3C8h resets it, so the next three writes
    // fill FFh from red.
    port_out8(0x3C9, 0x01, 0x401000);
    port_out8(0x3C8, 0xFF, 0x401000);
    for (int i = 0; i < 3; i++)
        port_out8(0x3C9, (u8)(0x11 + i), 0x401000);
    EXPECT_EQ(dac_palette[0xFF][0], 0x11);
    EXPECT_EQ(dac_palette[0xFF][2], 0x13);
    // FFh + 1 wraps to 0.
    EXPECT_EQ(dac_write_index, 0u);
    EXPECT_EQ(test_log_text(), "");
}

TEST_F(Machine, DacReadSequence)
{
    const u8 a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
    memcpy(dac_palette[0x20], a, 3);
    memcpy(dac_palette[0x21], b, 3);
    // Writing 3C7h sets the read index; six reads then give 20h and 21h component by component,
    // ending at 22h.
    port_out8(0x3C7, 0x20, 0x401000);
    for (u8 want = 1; want <= 6; want++)
        EXPECT_EQ(port_in8(0x3C9, 0x401002), want);
    EXPECT_EQ(dac_read_index, 0x22u);

    /* reading and writing share one component counter */
    port_out8(0x3C7, 0x20, 0x401000);
    EXPECT_EQ(port_in8(0x3C9, 0x401002), 1);
    // Writing the write index resets the shared counter to 0 and leaves the read index at 20h, so
    // the next read is red of entry 20h again.
    port_out8(0x3C8, 0x30, 0x401000);
    EXPECT_EQ(dac_component, 0u);
    EXPECT_EQ(port_in8(0x3C9, 0x401002), 1); /* entry 20h from its start again */
}

TEST_F(Machine, CrtcWritesAreStoredAndTheFirstSixtyLogged)
{
    port_out16(0x3D4, 0x8009, 0x401000); /* index 9, then 80h to 3D5h */
    EXPECT_EQ(crtc_index, 0x09);
    EXPECT_EQ(crtc_regs[9], 0x80);
    // The log keeps 49h as written, but the store goes to 49h & 3Fh = 09h.
    port_out8(0x3D4, 0x49, 0x401004); /* the register number wraps at 40h */
    port_out8(0x3D5, 0x1F, 0x401006);
    EXPECT_EQ(crtc_regs[9], 0x1F);
    EXPECT_EQ(test_log_text(), "crtc 09 = 80 at 00401000\ncrtc 49 = 1f at 00401006\n");

    // One log line remains before the limit of sixty: the write at 401008h is logged, the next one
    // is stored but silent.
    crtc_log_count = 59;
    test_log_begin();
    port_out8(0x3D5, 0x01, 0x401008);
    port_out8(0x3D5, 0x02, 0x40100A);
    EXPECT_EQ(crtc_regs[9], 0x02);
    EXPECT_EQ(test_log_text(), "crtc 49 = 01 at 00401008\n");
}

TEST_F(Machine, InterruptControllerWritesAreIgnored)
{
    // Each controller port takes a write with no log line.
    for (u16 port : {0x20, 0x21, 0xA0, 0xA1})
        port_out8(port, 0x20, 0x401000);
    EXPECT_EQ(test_log_text(), "");
}

TEST_F(Machine, UnknownPortsAreLoggedOnFirstUsePerDirection)
{
    port_in8(0x300, 0x401000);
    port_in8(0x300, 0x401010);
    port_out8(0x300, 1, 0x401020);
    port_out8(0x300, 1, 0x401030);
    // No new line here: out 300h was already logged, whatever the width.
    port_out32(0x300, 1, 0x401040);
    port_out16(0x3CE, 0xFF08, 0x401050); /* 08h to 3CEh, FFh to 3CFh */
    EXPECT_EQ(test_log_text(),
              "port in 0300 first used at 00401000\n"
              "port out 0300 first used at 00401020\n"
              "port out 03ce first used at 00401050\n"
              "port out 03cf first used at 00401050\n");
}

TEST_F(Machine, SixtyFifthUnknownPortIsLoggedEveryTime)
{
    for (u16 p = 0; p < 64; p++)
        port_in8((u16)(0x700 + p), 0x401000);
    // The 64 distinct input keys fill the remembered set.
    EXPECT_EQ(port_log_key_count, 64u);
    test_log_begin();
    port_in8(0x700, 0x401000); /* remembered: silent */
    // 800h cannot be remembered once the set is full, so it is logged on each use.
    port_in8(0x800, 0x401010);
    port_in8(0x800, 0x401020);
    port_out8(0x700, 0, 0x401030); /* other direction: a new key */
    EXPECT_EQ(test_log_text(),
              "port in 0800 first used at 00401010\n"
              "port in 0800 first used at 00401020\n"
              "port out 0700 first used at 00401030\n");
}
