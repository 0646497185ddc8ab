/* Video BIOS and VESA calls a careless or hostile guest makes: information
 * and palette buffers at the end of the program's memory or wrapping at
 * 4 GiB, and window positions past the video memory.  A call that cannot be
 * carried out in full touches nothing and, where the function can say so,
 * answers failure. */
#include "test_support.h"
#include "core/regs.h"
#include "services/descriptors.h"
#include "services/mem.h"
#include "services/services.h"
#include "video/frame.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct VideoBiosHostile : ::testing::Test {
    void SetUp() override
    {
        test_guest_memory();
        mem_init();
        rt_commit_guest(VESA_STORE_BASE, VESA_STORE_SIZE);
        video_load_grey_ramp();
        memset(&cpu, 0, sizeof cpu);
        seg_load(SEG_ES, SEL_DATA);
        test_log_begin();
    }
    static void int10(u32 ax)
    {
        set_lo16(&cpu.eax, ax);
        bios_int10();
    }
    static std::string bytes(u32 addr, u32 n)
    {
        std::string s(n, '\0');
        guest_read_block(&s[0], addr, n);
        return s;
    }
    static std::string palette() { return std::string((const char *)dac_palette, sizeof dac_palette); }
};

/* 4F00h and 4F01h write 256 bytes: a block one byte short of room below the
 * heap top, above it, or wrapping at 4 GiB onto the BIOS data is refused
 * whole, the OEM text and mode list included. */
TEST_F(VideoBiosHostile, InformationBlocksOnlyInsideTheProgram)
{
    const u32 top = heap_top;
    struct {
        u32 at;
        u32 ax_out;
    } places[] = {
        {top - 256, 0x004F},  /* the last 256 bytes */
        {top - 255, 0x014F},  /* one byte past */
        {top + 0x1000, 0x014F},
        {0xFFFFFF80u, 0x014F}, /* would wrap onto 0-7Fh */
    };
    for (u32 ax : {0x4F00u, 0x4F01u}) {
        for (auto &p : places) {
            guest_fill(0, 0xEE, 0x600);
            guest_fill(p.at, 0xEE, 256);
            const std::string low = bytes(0, 0x600), before = bytes(p.at, 256);
            cpu.eax = 0;
            cpu.ecx = 0x101;
            cpu.edi = p.at;
            int10(ax);
            EXPECT_EQ(p.ax_out, lo16(cpu.eax)) << std::hex << ax << " at " << p.at;
            if (p.ax_out == 0x004F) {
                EXPECT_EQ(ax == 0x4F00 ? 'V' : 0x1B, guest_read8(p.at)) << std::hex << ax;
                continue;
            }
            EXPECT_EQ(before, bytes(p.at, 256)) << std::hex << ax << " at " << p.at;
            EXPECT_EQ(low, bytes(0, 0x600)) << std::hex << ax << " at " << p.at << ": low memory kept";
            EXPECT_NE(std::string::npos, test_log_text().find("runs past the program's memory"));
        }
    }
}

/* Palette blocks of CX entries (3 bytes for 1012h and 1017h, 4 for 4F09h)
 * whose last byte lies past the heap top are neither read nor written; one
 * that ends exactly at the top is carried out. */
TEST_F(VideoBiosHostile, PaletteBlocksOnlyInsideTheProgram)
{
    const u32 top = heap_top;
    struct {
        u32 ax, size;
    } fns[] = {{0x1012, 3}, {0x1017, 3}, {0x4F09, 4}};
    for (auto &f : fns) {
        for (u32 past : {0u, 1u}) {
            const u32 count = 300; /* runs past entry 255 as well */
            const u32 at = top - count * f.size + past;
            video_load_grey_ramp();
            for (u32 i = 0; i < count * f.size; i++)
                guest_write8(at + i, (u8)(0x20 + i % 7));
            const std::string pal = palette(), buf = bytes(at, count * f.size);
            cpu.eax = 0;
            cpu.ebx = 0;
            cpu.ecx = count;
            cpu.edx = f.ax == 0x4F09 ? 0 : at;
            cpu.edi = at;
            int10(f.ax);
            if (f.ax == 0x4F09) {
                EXPECT_EQ(past ? 0x014Fu : 0x004Fu, lo16(cpu.eax)) << past;
            }
            if (past) {
                EXPECT_EQ(pal, palette()) << std::hex << f.ax;
                EXPECT_EQ(buf, bytes(at, count * f.size)) << std::hex << f.ax;
            } else if (f.ax == 0x1017) {
                EXPECT_EQ(dac_palette[299 & 0xFF][0], guest_read8(top - 3)) << "the last entry read";
            } else {
                EXPECT_NE(pal, palette()) << std::hex << f.ax;
            }
        }
    }
}

/* 4F05h with a window position past the 4 MiB of video memory moves nothing
 * and fails; the last bank that exists still works. */
TEST_F(VideoBiosHostile, WindowPositionsPastTheVideoMemoryFail)
{
    cpu.ebx = 0x101;
    int10(0x4F02);
    cpu.ebx = 0;
    cpu.edx = 5;
    int10(0x4F05);
    ASSERT_EQ(5u, vesa_bank);
    guest_fill(0xA0000, 0x55, 16);
    for (u32 dx : {64u, 65u, 0x8000u, 0xFFFFu}) {
        cpu.ebx = 0;
        cpu.edx = dx;
        int10(0x4F05);
        EXPECT_EQ(0x014Fu, lo16(cpu.eax)) << dx;
        EXPECT_EQ(5u, vesa_bank) << dx;
        EXPECT_EQ(0x55, guest_read8(0xA0000)) << dx;
        cpu.ebx = 0x0100; /* get */
        int10(0x4F05);
        EXPECT_EQ(0x004Fu, lo16(cpu.eax));
        EXPECT_EQ(5u, lo16(cpu.edx));
    }
    cpu.ebx = 0;
    cpu.edx = 63;
    int10(0x4F05);
    EXPECT_EQ(0x004Fu, lo16(cpu.eax));
    EXPECT_EQ(63u, vesa_bank);
}

} // namespace
