/* mem.h: guest memory allocation (conventional DOS memory, the linear heap
 * with its free list, bump allocation), the DPMI memory-block table, the
 * real-mode vector table and the starting state of every program run. */
#ifndef QUENDAR_MEM_H
#define QUENDAR_MEM_H

#include "../core/rt.h"

#define DOS_MEM_BASE 0x10000u
#define DOS_MEM_END 0x9F000u
#define HEAP_BASE 0x4000000u
#define HEAP_END 0xF000000u
#define HEAP_FREE_MAX 1024u
#define MEM_PAGE 4096u

#define DPMI_BLOCK_MAX 1024u
#define DPMI_HANDLE_BASE 256u

struct heap_range {
    u32 base;
    u32 size;
};

struct dpmi_block {
    u32 base;
    u32 size;    /* as requested */
    u32 granted; /* length taken from the heap; 0 for a slot never filled */
    u8 in_use;
    u32 serial;  /* which allocation fills the slot: a slot freed and filled again gets another */
};

extern u32 dos_mem_top;
extern u32 heap_top;
extern heap_range heap_free_list[HEAP_FREE_MAX];
extern u32 heap_free_count;
extern dpmi_block dpmi_blocks[DPMI_BLOCK_MAX];
extern u32 dpmi_block_count;
extern u32 mem_dos_frees, mem_dpmi_frees;
extern u32 rm_vectors[256];

/* Length in bytes that mem_alloc takes for a request: the size rounded up to
 * whole pages, one page for size 0.  A size within a page of 4 GiB gives
 * 100000000h, which never fits. */
u64 mem_alloc_len(u32 size);

/* 1 when the guest range [addr, addr + len) lies in the program's memory
 * (below the heap top; a range that wraps at 4 GiB does not), always for a
 * length of 0. */
int mem_range_in_program(u32 addr, u64 len);
/* mem_range_in_program for a service's guest buffer; a refusal is logged
 * under the service's name ("cd", "video bios"). */
int mem_buffer_in_program(const char *service, u32 addr, u64 len);

u32 mem_alloc(u32 size);
void mem_free(u32 base, u32 size);
u32 mem_sbrk(u32 size);
u32 dos_mem_alloc(u32 paragraphs, u16 *segment, u16 *selector);
/* Grows the conventional block [base, base + len) in place to new_len bytes
 * (a multiple of 16, above len).  Only the last block grows, and only up to
 * the end of conventional memory: the memory behind any other block belongs
 * to the blocks after it.  Returns 1 with the new bytes clear, or 0 with
 * *most = the largest length the block can have. */
int dos_mem_grow(u32 base, u32 len, u32 new_len, u32 *most);
/* Resizes the conventional block that selector names to the given number of
 * paragraphs.  A block keeps its memory when it shrinks or keeps its size; it
 * grows only as dos_mem_grow allows, and the selector's limit follows.
 * Returns 0, or the DOS error: 9 when the selector names no conventional
 * block, 8 with *most_paragraphs = the most the block can have. */
u32 dos_mem_resize(u16 selector, u32 paragraphs, u32 *most_paragraphs);
void mem_init(void);
void mem_stats(char *text, size_t size);
/* Around a DOS exec: the snapshot holds, for each DPMI slot, the serial of
 * the block in it (0 when free); the release frees every block that is not
 * the one its slot held then (the child's, even in a slot it freed and
 * filled again), and frees the snapshot. */
u32 *mem_snapshot_blocks(void);
void mem_release_child_blocks(u32 *snapshot);

#endif
