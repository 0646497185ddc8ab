/* Calls a careless or hostile guest makes to int 31h: conventional blocks
 * grown over their neighbours, descriptors rewritten under loaded segment
 * registers, mappings and memory blocks of absurd sizes, free memory figures
 * taken at their word.  Each answer is either the work done or a failure
 * with the error the call defines; nothing else in the guest changes. */
#include "dpmi_fixture.h"

typedef Extender DpmiHostile;

static u32 bx_cx_of() { return (cpu.ebx & 0xFFFF) << 16 | (cpu.ecx & 0xFFFF); }

/* ---- conventional memory ---------------------------------------------------- */

class DpmiDosResize : public Extender {
  protected:
    /* Allocates a conventional block through 0100h; returns its selector. */
    u16 dos_block(u16 paragraphs)
    {
        cpu.ebx = paragraphs;
        int31(0x0100);
        EXPECT_EQ(0u, cpu.cf);
        return dx();
    }

    /* 0102h: returns the carry; AX and BX hold what the call left. */
    u32 resize(u16 selector, u16 paragraphs)
    {
        cpu.eax = 0xABCD0000u;
        cpu.ebx = 0x55550000u | paragraphs;
        cpu.edx = selector;
        int31(0x0102);
        return cpu.cf;
    }
};

/* The last block grows in place up to the end of conventional memory; the
 * bytes it gains are clear and the next block starts behind it. */
TEST_F(DpmiDosResize, LastBlockGrowsInPlace)
{
    u16 first = dos_block(0x10);
    u16 last = dos_block(0x10); /* 10100h..101FFh */
    guest_fill(0x10200, 0xEE, 0x200);

    EXPECT_EQ(0u, resize(last, 0x30));
    EXPECT_EQ(0xABCD0102u, cpu.eax);
    EXPECT_EQ(0x10400u, dos_mem_top);
    EXPECT_EQ(0x10100u, sel_base(last));
    EXPECT_EQ(0x2FFu, sel_limit(last));
    for (u32 a = 0x10200; a < 0x10400; a++)
        ASSERT_EQ(0, guest_read8(a)) << a;
    EXPECT_EQ(0xFFu, sel_limit(first));

    cpu.ebx = 1;
    int31(0x0100);
    EXPECT_EQ(0x1040, ax()); /* behind the grown block */

    /* a zero-paragraph block at the top grows too */
    u16 empty = dos_block(0);
    EXPECT_EQ(0u, resize(empty, 2));
    EXPECT_EQ(0x10430u, dos_mem_top);
    EXPECT_EQ(0x1Fu, sel_limit(empty));
}

/* A grow that would take memory another block holds, or memory past the end
 * of conventional memory, fails with "not enough memory" and the most the
 * block can have; no block and no limit changes. */
TEST_F(DpmiDosResize, GrowIntoANeighbourOrPastTheEndFails)
{
    u16 inner = dos_block(0x10);
    u16 outer = dos_block(0x20);
    guest_fill(0x10100, 0x5A, 0x200); /* the outer block's data */
    struct {
        u16 selector;
        u16 paragraphs;
        u16 most;
    } cases[] = {
        {inner, 0x11, 0x10},
        {inner, 0xFFFF, 0x10},
        {outer, 0xFFFF, (0x9F000 - 0x10100) / 16},
        {outer, (0x9F000 - 0x10100) / 16 + 1, (0x9F000 - 0x10100) / 16},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.paragraphs);
        EXPECT_EQ(1u, resize(c.selector, c.paragraphs));
        EXPECT_EQ(0xABCD0008u, cpu.eax);
        EXPECT_EQ(0x55550000u | c.most, cpu.ebx);
        EXPECT_EQ(0x10300u, dos_mem_top);
        EXPECT_EQ(0xFFu, sel_limit(inner));
        EXPECT_EQ(0x1FFu, sel_limit(outer));
    }
    for (u32 a = 0x10100; a < 0x10300; a++)
        ASSERT_EQ(0x5A, guest_read8(a)) << a;

    /* the most it reported is what it then gets */
    EXPECT_EQ(0u, resize(outer, (0x9F000 - 0x10100) / 16));
    EXPECT_EQ(0x9F000u, dos_mem_top);
}

/* Shrinking, or keeping the size, succeeds and changes nothing: the block
 * keeps its memory, so growing back to the old size succeeds in place. */
TEST_F(DpmiDosResize, ShrinkAndSameSizeKeepTheBlock)
{
    u16 inner = dos_block(0x10);
    dos_block(0x10);
    for (u16 paragraphs : {0x10, 0x08, 0x00, 0x10}) {
        SCOPED_TRACE(paragraphs);
        EXPECT_EQ(0u, resize(inner, paragraphs));
        EXPECT_EQ(0xABCD0102u, cpu.eax);
        EXPECT_EQ(0x10200u, dos_mem_top);
        EXPECT_EQ(0xFFu, sel_limit(inner));
    }
}

/* A selector that names no conventional block cannot grow: "invalid memory
 * block", nothing changes. */
TEST_F(DpmiDosResize, GrowOfASelectorThatIsNoBlockFails)
{
    dos_block(0x10);
    cpu.ebx = 0xB800;
    int31(0x0002);
    u16 video = ax();
    u16 heap = sel_alloc(HEAP_BASE, 0xFFF);
    u16 unaligned = sel_alloc(0x10008, 0x7);
    for (u16 selector : {(u16)SEL_DATA, (u16)SEL_PSP, video, heap, unaligned, (u16)0x01F7}) {
        SCOPED_TRACE(selector);
        u32 limit = sel_limit(selector);
        EXPECT_EQ(1u, resize(selector, 0x2000));
        EXPECT_EQ(0xABCD0009u, cpu.eax);
        EXPECT_EQ(0x10100u, dos_mem_top);
        EXPECT_EQ(limit, sel_limit(selector));
    }
}

/* ---- descriptors ------------------------------------------------------------- */

/* Setting a descriptor from an image gives the segment registers that hold
 * the selector the new base at once, as setting the base alone does. */
TEST_F(DpmiHostile, SetDescriptorRefreshesLoadedSegmentRegisters)
{
    u16 s = sel_alloc(0x20000, 0xFFFF);
    u16 other = sel_alloc(0x20000, 0xFFFF);
    seg_load(SEG_ES, s);
    seg_load(SEG_FS, s);
    seg_load(SEG_GS, other);
    const u8 image[8] = {0xFF, 0xFF, 0x00, 0x00, 0x34, 0xF2, 0xCF, 0x12}; /* base 12340000h */
    guest_write_block(0x3000, image, sizeof image);
    cpu.ebx = s;
    cpu.edi = 0x3000 - 0x20000; /* ES:EDI, through the old ES base */
    int31(0x000C);
    EXPECT_EQ(0u, cpu.cf);
    EXPECT_EQ(0x12340000u, sel_base(s));
    EXPECT_EQ(0x12340000u, cpu.seg_base[SEG_ES]);
    EXPECT_EQ(0x12340000u, cpu.seg_base[SEG_FS]);
    EXPECT_EQ(0x20000u, cpu.seg_base[SEG_GS]);
    EXPECT_EQ(0u, cpu.seg_base[SEG_DS]);

    /* the code and data selectors of the program follow too */
    cpu.ebx = SEL_DATA;
    cpu.edi = 0x3000 - 0x12340000u;
    int31(0x000C);
    EXPECT_EQ(0x12340000u, cpu.seg_base[SEG_DS]);
    EXPECT_EQ(0x12340000u, cpu.seg_base[SEG_SS]);
    EXPECT_EQ(0u, cpu.seg_base[SEG_CS]);
}

/* ---- linear memory ----------------------------------------------------------- */

/* A physical region that runs past 4 GiB has no linear address: the mapping
 * fails with "invalid value" and BX:CX keep the physical address. */
TEST_F(DpmiHostile, MappingPastFourGigabytesFails)
{
    struct {
        u32 physical, size;
        u32 cf;
    } cases[] = {
        {0xE0000000u, 0x400000u, 0},   /* the frame store */
        {0xFFFFF000u, 0x1000u, 0},     /* ends exactly at 4 GiB */
        {0x000A0000u, 0u, 0},          /* nothing to map */
        {0xFFFFF000u, 0x1001u, 1},     /* one byte past */
        {0x00001000u, 0xFFFFFFFFu, 1}, /* absurd size */
        {0xFFFFFFFFu, 2u, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.physical);
        cpu.eax = 0xABCD0000u;
        cpu.ebx = 0x77770000u | c.physical >> 16;
        cpu.ecx = 0x88880000u | (c.physical & 0xFFFF);
        cpu.esi = 0x99990000u | c.size >> 16;
        cpu.edi = 0x66660000u | (c.size & 0xFFFF);
        int31(0x0800);
        EXPECT_EQ(c.cf, cpu.cf);
        EXPECT_EQ(c.cf ? 0xABCD8021u : 0xABCD0800u, cpu.eax);
        EXPECT_EQ(c.physical, bx_cx_of());
        EXPECT_EQ(0x77770000u, cpu.ebx & 0xFFFF0000u);
    }
}

/* The largest free block that 0500h reports is what 0501h then grants, and
 * afterwards the report and the allocator agree that nothing is left. */
TEST_F(DpmiHostile, FreeMemoryFiguresMatchWhatAnAllocationGets)
{
    heap_top = 0xE000000u;
    cpu.edi = 0x2000;
    int31(0x0500);
    u32 largest = guest_read32(0x2000);
    EXPECT_EQ(0x1000000u, largest);
    EXPECT_EQ(largest / 4096, guest_read32(0x2004));

    cpu.ebx = largest >> 16;
    cpu.ecx = largest & 0xFFFF;
    int31(0x0501);
    EXPECT_EQ(0u, cpu.cf);
    EXPECT_EQ(0xE000000u, bx_cx_of());
    EXPECT_EQ(HEAP_END, heap_top);

    cpu.edi = 0x2000; /* 0501h handed back DI = 0 */
    int31(0x0500);
    EXPECT_EQ(0u, guest_read32(0x2000));
    EXPECT_EQ(0u, guest_read32(0x2004));
    cpu.ebx = 0;
    cpu.ecx = 1;
    int31(0x0501);
    EXPECT_EQ(1u, cpu.cf);
    EXPECT_EQ(0x8013, ax());
}

/* Resizes to sizes that round past 4 GiB never fit: the block stays where
 * and as it was.  Resizes to 0 or to the same size keep the address and the
 * contents, and the handle keeps naming the block. */
TEST_F(DpmiHostile, ResizeToAbsurdSizesKeepsTheBlock)
{
    cpu.ebx = 0;
    cpu.ecx = 0x3000;
    int31(0x0501);
    u32 base = bx_cx_of();
    u16 handle = (u16)cpu.esi;
    for (u32 i = 0; i < 0x3000; i++)
        guest_write8(base + i, (u8)(i * 13 + 1));
    u32 top = heap_top;

    struct {
        u32 size;
        u32 cf;
        u32 size_after;
    } cases[] = {
        {0xFFFFFFFFu, 1, 0x3000}, {0xFFFFF001u, 1, 0x3000}, {0xFFFFF000u, 1, 0x3000},
        {0x3000u, 0, 0x3000},     {0u, 0, 0},               {0x2FFFu, 0, 0x2FFF},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.size);
        cpu.eax = 0;
        cpu.ebx = c.size >> 16;
        cpu.ecx = c.size & 0xFFFF;
        cpu.esi = handle;
        int31(0x0503);
        EXPECT_EQ(c.cf, cpu.cf);
        if (c.cf)
            EXPECT_EQ(0x8013, ax());
        else
            EXPECT_EQ(base, bx_cx_of());
        EXPECT_EQ(base, dpmi_blocks[0].base);
        EXPECT_EQ(c.size_after, dpmi_blocks[0].size);
        EXPECT_EQ(0x3000u, dpmi_blocks[0].granted);
        EXPECT_EQ(top, heap_top);
        EXPECT_EQ(0u, heap_free_count);
    }
    for (u32 i = 0; i < 0x3000; i++)
        ASSERT_EQ((u8)(i * 13 + 1), guest_read8(base + i)) << i;

    cpu.esi = handle;
    int31(0x0502);
    EXPECT_EQ(0u, cpu.cf);
    EXPECT_TRUE(heap_free_count == 1 && heap_free_list[0].base == base && heap_free_list[0].size == 0x3000);
}
