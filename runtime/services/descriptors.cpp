/* descriptors.cpp: the extender's descriptor table and segment registers.
 *
 * A selector names one of 8192 entries holding a base and a limit.  Entries
 * 2 to 7 are fixed (flat code and data, the PSP, the environment block and
 * two more flat ones); entries handed out at run time come from index 16 up
 * and are named index * 8 + 7.  Generated code loads segment registers
 * through seg_load, which copies the entry's base into cpu. */
#include "descriptors.h"

descriptor descriptors[SEL_COUNT];
u32 seg_log_count;

u32 rm_active;
u16 rm_ds, rm_es;

/* Loads of ES or DS with a non-zero base logged with a backtrace. */
#define SEG_LOG_LIMIT 10u

static void sel_set(u32 index, u32 base, u32 limit)
{
    descriptors[index].base = base;
    descriptors[index].limit = limit;
    descriptors[index].present = 1;
}

/* Clears the whole table and writes the fixed entries. */
void sel_reset(void)
{
    memset(descriptors, 0, sizeof descriptors);
    sel_set(SEL_CODE >> 3, 0, 0xFFFFFFFFu);
    sel_set(SEL_DATA >> 3, 0, 0xFFFFFFFFu);
    sel_set(SEL_PSP >> 3, PSP_BASE, 0xFF);
    sel_set(SEL_ENV >> 3, ENV_BASE, 0xFFF);
    sel_set(6, 0, 0xFFFFFFFFu);
    sel_set(7, 0, 0xFFFFFFFFu);
}

u16 sel_alloc(u32 base, u32 limit)
{
    for (u32 i = SEL_FIRST_DYNAMIC; i < SEL_COUNT; i++) {
        if (!descriptors[i].present) {
            sel_set(i, base, limit);
            return (u16)(i * 8 + 7);
        }
    }
    rt_fatal("out of selectors");
}

u32 sel_base(u16 selector) { return sel_entry(selector)->base; }

u32 sel_limit(u16 selector)
{
    const descriptor *d = sel_entry(selector);
    return d->present ? d->limit : 0xFFFFFFFFu;
}

void seg_load(u32 sreg, u16 selector)
{
    u32 base = sel_entry(selector)->base;
    cpu.sel[sreg] = selector;
    cpu.seg_base[sreg] = base;
    if (base != 0 && (sreg == SEG_ES || sreg == SEG_DS)) {
        if (seg_log_count++ < SEG_LOG_LIMIT) {
            rt_log("seg: %s = %04x base %08x\n", sreg == SEG_ES ? "es" : "ds", selector, base);
            rt_backtrace("seg");
        }
    }
}

void seg_load_es(u16 selector)
{
    if (rm_active)
        rm_es = selector;
    else
        seg_load(SEG_ES, selector);
}

u32 addr_es(u32 offset)
{
    if (rm_active)
        return (u32)rm_es * 16 + (offset & 0xFFFF);
    return offset + cpu.seg_base[SEG_ES];
}

/* DS is flat in protected mode: its base is not added. */
u32 addr_ds(u32 offset)
{
    if (rm_active)
        return (u32)rm_ds * 16 + (offset & 0xFFFF);
    return offset;
}
