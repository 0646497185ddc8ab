/* The int 31h service, called as generated code calls it: registers in cpu,
 * results in cpu and guest memory. */
#include "dpmi_fixture.h"
#include "dos.h"
#include "../core/machine.h"

#include <stdlib.h>

#include <string>
#include <vector>

typedef Extender Dpmi;

/* ---- descriptors ---------------------------------------------------------- */

TEST_F(Dpmi, AllocDescriptorsAtLeastOne)
{
    cpu.eax = 0xABCD0000u;
    cpu.cf = 1;
    cpu.ecx = 0;
    int31(0x0000);
    EXPECT_EQ(0u, cpu.cf);
    EXPECT_EQ(0xABCD0087u, cpu.eax); /* upper half kept */
    EXPECT_EQ(0u, sel_base(0x87));
    EXPECT_EQ(0xFFFFFFFFu, sel_limit(0x87));
    EXPECT_EQ(0, sel_entry(0x8F)->present);
}

TEST_F(Dpmi, AllocThreeDescriptorsOnAFreshTable)
{
    cpu.ecx = 3;
    int31(0x0000);
    EXPECT_EQ(0x0087, ax());
    for (u16 s : {0x87, 0x8F, 0x97})
        EXPECT_EQ(1, sel_entry(s)->present) << s;
    EXPECT_EQ(0, sel_entry(0x9F)->present);
}

TEST_F(Dpmi, SegmentToDescriptorNeverReuses)
{
    cpu.ebx = 0xB800;
    int31(0x0002);
    u16 first = ax();
    cpu.ebx = 0xB800;
    int31(0x0002);
    EXPECT_NE(first, ax());
    EXPECT_EQ(0xB8000u, sel_base(ax()));
    EXPECT_EQ(0xFFFFu, sel_limit(ax()));
    int31(0x0003);
    EXPECT_EQ(8, ax());
}

TEST_F(Dpmi, BaseAndLimitFunctions)
{
    u16 s = sel_alloc(0, 0xFFFFFFFFu);
    seg_load(SEG_DS, s);
    seg_load(SEG_FS, s);
    cpu.ebx = s;
    cpu.ecx = 0x0012;
    cpu.edx = 0x3456;
    int31(0x0007);
    EXPECT_EQ(0x123456u, cpu.seg_base[SEG_DS]); /* the loaded DS follows at once */
    EXPECT_EQ(0x123456u, cpu.seg_base[SEG_FS]);
    EXPECT_EQ(0u, cpu.seg_base[SEG_ES]);

    cpu.ecx = cpu.edx = 0xFFFF0000u;
    int31(0x0006);
    EXPECT_EQ(0xFFFF0012u, cpu.ecx);
    EXPECT_EQ(0xFFFF3456u, cpu.edx);

    cpu.ecx = 0x0001;
    cpu.edx = 0x0000;
    int31(0x0008);
    EXPECT_EQ(0x10000u, sel_limit(s));

    int31(0x000A); /* alias: same base, flat limit */
    u16 alias = ax();
    EXPECT_NE(s, alias);
    EXPECT_EQ(0x123456u, sel_base(alias));
    EXPECT_EQ(0xFFFFFFFFu, sel_limit(alias));
    EXPECT_EQ(0u, cpu.cf);
}

TEST_F(Dpmi, SetBaseMakesAFreeEntryPresent)
{
    cpu.ebx = 0x00A7; /* entry 20, never allocated */
    cpu.ecx = 0;
    cpu.edx = 0x8000;
    int31(0x0007);
    EXPECT_EQ(1, descriptors[20].present);
    EXPECT_EQ(0x8000u, sel_base(0xA7));
    EXPECT_EQ(0u, sel_limit(0xA7)); /* limit never set */
}

TEST_F(Dpmi, FreedDescriptorKeepsItsBase)
{
    u16 s = sel_alloc(0x7000, 0x7FF);
    cpu.ebx = s;
    int31(0x0001);
    EXPECT_EQ(0xFFFFFFFFu, sel_limit(s));
    EXPECT_EQ(0x7000u, sel_base(s));
    seg_load(SEG_GS, s);
    EXPECT_EQ(0x7000u, cpu.seg_base[SEG_GS]);
}

TEST_F(Dpmi, DescriptorImages)
{
    u16 big = sel_alloc(0x12345678u, 0xFFFFF);
    u16 pages = sel_alloc(0xBC000000u, 0x100000);
    struct {
        u16 selector;
        u8 image[8];
    } cases[] = {
        {SEL_PSP, {0xFF, 0x00, 0x00, 0x10, 0x00, 0xF2, 0x40, 0x00}},
        {SEL_CODE, {0xFF, 0xFF, 0x00, 0x00, 0x00, 0xF2, 0xCF, 0x00}},
        {SEL_ENV, {0xFF, 0x0F, 0x00, 0x12, 0x00, 0xF2, 0x40, 0x00}},
        {big, {0xFF, 0xFF, 0x78, 0x56, 0x34, 0xF2, 0x4F, 0x12}},
        {pages, {0x00, 0x01, 0x00, 0x00, 0x00, 0xF2, 0xC0, 0xBC}},
    };
    seg_load(SEG_ES, SEL_ENV); /* the image goes to ES:EDI */
    for (auto &c : cases) {
        SCOPED_TRACE(c.selector);
        guest_fill(0x1300, 0xEE, 16);
        cpu.ebx = c.selector;
        cpu.edi = 0x100;
        int31(0x000B);
        EXPECT_EQ(std::vector<u8>(c.image, c.image + 8), test_guest_bytes(0x1300, 8));
        EXPECT_EQ(0xEE, guest_read8(0x1308));
    }
}

TEST_F(Dpmi, SetDescriptorFromImage)
{
    struct {
        u8 image[8];
        u32 base, limit;
    } cases[] = {
        {{0xFF, 0xFF, 0x00, 0x00, 0x00, 0xF2, 0xCF, 0x00}, 0, 0xFFFFFFFFu},
        {{0x34, 0x12, 0x78, 0x56, 0x9A, 0x00, 0x05, 0xBC}, 0xBC9A5678u, 0x51234},
        {{0x0F, 0x00, 0x00, 0x00, 0x01, 0xF2, 0x80, 0x00}, 0x10000, 0xFFFF},
    };
    for (auto &c : cases) {
        guest_write_block(0x2000, c.image, 8);
        cpu.ebx = 0x00B7; /* entry 22, free */
        cpu.edi = 0x2000;
        int31(0x000C);
        EXPECT_EQ(1, descriptors[22].present);
        EXPECT_EQ(c.base, sel_base(0xB7));
        EXPECT_EQ(c.limit, sel_limit(0xB7));
        /* and back: the image of the entry describes the same segment */
        cpu.edi = 0x2100;
        int31(0x000B);
        guest_write_block(0x2000, test_guest_bytes(0x2100, 8).data(), 8);
        int31(0x000C);
        EXPECT_EQ(c.base, sel_base(0xB7));
    }
}

/* Images at an address that runs past 4 GiB wrap to address 0. */
TEST_F(Dpmi, DescriptorImageAcrossFourGigabytes)
{
    std::vector<u8> low = test_guest_bytes(0, 8);
    cpu.ebx = SEL_CODE;
    cpu.edi = 0xFFFFFFFDu;
    int31(0x000B);
    EXPECT_EQ((std::vector<u8>{0xFF, 0xFF, 0x00}), test_guest_bytes(0xFFFFFFFDu, 3));
    EXPECT_EQ((std::vector<u8>{0x00, 0x00, 0xF2, 0xCF, 0x00}), test_guest_bytes(0, 5));

    cpu.ebx = 0x00BF;
    int31(0x000C);
    EXPECT_EQ(0xFFFFFFFFu, sel_limit(0xBF));

    seg_load(SEG_ES, SEL_ENV); /* base 1200h + EDI wraps to 1200h - 3 */
    cpu.edi = 0xFFFFFFFDu;
    cpu.ebx = SEL_PSP;
    int31(0x000B);
    EXPECT_EQ((std::vector<u8>{0xFF, 0x00, 0x00, 0x10, 0x00, 0xF2, 0x40, 0x00}), test_guest_bytes(0x11FD, 8));
    guest_write_block(0, low.data(), 8);
}

/* ---- conventional memory and vectors ------------------------------------ */

TEST_F(Dpmi, DosMemory)
{
    cpu.ebx = 0x10; /* 256 bytes */
    int31(0x0100);
    EXPECT_EQ(0u, cpu.cf);
    EXPECT_EQ(0x1000, ax());
    EXPECT_EQ(0x87, dx());
    EXPECT_EQ(0x10000u, sel_base(0x87));
    EXPECT_EQ(0xFFu, sel_limit(0x87));

    cpu.ebx = 0xFFFF;
    int31(0x0100);
    EXPECT_EQ(1u, cpu.cf);
    EXPECT_EQ(8, ax());
    EXPECT_EQ((0x9F000 - 0x10100) / 16, bx());

    cpu.edx = 0x87;
    int31(0x0101);
    int31(0x0101);
    EXPECT_EQ(2u, mem_dos_frees);
    EXPECT_EQ(0u, cpu.cf);
    EXPECT_EQ(0x10100u, dos_mem_top); /* nothing freed */
}

TEST_F(Dpmi, RealModeVectorTable)
{
    cpu.ebx = 0x21;
    int31(0x0200);
    EXPECT_EQ(0x0FD0, cx());
    EXPECT_EQ(0x0500, dx());
    cpu.ebx = 0xFF08; /* BL only */
    int31(0x0200);
    EXPECT_EQ(0xF000, cx());
    EXPECT_EQ(0xFF53, dx());
    cpu.ecx = 0x1234;
    cpu.edx = 0x5678;
    int31(0x0201);
    EXPECT_EQ(0x12345678u, rm_vectors[8]);
    EXPECT_EQ("", test_log_text());
}

TEST_F(Dpmi, ProtectedModeVectors)
{
    cpu.ebx = 0x1C;
    cpu.ecx = 0x99;
    cpu.edx = 0x401000;
    int31(0x0205);
    EXPECT_EQ(0x401000u, pm_vectors[0x1C]);
    EXPECT_EQ("irq: vector 1c -> 00401000\n", test_log_text());
    cpu.ecx = cpu.edx = 0;
    int31(0x0204);
    EXPECT_EQ(0x10, cx());
    EXPECT_EQ(0x401000u, cpu.edx);
    cpu.ebx = 0x09;
    int31(0x0204);
    EXPECT_EQ(RT_THUNK_BASE + 9, cpu.edx);
    cpu.ebx = 0x0E;
    int31(0x0202);
    EXPECT_EQ(0x10, cx());
    EXPECT_EQ(RT_THUNK_BASE, cpu.edx);
}

TEST_F(Dpmi, RealModeCallbacksAreNumbersOnly)
{
    u16 next = rm_callback_next;
    cpu.esi = 0x401234;
    int31(0x0303);
    EXPECT_EQ(0xF000, cx());
    EXPECT_EQ(next, dx());
    int31(0x0303);
    EXPECT_EQ((u16)(next + 16), dx());
    EXPECT_EQ("dpmi: real-mode callback to 00401234 requested\n"
              "dpmi: real-mode callback to 00401234 requested\n",
              test_log_text());
    test_log_begin();
    int31(0x0301);
    int31(0x0302);
    EXPECT_EQ(0u, cpu.cf);
    EXPECT_EQ("dpmi: call real-mode procedure (ax=0301) not provided\n"
              "dpmi: call real-mode procedure (ax=0302) not provided\n",
              test_log_text());
}

TEST_F(Dpmi, InformationFunctions)
{
    cpu.eax = cpu.ebx = cpu.ecx = cpu.edx = 0xFFFFFFFFu;
    int31(0x0400);
    EXPECT_EQ(0xFFFF005Au, cpu.eax);
    EXPECT_EQ(0xFFFF0005u, cpu.ebx);
    EXPECT_EQ(0xFFFFFF05u, cpu.ecx);
    EXPECT_EQ(0xFFFF0870u, cpu.edx);
    int31(0x0604);
    EXPECT_EQ(0, bx());
    EXPECT_EQ(0x1000, cx());
    cpu.eax = 0x12340000u;
    for (u32 f : {0x0900u, 0x0901u, 0x0902u}) {
        cpu.eax = 0x12340000u | f;
        dpmi_int31();
        EXPECT_EQ(0x12340001u | (f & 0xFF00), cpu.eax);
    }
    int31(0x0E00);
    EXPECT_EQ(0x004D, ax());
    cpu.ebx = 0xE000;
    cpu.ecx = 0x0010;
    int31(0x0800);
    EXPECT_EQ(0xE000, bx());
    EXPECT_EQ(0x0010, cx());
    EXPECT_EQ("dpmi: map physical e0000010\n", test_log_text());
}

TEST_F(Dpmi, SuccessfulNoOpsClearCarry)
{
    for (u32 f : {0x0009u, 0x0203u, 0x0304u, 0x0600u, 0x0601u, 0x0602u, 0x0603u, 0x0801u, 0x0E01u}) {
        SCOPED_TRACE(f);
        cpu.cf = 1;
        cpu.ebx = cpu.ecx = cpu.edx = 0x11111111u;
        int31(f);
        EXPECT_EQ(0u, cpu.cf);
        EXPECT_EQ(f, ax());
        EXPECT_EQ(0x11111111u, cpu.ebx);
    }
    EXPECT_EQ("", test_log_text());
}

/* Unprovided functions are logged at every call. */
TEST_F(Dpmi, UnknownFunctionFails)
{
    cpu.eax = 0x55550A00u;
    dpmi_int31();
    EXPECT_EQ(1u, cpu.cf);
    EXPECT_EQ(0x55558001u, cpu.eax);
    int31(0x0A00);
    int31(0x0005);
    EXPECT_EQ("dpmi: function 0a00 not provided\n"
              "dpmi: function 0a00 not provided\n"
              "dpmi: function 0005 not provided\n",
              test_log_text());
}

/* Every result in a 16-bit or 8-bit register keeps the rest of the 32-bit
 * register, registers that are not results keep all their bits, and no
 * function but those that set a base (0007h, 000Ch) touches the segment
 * registers already loaded, even when BX names the selector in DS. */
TEST_F(Dpmi, ResultsKeepUpperHalvesAndLoadedSegments)
{
    enum { AX = 1, BX = 2, CX = 4, DX = 8, SI = 16, DI = 32, CL = 64 };
    u16 loaded = sel_alloc(0x50000, 0xFFFF);
    heap_top = HEAP_END - 0x2000;
    struct {
        u32 function;
        u16 bx, cx, dx, si;
        u32 written; /* the registers whose low part is a result */
        u32 cf;
    } cases[] = {
        {0x0000, 0, 1, 0, 0, AX, 0},
        {0x0001, loaded, 0, 0, 0, 0, 0},
        {0x0002, 0xB800, 0, 0, 0, AX, 0},
        {0x0003, 0, 0, 0, 0, AX, 0},
        {0x0006, loaded, 0, 0, 0, CX | DX, 0},
        {0x0008, loaded, 0x0001, 0x2345, 0, 0, 0},
        {0x0009, loaded, 0x00F2, 0, 0, 0, 0},
        {0x000A, loaded, 0, 0, 0, AX, 0},
        {0x0100, 0x0010, 0, 0, 0, AX | DX, 0},
        {0x0100, 0xFFFF, 0, 0, 0, AX | BX, 1},
        {0x0101, 0, 0, 0x0087, 0, 0, 0},
        {0x0200, 0x0021, 0, 0, 0, CX | DX, 0},
        {0x0201, 0x0060, 0x1234, 0x5678, 0, 0, 0},
        {0x0303, 0, 0, 0, 0, CX | DX, 0},
        {0x0400, 0, 0, 0, 0, AX | BX | CL | DX, 0},
        {0x0501, 0x0000, 0x1000, 0, 0, BX | CX | SI | DI, 0},
        {0x0503, 0x0000, 0x0800, 0, 0x0100, BX | CX, 0},
        {0x0503, 0x0001, 0x0000, 0, 0x0100, AX, 1},
        {0x0501, 0x0001, 0x0000, 0, 0, AX, 1},
        {0x0502, 0, 0, 0, 0x0100, 0, 0},
        {0x0502, 0, 0, 0, 0x0100, AX, 1},
        {0x0604, 0, 0, 0, 0, BX | CX, 0},
        {0x0800, 0xE000, 0x0010, 0, 0, 0, 0},
        {0x0E00, 0, 0, 0, 0, AX, 0},
        {0x0A00, 0, 0, 0, 0, AX, 1},
    };
    seg_load(SEG_DS, loaded);
    seg_load(SEG_FS, loaded);
    for (auto &c : cases) {
        SCOPED_TRACE(c.function);
        const u32 high = 0xA5A50000u;
        cpu.eax = high | c.function;
        cpu.ebx = high | c.bx;
        cpu.ecx = high | c.cx;
        cpu.edx = high | c.dx;
        cpu.esi = high | c.si;
        cpu.edi = high | 0x0100;
        cpu.ebp = 0x12345678u;
        cpu_state before = cpu;
        dpmi_int31();
        EXPECT_EQ(c.cf, cpu.cf);
        struct {
            u32 bit, now, was;
        } regs[] = {{AX, cpu.eax, before.eax}, {BX, cpu.ebx, before.ebx}, {CX | CL, cpu.ecx, before.ecx},
                    {DX, cpu.edx, before.edx}, {SI, cpu.esi, before.esi}, {DI, cpu.edi, before.edi}};
        for (auto &r : regs) {
            u32 kept = (c.written & r.bit & CL) ? 0xFFFFFF00u : (c.written & r.bit) ? 0xFFFF0000u : 0xFFFFFFFFu;
            EXPECT_EQ(r.was & kept, r.now & kept) << std::hex << r.bit;
        }
        EXPECT_EQ(before.esp, cpu.esp);
        EXPECT_EQ(before.ebp, cpu.ebp);
        EXPECT_EQ(0, memcmp(before.sel, cpu.sel, sizeof cpu.sel));
        EXPECT_EQ(0, memcmp(before.seg_base, cpu.seg_base, sizeof cpu.seg_base));
    }
    EXPECT_EQ(0x50000u, cpu.seg_base[SEG_DS]); /* 0001h, 0008h and 0009h left it */
}

/* ---- linear memory blocks ------------------------------------------------- */

TEST_F(Dpmi, FreeMemoryInformation)
{
    heap_top = 0x5000000u;
    mem_free(0x4000000u, 0x100000); /* free list not counted */
    seg_load(SEG_ES, SEL_ENV);
    cpu.edi = 0x100;
    int31(0x0500);
    u32 free_bytes = 0xF000000u - 0x5000000u, pages = free_bytes / 4096;
    u32 expect[12] = {free_bytes, pages, pages, 0xFFFFFFFFu, 0xFFFFFFFFu, pages,
                      0xE000, pages, 0xE000, 0, 0xFFFFFFFFu, 0xFFFFFFFFu};
    for (u32 i = 0; i < 12; i++)
        EXPECT_EQ(expect[i], guest_read32(0x1300 + 4 * i)) << i;

    /* across 4 GiB: the tail lands at address 0 */
    std::vector<u8> low = test_guest_bytes(0, 48);
    seg_load(SEG_ES, SEL_DATA);
    cpu.edi = 0xFFFFFFF0u;
    int31(0x0500);
    EXPECT_EQ(free_bytes, guest_read32(0xFFFFFFF0u));
    EXPECT_EQ(0xFFFFFFFFu, guest_read32(0xFFFFFFFCu));
    EXPECT_EQ(pages, guest_read32(0x04)); /* offset 14h */
    EXPECT_EQ(0xFFFFFFFFu, guest_read32(0x1C)); /* offset 2Ch */
    EXPECT_EQ(0xFFFFFFFFu, guest_read32(0x1300 + 44)); /* first copy intact */
    guest_write_block(0, low.data(), 48);
}

TEST_F(Dpmi, BlockAllocFreeAndReuse)
{
    u32 top = heap_top;
    cpu.ebx = 0;
    cpu.ecx = 1;
    cpu.esi = cpu.edi = 0xFFFFFFFFu;
    int31(0x0501);
    EXPECT_EQ(0u, cpu.cf);
    u32 base = (u32)bx() << 16 | cx();
    EXPECT_EQ(top, base);
    EXPECT_EQ(top + 4096, heap_top);
    EXPECT_EQ(0xFFFF0100u, cpu.esi);
    EXPECT_EQ(0xFFFF0000u, cpu.edi);
    EXPECT_EQ(1u, dpmi_block_count);

    int31(0x0502);
    EXPECT_EQ(0u, cpu.cf);
    EXPECT_EQ(0, dpmi_blocks[0].in_use);

    cpu.ebx = 0;
    cpu.ecx = 1;
    int31(0x0501);
    EXPECT_EQ(base, (u32)bx() << 16 | cx());
    EXPECT_EQ(0x0100, (u16)cpu.esi);
    EXPECT_EQ(top + 4096, heap_top);
    EXPECT_EQ(1u, dpmi_block_count);
    EXPECT_EQ("", test_log_text()); /* quiet without XQ_MEMLOG */
}

TEST_F(Dpmi, ZeroSizeBlockReturnsItsPage)
{
    u32 top = heap_top;
    cpu.ebx = cpu.ecx = 0;
    int31(0x0501);
    EXPECT_EQ(top, (u32)bx() << 16 | cx());
    int31(0x0502);
    cpu.ebx = cpu.ecx = 0;
    int31(0x0501);
    EXPECT_EQ(top, (u32)bx() << 16 | cx()); /* the page came back */
    EXPECT_EQ(top + 4096, heap_top);
}

TEST_F(Dpmi, MemLogLines)
{
    _putenv("XQ_MEMLOG=1");
    cpu.ebx = 0;
    cpu.ecx = 100;
    int31(0x0501);
    int31(0x0502);
    cpu.esi = 0;
    int31(0x0502);
    heap_top = HEAP_END;
    heap_free_count = 0;
    cpu.ebx = 0;
    cpu.ecx = 100;
    int31(0x0501);
    _putenv("XQ_MEMLOG=");
    char expect[200];
    snprintf(expect, sizeof expect,
             "dpmi: alloc 100 -> %08x (handle 0)\ndpmi: free handle 0\ndpmi: free handle 4294967040\n"
             "dpmi: alloc 100 -> 00000000 (handle 0)\n",
             HEAP_BASE);
    EXPECT_EQ(expect, test_log_text());
}

TEST_F(Dpmi, HeapExhaustedAndSlotsFull)
{
    heap_top = 0xEFFF000u;
    cpu.ebx = 0;
    cpu.ecx = 0x1000;
    int31(0x0501);
    EXPECT_EQ(0u, cpu.cf);
    cpu.ebx = 0;
    cpu.ecx = 0x1000;
    int31(0x0501);
    EXPECT_EQ(1u, cpu.cf);
    EXPECT_EQ(0x8013, ax());
    EXPECT_EQ(0, dpmi_blocks[1].in_use);
    EXPECT_EQ(1u, dpmi_block_count);

    cpu.ebx = 0xFFFF; /* near 4 GiB: never fits */
    cpu.ecx = 0xFFFF;
    heap_top = HEAP_BASE;
    int31(0x0501);
    EXPECT_EQ(0x8013, ax());
    EXPECT_EQ(HEAP_BASE, heap_top);

    for (u32 i = 0; i < DPMI_BLOCK_MAX; i++)
        dpmi_blocks[i].in_use = 1;
    dpmi_block_count = DPMI_BLOCK_MAX;
    _putenv("XQ_MEMLOG=1");
    test_log_begin();
    cpu.ebx = 0;
    cpu.ecx = 1;
    int31(0x0501);
    _putenv("XQ_MEMLOG=");
    EXPECT_EQ(1u, cpu.cf);
    EXPECT_EQ(0x8016, ax());
    EXPECT_EQ(HEAP_BASE, heap_top);
    EXPECT_EQ("dpmi: alloc 1 -> 00000000 (handle 1024)\n", test_log_text());
}

TEST_F(Dpmi, BadHandlesFailAndAreCounted)
{
    for (u32 si : {0x0000u, 0x00FFu, 0x0100u, 0x0101u, 0xFFFFu}) {
        SCOPED_TRACE(si);
        cpu.esi = si;
        int31(0x0502);
        EXPECT_EQ(1u, cpu.cf);
        EXPECT_EQ(0x8023, ax());
        cpu.esi = si;
        cpu.ebx = 0;
        cpu.ecx = 10;
        int31(0x0503);
        EXPECT_EQ(1u, cpu.cf);
        EXPECT_EQ(0x8023, ax());
    }
    EXPECT_EQ(5u, mem_dpmi_frees);

    cpu.ecx = 10;
    int31(0x0501); /* slot 0 */
    int31(0x0502);
    EXPECT_EQ(0u, cpu.cf);
    int31(0x0502); /* twice */
    EXPECT_EQ(1u, cpu.cf);
    EXPECT_EQ(0x8023, ax());
    EXPECT_EQ(7u, mem_dpmi_frees);
    EXPECT_EQ(1u, heap_free_count); /* freed once only */
}

TEST_F(Dpmi, ResizeInPlaceAndMoving)
{
    cpu.ebx = 0;
    cpu.ecx = 0x2000;
    int31(0x0501);
    u32 base = (u32)bx() << 16 | cx();
    u16 handle = (u16)cpu.esi;
    for (u32 i = 0; i < 0x2000; i++)
        guest_write8(base + i, (u8)(i * 7));

    cpu.ebx = 0;
    cpu.ecx = 0x1800; /* smaller: stays */
    int31(0x0503);
    EXPECT_EQ(0u, cpu.cf);
    EXPECT_EQ(base, (u32)bx() << 16 | cx());
    EXPECT_EQ(0x1800u, dpmi_blocks[0].size);
    EXPECT_EQ(0x2000u, dpmi_blocks[0].granted);

    cpu.ebx = 0;
    cpu.ecx = 0x2000; /* back up within the granted pages: stays */
    int31(0x0503);
    EXPECT_EQ(base, (u32)bx() << 16 | cx());

    cpu.ebx = 0;
    cpu.ecx = 0x1800;
    int31(0x0503);
    guest_fill(base + 0x1800, 0xEE, 0x800);
    cpu.ebx = 1;
    cpu.ecx = 0; /* 64 KiB: moves with the first 1800h bytes */
    int31(0x0503);
    EXPECT_EQ(0u, cpu.cf);
    u32 moved = (u32)bx() << 16 | cx();
    EXPECT_NE(base, moved);
    EXPECT_EQ(handle, (u16)cpu.esi);
    for (u32 i = 0; i < 0x1800; i++)
        ASSERT_EQ((u8)(i * 7), guest_read8(moved + i)) << i;
    EXPECT_EQ(0, guest_read8(moved + 0x1800)); /* the old tail is not copied */
    EXPECT_EQ(moved, dpmi_blocks[0].base);
    EXPECT_EQ(0x10000u, dpmi_blocks[0].granted);
    EXPECT_TRUE(heap_free_count == 1 && heap_free_list[0].base == base && heap_free_list[0].size == 0x2000);

    heap_top = HEAP_END; /* no room: the block stays as it was */
    heap_free_count = 0;
    cpu.ebx = 2;
    cpu.ecx = 0;
    int31(0x0503);
    EXPECT_EQ(1u, cpu.cf);
    EXPECT_EQ(0x8013, ax());
    EXPECT_EQ(moved, dpmi_blocks[0].base);
    EXPECT_EQ(0x10000u, dpmi_blocks[0].size);
}

/* ---- real-mode interrupts --------------------------------------------------- */

struct rm_call {
    u32 edi, esi, ebp, reserved, ebx, edx, ecx, eax;
    u16 flags, es, ds, fs, gs, ip, cs, sp, ss;
};

static void put_rm_call(u32 addr, const rm_call &r)
{
    u32 words[8] = {r.edi, r.esi, r.ebp, r.reserved, r.ebx, r.edx, r.ecx, r.eax};
    for (u32 i = 0; i < 8; i++)
        guest_write32(addr + 4 * i, words[i]);
    u16 halves[9] = {r.flags, r.es, r.ds, r.fs, r.gs, r.ip, r.cs, r.sp, r.ss};
    for (u32 i = 0; i < 9; i++)
        guest_write16(addr + 0x20 + 2 * i, halves[i]);
}

static const rm_call sample_call = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u, 0x55555555u,
                                    0x66666666u, 0x77777777u, 0x00001302u, 0x0202, 0x1234, 0x5678,
                                    0x9ABC, 0xDEF0, 0x1111, 0x2222, 0x3333, 0x4444};

class DpmiRealMode : public Extender {
  protected:
    cpu_state caller;

    void SetUp() override
    {
        Extender::SetUp();
        cpu.eax = 0xAAAA0300u;
        cpu.ecx = 0xCCCCCCCCu;
        cpu.edx = 0xDDDDDDDDu;
        cpu.ebp = 0xBBBB0000u;
        cpu.esi = 0x51515151u;
        cpu.zf = 1;
        caller = cpu;
    }

    void simulate(u8 vector, u32 es_base_sel, u32 edi)
    {
        seg_load(SEG_ES, (u16)es_base_sel);
        caller = cpu;
        cpu.ebx = 0xBBBBFF00u | vector; /* BH is not looked at */
        cpu.edi = edi;
        caller.ebx = cpu.ebx;
        caller.edi = cpu.edi;
        int31(0x0300);
    }

    void expect_caller_kept()
    {
        EXPECT_EQ(0xAAAA0300u, cpu.eax);
        EXPECT_EQ(caller.ecx, cpu.ecx);
        EXPECT_EQ(caller.edx, cpu.edx);
        EXPECT_EQ(caller.ebx, cpu.ebx);
        EXPECT_EQ(caller.esp, cpu.esp);
        EXPECT_EQ(caller.ebp, cpu.ebp);
        EXPECT_EQ(caller.esi, cpu.esi);
        EXPECT_EQ(caller.edi, cpu.edi);
        EXPECT_EQ(0u, cpu.cf);
        EXPECT_EQ(1u, cpu.zf);
        EXPECT_EQ(0u, rm_active);
    }
};

TEST_F(DpmiRealMode, UnprovidedVectorKeepsEveryField)
{
    put_rm_call(0x3000, sample_call);
    std::vector<u8> before = test_guest_bytes(0x3000, RMCS_SIZE);
    simulate(0x13, SEL_DATA, 0x3000);
    EXPECT_EQ("real-mode int 13 ax=1302 not provided\n", test_log_text());
    EXPECT_EQ(before, test_guest_bytes(0x3000, RMCS_SIZE));
    expect_caller_kept();
}

/* The DOS call reaches the DOS service with the structure's registers, the
 * service's carry comes back in the structure's flags and the caller's own
 * registers stay as they were. */
TEST_F(DpmiRealMode, DosCallThroughTheStructure)
{
    rm_call c = sample_call;
    c.eax = 0x3000;
    c.flags = 0x0240; /* ZF in, CF clear */
    put_rm_call(0x3000, c);
    simulate(0x21, SEL_DATA, 0x3000);
    EXPECT_EQ(7u, guest_read32(0x3000 + RMCS_EAX)); /* DOS version 7.00 */
    u16 flags = guest_read16(0x3000 + RMCS_FLAGS);
    EXPECT_EQ(0x0240, flags); /* carry clear, ZF and the other bits kept */
    EXPECT_EQ(0x1234, guest_read16(0x3000 + RMCS_ES));
    EXPECT_EQ(0x5678, guest_read16(0x3000 + RMCS_DS));
    EXPECT_EQ(0x44444444u, guest_read32(0x3000 + RMCS_RESERVED));
    EXPECT_EQ(0x4444, guest_read16(0x3000 + RMCS_SS));
    expect_caller_kept();
}

/* A real-mode caller of DOS's allocation gets the block's segment, which it
 * can address; the protected-mode caller gets a selector of the same block. */
TEST_F(DpmiRealMode, AllocationThroughTheStructureGivesASegment)
{
    mem_init();
    rm_call c = sample_call;
    c.eax = 0x4800;
    c.ebx = 0x10;
    c.flags = 0x0200;
    put_rm_call(0x3000, c);
    simulate(0x21, SEL_DATA, 0x3000);
    EXPECT_EQ(0u, guest_read16(0x3000 + RMCS_FLAGS) & 1u);
    const u32 segment = guest_read32(0x3000 + RMCS_EAX) & 0xFFFF;
    EXPECT_EQ(DOS_MEM_BASE >> 4, segment);
    cpu.eax = 0x4800;
    cpu.ebx = 0x10;
    dos_int21();
    const u16 selector = (u16)cpu.eax;
    EXPECT_EQ(7u, selector & 7u);
    EXPECT_EQ(segment * 16 + 0x100, sel_entry(selector)->base);
}

/* Every built-in real-mode service is reached with the structure's AX, and
 * its carry lands in flags bit 0. */
TEST_F(DpmiRealMode, EachBuiltInServiceIsReached)
{
    /* each with a function that shows it was reached: a log line, or a result */
    struct {
        u8 vector;
        u32 ax;
        const char *service; /* in the log, or 0 */
        const char *function;
        u16 carry;
        u32 want_ax; /* the structure's AX afterwards */
    } services[] = {{0x10, 0x1A00, 0, 0, 0, 0x1A1A}, /* display combination: AL 1Ah */
                    {0x16, 0x12FF, 0, 0, 0, 0x1200}, /* shift state: AL 0 */
                    {0x21, 0x5A01, "dos: int21", "ah=5a al=01", 1, 0x0001},
                    {0x2F, 0x4F01, "int2f: ax=", "4f01", 0, 0x4F01},
                    {0x33, 0x4F01, "mouse: function", "4f01", 0, 0x4F01},
                    {0x33, 0x0024, 0, 0, 0, 0x0024}}; /* version: BX 0626h */
    for (auto &s : services) {
        SCOPED_TRACE(s.vector);
        test_log_begin();
        rm_call c = sample_call;
        c.eax = s.ax;
        c.flags = 0;
        put_rm_call(0x3000, c);
        simulate(s.vector, SEL_DATA, 0x3000);
        std::string log = test_log_text();
        if (s.service) {
            EXPECT_NE(std::string::npos, log.find(s.service)) << log;
            EXPECT_NE(std::string::npos, log.find(s.function)) << log;
        }
        EXPECT_EQ(s.carry, guest_read16(0x3000 + RMCS_FLAGS) & 1);
        if (s.vector != 0x21) {
            EXPECT_EQ(s.want_ax, guest_read32(0x3000 + RMCS_EAX) & 0xFFFF);
        }
        if (s.ax == 0x0024) {
            EXPECT_EQ(0x0626u, guest_read32(0x3000 + RMCS_EBX) & 0xFFFF);
        }
        EXPECT_EQ(std::string::npos, log.find("real-mode int")) << log;
        expect_caller_kept();
    }
}

TEST_F(DpmiRealMode, StructureAtEsBase)
{
    put_rm_call(0x1200 + 0x40, sample_call);
    simulate(0x13, SEL_ENV, 0x40);
    EXPECT_EQ("real-mode int 13 ax=1302 not provided\n", test_log_text());
}

/* A structure that runs past 4 GiB is read and written with wrapping
 * addresses; nothing outside the guest space is touched. */
TEST_F(DpmiRealMode, StructureAcrossFourGigabytes)
{
    std::vector<u8> low = test_guest_bytes(0, 0x40);
    put_rm_call(0xFFFFFFF0u, sample_call);
    EXPECT_EQ(0x1302u, guest_read32(0x0C)); /* EAX at offset 1Ch */
    std::vector<u8> before = test_guest_bytes(0xFFFFFFF0u, RMCS_SIZE);
    simulate(0x13, SEL_DATA, 0xFFFFFFF0u);
    EXPECT_EQ("real-mode int 13 ax=1302 not provided\n", test_log_text());
    EXPECT_EQ(before, test_guest_bytes(0xFFFFFFF0u, RMCS_SIZE));

    test_log_begin();
    simulate(0x10, SEL_DATA, 0xFFFFFFF0u);
    EXPECT_EQ("video bios: ah=13 al=02 not provided\n", test_log_text());
    EXPECT_EQ(0x0202, guest_read16(0x10)); /* flags at offset 20h: carry left as it came */
    EXPECT_EQ(0x1234, guest_read16(0x12));
    expect_caller_kept();
    guest_write_block(0, low.data(), 0x40);
}

/* Inside a simulation, ES:EDI is real-mode: segment * 16 + the low 16 bits. */
TEST_F(DpmiRealMode, NestedCallUsesRealModeAddresses)
{
    put_rm_call(0x20010, sample_call);
    rm_active = 1;
    rm_es = 0x2000;
    rm_ds = 0x3000;
    cpu.ebx = 0x13;
    cpu.edi = 0xFFFF0010u;
    int31(0x0300);
    EXPECT_EQ("real-mode int 13 ax=1302 not provided\n", test_log_text());
    EXPECT_EQ(1u, rm_active); /* the outer view is back */
    EXPECT_EQ(0x2000, rm_es);
    EXPECT_EQ(0x3000, rm_ds);

    test_log_begin();
    cpu.ebx = SEL_PSP;
    cpu.edi = 0x2000;
    int31(0x000B); /* the descriptor image also goes to rm_es:DI */
    EXPECT_EQ(0x40, guest_read8(0x22006));
    rm_active = 0;
}

/* The service sees DS:DX of the structure as real-mode segment and 16-bit
 * offset, and a selector it hands back in ES lands in the structure's ES
 * while the caller's ES stays loaded as it was. */
TEST_F(DpmiRealMode, ServiceSeesTheRealModeView)
{
    seg_load(SEG_ES, SEL_ENV);
    u32 es_base = cpu.seg_base[SEG_ES];
    u32 dta = dos_dta;

    rm_call c = sample_call;
    c.eax = 0x1A00; /* set the DTA to DS:DX */
    c.edx = 0xFFFF0010u;
    c.ds = 0x2000;
    put_rm_call(0x3000, c);
    simulate(0x21, SEL_ENV, 0x3000 - 0x1200);
    EXPECT_EQ(0x20010u, dos_dta);

    c.eax = 0x2F00; /* get the DTA: ES:EBX */
    put_rm_call(0x3000, c);
    simulate(0x21, SEL_ENV, 0x3000 - 0x1200);
    EXPECT_EQ(SEL_DATA, guest_read16(0x3000 + RMCS_ES));
    EXPECT_EQ(0x20010u, guest_read32(0x3000 + RMCS_EBX));
    EXPECT_EQ(0x2000, guest_read16(0x3000 + RMCS_DS));

    c.eax = 0x3521; /* get a vector: ES:EBX */
    put_rm_call(0x3000, c);
    simulate(0x21, SEL_ENV, 0x3000 - 0x1200);
    EXPECT_EQ(SEL_CODE, guest_read16(0x3000 + RMCS_ES));
    EXPECT_EQ(irq_get_vector(0x21), guest_read32(0x3000 + RMCS_EBX));

    EXPECT_EQ(SEL_ENV, cpu.sel[SEG_ES]);
    EXPECT_EQ(es_base, cpu.seg_base[SEG_ES]);
    EXPECT_EQ(0u, rm_active);
    dos_dta = dta;
}
