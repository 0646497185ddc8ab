/* Descriptor table, segment register loads and segment:offset views. */
#include "dpmi_fixture.h"

#include <string>

typedef Extender Descriptors;

TEST_F(Descriptors, FixedEntriesAfterInit)
{
    struct {
        u16 selector;
        u32 base, limit;
    } fixed[] = {
        {0x10, 0, 0xFFFFFFFFu},   {0x18, 0, 0xFFFFFFFFu},  {0x24, 0x1000, 0xFF},
        {0x2C, 0x1200, 0xFFF},    {0x30, 0, 0xFFFFFFFFu},  {0x37, 0, 0xFFFFFFFFu},
        {0x38, 0, 0xFFFFFFFFu},   {0x3F, 0, 0xFFFFFFFFu},
    };
    for (auto &f : fixed) {
        SCOPED_TRACE(f.selector);
        EXPECT_EQ(f.base, sel_base(f.selector));
        EXPECT_EQ(f.limit, sel_limit(f.selector));
    }
    for (u32 i = 0; i < SEL_COUNT; i++) {
        if (i >= 2 && i <= 7)
            continue;
        ASSERT_EQ(0, descriptors[i].present) << i;
        ASSERT_EQ(0u, descriptors[i].base) << i;
    }
}

TEST_F(Descriptors, InitClearsEntriesOfTheLastRun)
{
    u16 s = sel_alloc(0x5000, 0x10);
    descriptors[8191] = {0x1234, 0x5678, 1};
    mem_init();
    EXPECT_EQ(0, sel_entry(s)->present);
    EXPECT_EQ(0u, sel_base(s));
    EXPECT_EQ(0u, descriptors[8191].base);
}

TEST_F(Descriptors, SegLoadSetsOnlySelectorAndBase)
{
    cpu.eax = 1, cpu.ecx = 2, cpu.edx = 3, cpu.ebx = 4, cpu.ebp = 6, cpu.esi = 7, cpu.edi = 8;
    cpu.cf = cpu.zf = cpu.sf = 1;
    cpu_state before = cpu;
    seg_load(SEG_FS, SEL_PSP);
    EXPECT_EQ(SEL_PSP, cpu.sel[SEG_FS]);
    EXPECT_EQ(PSP_BASE, cpu.seg_base[SEG_FS]);
    cpu.sel[SEG_FS] = before.sel[SEG_FS];
    cpu.seg_base[SEG_FS] = before.seg_base[SEG_FS];
    EXPECT_EQ(0, memcmp(&before, &cpu, sizeof cpu));
}

/* A free entry yields its stored base; every selector value names an entry
 * inside the table. */
TEST_F(Descriptors, AnySelectorValueStaysInTheTable)
{
    descriptors[8191].base = 0xABCD0000u;
    descriptors[8191].limit = 0x123;
    seg_load(SEG_GS, 0xFFFF);
    EXPECT_EQ(0xFFFF, cpu.sel[SEG_GS]);
    EXPECT_EQ(0xABCD0000u, cpu.seg_base[SEG_GS]);
    EXPECT_EQ(0xFFFFFFFFu, sel_limit(0xFFFF)); /* not present */
    EXPECT_EQ(0xABCD0000u, sel_base(0xFFF8));
    descriptors[8191].present = 1;
    EXPECT_EQ(0x123u, sel_limit(0xFFFC));
    /* table-indicator and privilege bits are ignored */
    EXPECT_EQ(PSP_BASE, sel_base(0x20));
    EXPECT_EQ(PSP_BASE, sel_base(0x27));
}

TEST_F(Descriptors, SegLogOnlyForEsAndDsWithBaseAndOnlyTenTimes)
{
    seg_log_count = 0;
    seg_load(SEG_DS, SEL_DATA);
    seg_load(SEG_FS, SEL_PSP);
    EXPECT_EQ("", test_log_text());
    EXPECT_EQ(0u, seg_log_count);

    seg_load(SEG_ES, SEL_PSP);
    EXPECT_EQ("seg: es = 0024 base 00001000\n  seg backtrace:\n", test_log_text());
    EXPECT_EQ(1u, seg_log_count);

    seg_log_count = 9;
    test_log_begin();
    seg_load(SEG_DS, SEL_ENV);
    EXPECT_EQ("seg: ds = 002c base 00001200\n  seg backtrace:\n", test_log_text());
    test_log_begin();
    seg_load(SEG_ES, SEL_PSP);
    seg_load(SEG_DS, SEL_PSP);
    EXPECT_EQ("", test_log_text());
    EXPECT_EQ(12u, seg_log_count); /* the count keeps running */
    EXPECT_EQ(PSP_BASE, cpu.seg_base[SEG_DS]);
}

TEST_F(Descriptors, AllocTakesFirstFreeEntryFromSixteen)
{
    EXPECT_EQ(0x87, sel_alloc(0x100, 0x200));
    EXPECT_EQ(0x8F, sel_alloc(0, 0xFFFFFFFFu));
    EXPECT_EQ(0x97, sel_alloc(0, 0xFFFFFFFFu));
    EXPECT_EQ(0x100u, sel_base(0x87));
    EXPECT_EQ(0x200u, sel_limit(0x87));
    sel_entry(0x8F)->present = 0;
    EXPECT_EQ(0x8F, sel_alloc(0x3000, 0xF));
    EXPECT_EQ(0x9F, sel_alloc(0x3000, 0xF));
}

TEST_F(Descriptors, OutOfSelectorsIsFatal)
{
    for (u32 i = SEL_FIRST_DYNAMIC; i < SEL_COUNT - 1; i++)
        sel_alloc(0, 0);
    EXPECT_EQ(0xFFFF, sel_alloc(0, 0)); /* the last entry, index 8191 */
    EXPECT_EXIT(sel_alloc(0, 0), ::testing::ExitedWithCode(1), "");
}

TEST_F(Descriptors, ProtectedModeAddresses)
{
    seg_load(SEG_DS, SEL_PSP);
    seg_load(SEG_ES, SEL_ENV);
    EXPECT_EQ(0x1234u, addr_ds(0x1234)); /* DS is flat even with a base */
    EXPECT_EQ(0x1200u + 0x10, addr_es(0x10));
    cpu.seg_base[SEG_ES] = 0xFFFFFFF0u;
    EXPECT_EQ(0x10u, addr_es(0x20)); /* wraps at 4 GiB */
}

TEST_F(Descriptors, RealModeAddressesAndEsResult)
{
    rm_active = 1;
    rm_es = 0x1234;
    rm_ds = 0xFFFF;
    EXPECT_EQ(0x12340u + 0x5678, addr_es(0xABCD5678u));
    EXPECT_EQ(0xFFFF0u + 0xFFFF, addr_ds(0xFFFFFFFFu));

    cpu_state before = cpu;
    seg_load_es(0x0FD0);
    EXPECT_EQ(0x0FD0, rm_es);
    EXPECT_EQ(0, memcmp(&before, &cpu, sizeof cpu));

    rm_active = 0;
    seg_load_es(SEL_PSP);
    EXPECT_EQ(0x0FD0, rm_es);
    EXPECT_EQ(SEL_PSP, cpu.sel[SEG_ES]);
    EXPECT_EQ(PSP_BASE, cpu.seg_base[SEG_ES]);
}
