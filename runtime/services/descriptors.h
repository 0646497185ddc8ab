/* descriptors.h: the descriptor table, segment register loads and the two
 * views of a segment:offset pair (protected mode, and real mode while a
 * real-mode interrupt is simulated).  seg_load and sel_limit, which generated
 * code calls, are declared in rt.h. */
#ifndef QUENDAR_DESCRIPTORS_H
#define QUENDAR_DESCRIPTORS_H

#include "../core/rt.h"

#define SEL_COUNT 8192u
#define SEL_FIRST_DYNAMIC 16u

struct descriptor {
    u32 base;  /* guest linear address of offset 0 */
    u32 limit; /* last valid offset, inclusive */
    u8 present;
};

extern descriptor descriptors[SEL_COUNT];
extern u32 seg_log_count;

/* Real-mode view: set only while a real-mode interrupt is simulated. */
extern u32 rm_active;
extern u16 rm_ds, rm_es;

/* The table entry a selector names; the table-indicator and privilege bits
 * are ignored, so every 16-bit value names an entry. */
static inline descriptor *sel_entry(u16 selector) { return &descriptors[(selector >> 3) & (SEL_COUNT - 1)]; }

void sel_reset(void);
u16 sel_alloc(u32 base, u32 limit);
u32 sel_base(u16 selector);
void seg_load_es(u16 selector);
u32 addr_es(u32 offset);
u32 addr_ds(u32 offset);

#endif
