/* Video BIOS and VESA tests: registers in cpu, blocks in guest memory. */
#include "test_support.h"
#include "core/regs.h"
#include "services/descriptors.h"
#include "services/dpmi.h"
#include "services/services.h"
#include "video/frame.h"

#include <gtest/gtest.h>

#include <vector>

void mem_init(void);

namespace {

struct VideoBios : ::testing::Test {
    void SetUp() override
    {
        test_guest_memory();
        mem_init();
        rt_commit_guest(VESA_STORE_BASE, VESA_STORE_SIZE); /* video memory as the window module makes it */
        video_load_grey_ramp();
        memset(&cpu, 0, sizeof cpu);
        cpu.esp = 0x90000;
        seg_load(SEG_CS, SEL_CODE);
        seg_load(SEG_DS, SEL_DATA);
        seg_load(SEG_SS, SEL_DATA);
        seg_load(SEG_ES, SEL_DATA);
        test_log_begin();
    }
    /* AX = ax with the upper half of EAX kept. */
    static void int10(u32 ax)
    {
        set_lo16(&cpu.eax, ax);
        bios_int10();
    }
    static std::vector<u8> bytes(u32 addr, u32 n)
    {
        std::vector<u8> v(n);
        guest_read_block(v.data(), addr, n);
        return v;
    }
};

TEST_F(VideoBios, BiosModes)
{
    int10(0x0013);
    EXPECT_EQ(320u, video_width);
    EXPECT_EQ(200u, video_height);
    EXPECT_EQ(8u, video_bpp);
    EXPECT_EQ(0x13, guest_read8(0x449));
    int10(0x0F00);
    EXPECT_EQ(0x2813u, lo16(cpu.eax));
    int10(0x0083); /* bit 7: keep memory */
    EXPECT_EQ(0u, video_width);
    EXPECT_EQ(3u, bios_video_mode);
    int10(0x0F00);
    EXPECT_EQ(0x5003u, lo16(cpu.eax));
    EXPECT_EQ("video: BIOS mode 13\nvideo: BIOS mode 03\n", test_log_text());
}

TEST_F(VideoBios, SmallFunctionsKeepTheUpperHalves)
{
    struct { u32 ax, bx, want_eax, want_ebx, want_ecx, want_edx; } cases[] = {
        {0x0300, 0, 0xABCD0300u, 0xBBBB0000u, 0xCCCC0607u, 0xDDDD0000u},
        {0x0800, 0, 0xABCD0720u, 0xBBBB0000u, 0xCCCC1111u, 0xDDDD2222u},
        {0x1200, 0x0010, 0xABCD1200u, 0xBBBB0003u, 0xCCCC0009u, 0xDDDD2222u},
        {0x1200, 0x0020, 0xABCD1212u, 0xBBBB0020u, 0xCCCC1111u, 0xDDDD2222u},
        {0x1A00, 0, 0xABCD1A1Au, 0xBBBB0008u, 0xCCCC1111u, 0xDDDD2222u},
        {0x1A01, 0, 0xABCD1A01u, 0xBBBB0000u, 0xCCCC1111u, 0xDDDD2222u},
        {0x4F08, 0x0800, 0xABCD004Fu, 0xBBBB0600u, 0xCCCC1111u, 0xDDDD2222u},
        {0x4F04, 0, 0xABCD014Fu, 0xBBBB0000u, 0xCCCC1111u, 0xDDDD2222u},
        {0x4F0A, 0, 0xABCD014Fu, 0xBBBB0000u, 0xCCCC1111u, 0xDDDD2222u},
        {0x0100, 0, 0xABCD0100u, 0xBBBB0000u, 0xCCCC1111u, 0xDDDD2222u},
    };
    for (auto &c : cases) {
        cpu.eax = 0xABCD0000u | c.ax;
        cpu.ebx = 0xBBBB0000u | c.bx;
        cpu.ecx = 0xCCCC1111u;
        cpu.edx = 0xDDDD2222u;
        bios_int10();
        EXPECT_EQ(c.want_eax, cpu.eax) << std::hex << c.ax;
        EXPECT_EQ(c.want_ebx, cpu.ebx) << std::hex << c.ax;
        EXPECT_EQ(c.want_ecx, cpu.ecx) << std::hex << c.ax;
        EXPECT_EQ(c.want_edx, cpu.edx) << std::hex << c.ax;
    }
    int10(0x3300);
    EXPECT_EQ("video bios: ah=33 al=00 not provided\n", test_log_text());
}

TEST_F(VideoBios, VesaModeSetsAndQueries)
{
    struct { u32 bx, ax_out, width, bpp, reported; } cases[] = {
        {0x4101, 0x004F, 640, 8, 0x101},  /* bits 9-15 ignored */
        {0x0013, 0x004F, 320, 8, 0x13},   /* a BIOS mode through VESA */
        {0x0114, 0x004F, 800, 16, 0x114},
        {0x0112, 0x014F, 800, 16, 0x114}, /* not in the table: nothing changes */
        {0x010D, 0x004F, 320, 15, 0x10D},
    };
    for (auto &c : cases) {
        cpu.ebx = c.bx;
        int10(0x4F02);
        EXPECT_EQ(c.ax_out, lo16(cpu.eax)) << std::hex << c.bx;
        EXPECT_EQ(c.width, video_width) << std::hex << c.bx;
        EXPECT_EQ(c.bpp, video_bpp) << std::hex << c.bx;
        int10(0x4F03);
        EXPECT_EQ(c.reported, lo16(cpu.ebx)) << std::hex << c.bx;
    }
    std::string log = test_log_text();
    EXPECT_NE(std::string::npos, log.find("video: VESA mode 101 (640x480)\n"));
    EXPECT_NE(std::string::npos, log.find("video: BIOS mode 13\n"));
}

TEST_F(VideoBios, VbeInfoBlockOemTextAndModeList)
{
    guest_fill(0x2000, 0xEE, 0x200);
    cpu.edi = 0x2000;
    int10(0x4F00);
    EXPECT_EQ(0x004Fu, lo16(cpu.eax));
    std::vector<u8> want(256, 0);
    const u8 head[] = {'V', 'E', 'S', 'A', 0x02, 0x01, 0x00, 0x00, 0x50, 0x00, 0, 0, 0, 0,
                       0x00, 0x00, 0x54, 0x00, 64, 0};
    memcpy(want.data(), head, sizeof head);
    EXPECT_EQ(want, bytes(0x2000, 256));
    EXPECT_EQ(0xEE, guest_read8(0x2100));
    std::vector<u8> oem(16, 0);
    memcpy(oem.data(), "Tesmar Video", 12);
    EXPECT_EQ(oem, bytes(0x500, 16));
    const u16 modes[] = {0x100, 0x101, 0x103, 0x105, 0x10D, 0x10E, 0x110, 0x111, 0x113, 0x114};
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(modes[i], guest_read16(0x540 + 2 * i));
    EXPECT_EQ(0xFFFF, guest_read16(0x554));
}

TEST_F(VideoBios, ModeInfoBlocks)
{
    const u8 mode110[0x27] = {0x1B, 0, 0x07, 0, 64, 0, 64, 0, 0x00, 0xA0, 0, 0, 0, 0, 0, 0,
                              0x00, 0x05, 0x80, 0x02, 0xE0, 0x01, 8, 16, 1, 16, 1, 6, 0, 5, 1,
                              5, 10, 5, 5, 5, 0, 1, 15};
    const u8 mode100[0x27] = {0x1B, 0, 0x07, 0, 64, 0, 64, 0, 0x00, 0xA0, 0, 0, 0, 0, 0, 0,
                              0x80, 0x02, 0x80, 0x02, 0x90, 0x01, 8, 16, 1, 8, 1, 4, 0, 15, 1,
                              0, 0, 0, 0, 0, 0, 0, 0};
    const u8 mode10e[0x27] = {0x1B, 0, 0x07, 0, 64, 0, 64, 0, 0x00, 0xA0, 0, 0, 0, 0, 0, 0,
                              0x80, 0x02, 0x40, 0x01, 0xC8, 0x00, 8, 16, 1, 16, 1, 6, 0, 31, 1,
                              5, 11, 6, 5, 5, 0, 0, 0};
    struct { u32 mode; const u8 *head; } cases[] = {{0x0110, mode110}, {0xFE00 | 0x100, mode100}, {0x10E, mode10e}};
    for (auto &c : cases) {
        guest_fill(0x3000, 0xEE, 256);
        cpu.ecx = c.mode;
        cpu.edi = 0x3000;
        int10(0x4F01);
        EXPECT_EQ(0x004Fu, lo16(cpu.eax));
        std::vector<u8> want(256, 0);
        memcpy(want.data(), c.head, 0x27);
        EXPECT_EQ(want, bytes(0x3000, 256)) << std::hex << c.mode;
    }
    /* image pages of every mode */
    const u8 pages[10] = {15, 12, 7, 4, 31, 31, 5, 5, 3, 3};
    const u16 modes[] = {0x100, 0x101, 0x103, 0x105, 0x10D, 0x10E, 0x110, 0x111, 0x113, 0x114};
    for (int i = 0; i < 10; i++) {
        cpu.ecx = modes[i];
        int10(0x4F01);
        EXPECT_EQ(pages[i], guest_read8(0x3000 + 0x1D)) << std::hex << modes[i];
    }
    guest_fill(0x3000, 0xEE, 256);
    cpu.ecx = 0x107;
    int10(0x4F01);
    EXPECT_EQ(0x014Fu, lo16(cpu.eax));
    EXPECT_EQ(0xEE, guest_read8(0x3000));
}

TEST_F(VideoBios, PaletteRegistersAndBlocks)
{
    cpu.ebx = 0x0105;
    cpu.edx = 0x2A00;
    cpu.ecx = 0x1B0C;
    int10(0x1010); /* BX = 105h wraps to entry 5 */
    EXPECT_EQ(0x2A, dac_palette[5][0]);
    EXPECT_EQ(0x1B, dac_palette[5][1]);
    EXPECT_EQ(0x0C, dac_palette[5][2]);
    cpu.ebx = 0xAAAA0005u;
    cpu.ecx = 0xCCCC0000u;
    cpu.edx = 0xDDDD0000u;
    int10(0x1015);
    EXPECT_EQ(0xDDDD2A00u, cpu.edx);
    EXPECT_EQ(0xCCCC1B0Cu, cpu.ecx);

    /* a block that runs past entry 255 wraps to entry 0 */
    const u8 block[6] = {1, 2, 3, 4, 5, 0x46};
    guest_write_block(0x4000, block, 6);
    cpu.ebx = 255;
    cpu.ecx = 2;
    cpu.edx = 0x4000;
    int10(0x1012);
    EXPECT_EQ(1, dac_palette[255][0]);
    EXPECT_EQ(4, dac_palette[0][0]);
    EXPECT_EQ(6, dac_palette[0][2]); /* 6 bits kept */

    guest_fill(0x4100, 0xEE, 8);
    cpu.ebx = 0xFF;
    cpu.ecx = 2;
    cpu.edx = 0x4100;
    int10(0x1017);
    const u8 want[8] = {1, 2, 3, 4, 5, 6, 0xEE, 0xEE};
    EXPECT_EQ(std::vector<u8>(want, want + 8), bytes(0x4100, 8));
}

TEST_F(VideoBios, PaletteBlocksThatWrapAtFourGiBAreLeftAlone)
{
    /* CX = FFFFh entries from near the top of the space: the blocks would wrap
     * onto address 0 and over the program's start, so nothing is read or
     * written, and 4F09h says it failed. */
    guest_fill(0, 0xEE, 0x40000);
    std::vector<u8> low = bytes(0, 0x40000);
    std::vector<u8> pal(&dac_palette[0][0], &dac_palette[0][0] + sizeof dac_palette);
    cpu.ebx = 0;
    cpu.ecx = 0xFFFF;
    cpu.edx = 0xFFFFFFF0u;
    int10(0x1012);
    cpu.edx = 0xFFFFFFF8u;
    cpu.ecx = 0xFFFF;
    int10(0x1017);
    cpu.edi = 0xFFFFFFFCu;
    cpu.ecx = 0xFFFF;
    cpu.edx = 0;
    cpu.ebx = 0x01;
    int10(0x4F09);
    EXPECT_EQ(0x014Fu, lo16(cpu.eax));
    EXPECT_EQ(low, bytes(0, 0x40000));
    EXPECT_EQ(pal, std::vector<u8>(&dac_palette[0][0], &dac_palette[0][0] + sizeof dac_palette));
}

/* BL is not looked at: a get request (01h) sets the palette too and
 * writes nothing into the buffer. */
TEST_F(VideoBios, VbePaletteDataSetsWhateverBlAsks)
{
    const u8 entries[8] = {0x01, 0x02, 0x03, 0xFF, 0x3F, 0x20, 0x10, 0x00}; /* b, g, r, pad */
    for (u32 bl : {0x00u, 0x01u, 0x80u}) {
        guest_write_block(0x5000, entries, 8);
        video_set_dac(0x10, 0, 0, 0);
        video_set_dac(0x11, 0, 0, 0);
        cpu.ebx = bl;
        cpu.ecx = 2;
        cpu.edx = 0x10;
        cpu.edi = 0x5000;
        int10(0x4F09);
        EXPECT_EQ(0x004Fu, lo16(cpu.eax)) << bl;
        EXPECT_EQ(0x03, dac_palette[0x10][0]) << bl;
        EXPECT_EQ(0x02, dac_palette[0x10][1]) << bl;
        EXPECT_EQ(0x01, dac_palette[0x10][2]) << bl;
        EXPECT_EQ(0x10, dac_palette[0x11][0]) << bl;
        EXPECT_EQ(0x20, dac_palette[0x11][1]) << bl;
        EXPECT_EQ(0x3F, dac_palette[0x11][2]) << bl;
        EXPECT_EQ(std::vector<u8>(entries, entries + 8), bytes(0x5000, 8)) << bl << ": the buffer is left as it was";
    }
}

/* A guest that draws with the scan line length of 4F06h steps its lines by
 * the bytes per line of the mode's information block, in every mode. */
TEST_F(VideoBios, ScanLineLengthIsTheInformationBlocksBytesPerLine)
{
    const u16 modes[] = {0x100, 0x101, 0x103, 0x105, 0x10D, 0x10E, 0x110, 0x111, 0x113, 0x114};
    for (u16 mode : modes) {
        cpu.ecx = mode;
        cpu.edi = 0x3000;
        int10(0x4F01);
        u32 bytes_per_line = guest_read16(0x3000 + 0x10), width = guest_read16(0x3000 + 0x12);
        cpu.ebx = mode;
        int10(0x4F02);
        cpu.ebx = 0x0001;
        int10(0x4F06);
        EXPECT_EQ(0x004Fu, lo16(cpu.eax)) << std::hex << mode;
        EXPECT_EQ(bytes_per_line, lo16(cpu.ebx)) << std::hex << mode;
        EXPECT_EQ(width, lo16(cpu.ecx)) << std::hex << mode;
    }
    int10(0x0013);
    int10(0x4F06);
    EXPECT_EQ(320u, lo16(cpu.ebx));
    EXPECT_EQ(320u, lo16(cpu.ecx));
}

TEST_F(VideoBios, WindowScanLineAndDisplayStart)
{
    cpu.ebx = 0x111;
    int10(0x4F02);
    cpu.ebx = 0x0000;
    cpu.edx = 3;
    int10(0x4F05);
    EXPECT_EQ(3u, vesa_bank);
    cpu.ebx = 0x0100;
    cpu.edx = 0xDDDD0000u;
    int10(0x4F05);
    EXPECT_EQ(0xDDDD0003u, cpu.edx);
    int10(0x4F06);
    EXPECT_EQ(1280u, lo16(cpu.ebx)) << "bytes of a 16-bit line";
    EXPECT_EQ(640u, lo16(cpu.ecx));
    EXPECT_EQ(480u, lo16(cpu.edx));

    test_log_begin();
    for (int i = 0; i < 25; i++) {
        cpu.ebx = 0x01;
        cpu.ecx = 77;
        cpu.edx = 88;
        int10(0x4F07);
        EXPECT_EQ(0u, lo16(cpu.ecx));
        EXPECT_EQ(0u, lo16(cpu.edx));
    }
    std::string log = test_log_text();
    size_t lines = 0;
    for (size_t at = 0; (at = log.find("vbe 4f07", at)) != std::string::npos; at++)
        lines++;
    /* the first 20 calls of the process log; no other test here calls it */
    EXPECT_EQ(20u, lines);
    test_log_begin();
    int10(0x4F07);
    EXPECT_EQ("", test_log_text());
}

TEST_F(VideoBios, RealModeSimulationWritesAtSegmentTimes16)
{
    guest_fill(0x6000, 0, 0x40);
    guest_write16(0x6000 + RMCS_ES, 0x0700);  /* ES:DI = 0700:0010 = 7010h */
    guest_write32(0x6000 + RMCS_EDI, 0x0010);
    guest_write32(0x6000 + RMCS_EAX, 0x4F00);
    guest_fill(0x7000, 0xEE, 0x200);
    cpu.ebx = 0x10;
    cpu.edi = 0x6000;
    set_lo16(&cpu.eax, 0x0300);
    dpmi_int31();
    EXPECT_EQ(0x004Fu, guest_read32(0x6000 + RMCS_EAX) & 0xFFFF);
    EXPECT_EQ(0xEE, guest_read8(0x700F));
    EXPECT_EQ('V', guest_read8(0x7010));
    EXPECT_EQ(0x0102, guest_read16(0x7014));
}

} // namespace
