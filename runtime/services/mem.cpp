/* mem.cpp: guest memory allocation and the starting state of a program run.
 *
 * Three allocators share the guest space: conventional DOS memory from
 * 10000h up to 9F000h (never returned), the linear heap from 4000000h up to
 * F000000h with an unordered first-fit free list, and a bump allocation from
 * the heap top that is never freed.  DPMI memory blocks (filled by the int 31h
 * service) are tracked here so that the blocks of a child program can be
 * returned after it ends. */
#include "mem.h"
#include "descriptors.h"
#include "../core/machine.h"

#include <stdlib.h>

u32 dos_mem_top;
u32 heap_top;
heap_range heap_free_list[HEAP_FREE_MAX];
u32 heap_free_count;
dpmi_block dpmi_blocks[DPMI_BLOCK_MAX];
u32 dpmi_block_count;
u32 mem_dos_frees, mem_dpmi_frees;
u32 rm_vectors[256];

static u64 round_to_page(u32 size) { return ((u64)size + MEM_PAGE - 1) & ~(u64)(MEM_PAGE - 1); }

u64 mem_alloc_len(u32 size) { return size ? round_to_page(size) : MEM_PAGE; }

static void heap_remove_range(u32 i)
{
    heap_free_list[i] = heap_free_list[--heap_free_count];
}

/* Takes len bytes from heap_top, or returns 0 when they do not fit below the
 * heap end. */
static u32 heap_grow(u64 len)
{
    if ((u64)heap_top + len > HEAP_END)
        return 0;
    u32 result = heap_top;
    heap_top += (u32)len;
    return result;
}

u32 mem_alloc(u32 size)
{
    u64 len = mem_alloc_len(size);
    for (u32 i = 0; i < heap_free_count; i++) {
        heap_range *r = &heap_free_list[i];
        if (r->size >= len) {
            u32 result = r->base;
            r->base += (u32)len;
            r->size -= (u32)len;
            if (r->size == 0)
                heap_remove_range(i);
            guest_fill(result, 0, (u32)len);
            return result;
        }
    }
    /* Above heap_top nothing has been handed out since the program run
     * committed fresh memory, so it is still zero. */
    return heap_grow(len);
}

void mem_free(u32 base, u32 size)
{
    u32 i = 0;
    while (i < heap_free_count) {
        heap_range *r = &heap_free_list[i];
        if (r->base + r->size == base) {
            base = r->base;
            size += r->size;
        } else if (base + size == r->base) {
            size += r->size;
        } else {
            i++;
            continue;
        }
        heap_remove_range(i);
        i = 0;
    }
    if (heap_free_count < HEAP_FREE_MAX) {
        heap_free_list[heap_free_count].base = base;
        heap_free_list[heap_free_count].size = size;
        heap_free_count++;
    }
}

u32 mem_sbrk(u32 size) { return heap_grow(round_to_page(size)); }

u32 dos_mem_alloc(u32 paragraphs, u16 *segment, u16 *selector)
{
    u64 len = (u64)paragraphs * 16;
    if (dos_mem_top + len > DOS_MEM_END)
        return 0;
    u32 result = dos_mem_top;
    dos_mem_top = (u32)((result + len + 15) & ~(u64)15);
    guest_fill(result, 0, (u32)len);
    if (segment)
        *segment = (u16)(result >> 4);
    if (selector)
        *selector = sel_alloc(result, (u32)len - 1);
    return result;
}

int dos_mem_grow(u32 base, u32 len, u32 new_len, u32 *most)
{
    u32 room = (u64)base + len == dos_mem_top ? DOS_MEM_END - base : len;
    if (new_len > room) {
        *most = room;
        return 0;
    }
    guest_fill(base + len, 0, new_len - len);
    dos_mem_top = base + new_len;
    return 1;
}

/* A conventional block as its selector describes it: a present entry whose
 * base and length (limit + 1) lie in the allocated part of conventional
 * memory on whole paragraphs. */
static int dos_block_named(const descriptor *d, u32 len)
{
    return d->present && d->base >= DOS_MEM_BASE && (d->base & 15) == 0 && (len & 15) == 0 &&
           (u64)d->base + len <= dos_mem_top;
}

/* Never a success that would hand the guest memory of the blocks after its
 * own: a grow that cannot be done fails with the most the block can have. */
u32 dos_mem_resize(u16 selector, u32 paragraphs, u32 *most_paragraphs)
{
    descriptor *d = sel_entry(selector);
    u32 len = d->limit + 1; /* 0 for a zero-paragraph block (limit FFFFFFFFh) */
    u32 new_len = paragraphs * 16;
    if (new_len <= len)
        return 0;
    if (!dos_block_named(d, len))
        return 9;
    u32 most;
    if (!dos_mem_grow(d->base, len, new_len, &most)) {
        *most_paragraphs = most / 16;
        return 8;
    }
    d->limit = new_len - 1;
    return 0;
}

int mem_range_in_program(u32 addr, u64 len) { return len == 0 || (addr < heap_top && len <= (u64)heap_top - addr); }

int mem_buffer_in_program(const char *service, u32 addr, u64 len)
{
    if (mem_range_in_program(addr, len))
        return 1;
    rt_log("%s: buffer %08x (%llu bytes) runs past the program's memory\n", service, addr,
           (unsigned long long)len);
    return 0;
}

static void mem_init_bios_data(void)
{
    guest_write16(0x410, 0x0021); /* equipment word */
    guest_write8(0x449, 3);       /* video mode */
    guest_write16(0x44A, 80);     /* text columns */
    guest_write8(0x484, 24);      /* text rows minus one */
}

/* The real-mode table as a guest sees it: every vector at the BIOS's dummy
 * IRET, with DOS, the multiplex interrupt and a mouse driver installed. */
static void mem_init_rm_vectors(void)
{
    for (u32 n = 0; n < 256; n++)
        rm_vectors[n] = 0xF000FF53u;
    rm_vectors[0x21] = 0x0FD00500u;
    rm_vectors[0x2F] = 0x0FD00600u;
    rm_vectors[0x33] = 0x0FE00100u;
}

void mem_init(void)
{
    sel_reset();
    dos_mem_top = DOS_MEM_BASE;
    heap_top = HEAP_BASE;
    mem_init_bios_data();
    irq_reset();
    mem_init_rm_vectors();
}

void mem_stats(char *text, size_t size)
{
    u32 blocks = 0;
    for (u32 i = 0; i < dpmi_block_count; i++)
        blocks += dpmi_blocks[i].in_use != 0;
    snprintf(text, size, "heap %uK dos %uK dpmi blocks %u frees dos %u dpmi %u", (heap_top - HEAP_BASE) / 1024,
             (dos_mem_top - DOS_MEM_BASE) / 1024, blocks, mem_dos_frees, mem_dpmi_frees);
}

u32 *mem_snapshot_blocks(void)
{
    u32 *snapshot = (u32 *)malloc(DPMI_BLOCK_MAX * sizeof *snapshot);
    if (!snapshot)
        rt_fatal("out of host memory");
    for (u32 i = 0; i < DPMI_BLOCK_MAX; i++)
        snapshot[i] = dpmi_blocks[i].in_use ? dpmi_blocks[i].serial : 0;
    return snapshot;
}

void mem_release_child_blocks(u32 *snapshot)
{
    int released = 0;
    for (u32 i = 0; i < dpmi_block_count; i++) {
        dpmi_block *b = &dpmi_blocks[i];
        if (!b->in_use || (snapshot[i] && b->serial == snapshot[i]))
            continue;
        if (b->granted)
            mem_free(b->base, b->granted);
        else if (round_to_page(b->size) != 0 && round_to_page(b->size) < GUEST_SPACE_SIZE)
            mem_free(b->base, (u32)round_to_page(b->size));
        b->in_use = 0;
        released++;
    }
    if (released)
        rt_log("exec: %d memory blocks of the child released\n", released);
    free(snapshot);
}
