/* fpu.cpp: the x87 state to and from a guest FSAVE image (32-bit
 * protected-mode layout, 108 bytes). */
#include "rt.h"

#define FSAVE_SIZE 108
// The eight 10-byte registers start at 1Ch: 1Ch + 8 * 10 = 108, the whole image.
#define FSAVE_REGS 0x1C
#define STATUS_TOP_MASK 0x3800u

static void write_f80(u32 addr, const f80 *v)
{
    guest_write_block(addr, v, 10);
}

static void read_f80(u32 addr, f80 *v)
{
    memset(v, 0, sizeof *v);
    guest_read_block(v, addr, 10);
}

void fpu_save(u32 addr)
{
    guest_fill(addr, 0, FSAVE_SIZE);
    guest_write16(addr, cpu.fpu_control);
    // Bits 11-13 of the status word carry fpu_top; for example, top 5 stores 2800h there.
    guest_write16(addr + 4, (u16)((cpu.fpu_status & ~STATUS_TOP_MASK) | (cpu.fpu_top & 7) << 11));
    for (u32 i = 0; i < 8; i++)
        write_f80(addr + FSAVE_REGS + 10 * i, &cpu.fpr[(cpu.fpu_top + i) & 7]);
    // After the image is written, the state is reset: top 0, status 0, control 37Fh.
    cpu.fpu_top = 0;
    cpu.fpu_status = 0;
    cpu.fpu_control = 0x37F;
}

void fpu_restore(u32 addr)
{
    cpu.fpu_control = guest_read16(addr);
    u16 status = guest_read16(addr + 4);
    // Top must be set before the loop, which maps image slots to fpr through it.
    cpu.fpu_top = (status & STATUS_TOP_MASK) >> 11;
    // The mask clears the TOP bits, so fpu_status never holds them; fpu_top does.
    cpu.fpu_status = (u16)(status & 0xC7FFu);
    for (u32 i = 0; i < 8; i++)
        read_f80(addr + FSAVE_REGS + 10 * i, &cpu.fpr[(cpu.fpu_top + i) & 7]);
}
