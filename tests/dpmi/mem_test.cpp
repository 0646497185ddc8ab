/* Guest memory allocators, the starting state and the block bookkeeping
 * around a child program. */
#include "dpmi_fixture.h"

#include <stdlib.h>

// Tests for the guest allocators, run through the Extender fixture under the suite name Memory.
// They cover mem_alloc and mem_free on a page-granular heap with a bounded free list, mem_sbrk,
// dos_mem_alloc for conventional memory with a selector, the reset done by mem_init, the mem_stats
// text, and releasing child DPMI blocks against a snapshot. Several tests set heap_top,
// dos_mem_top or heap_free_count directly to reach edge states without long setup.
typedef Extender Memory;

// Only an entry with exactly this base and size counts, so a range that has been merged into a
// larger entry or shrunk is reported as absent.
static int range_listed(u32 base, u32 size)
{
    for (u32 i = 0; i < heap_free_count; i++)
        if (heap_free_list[i].base == base && heap_free_list[i].size == size)
            return 1;
    return 0;
}

TEST_F(Memory, AllocRoundsToWholePages)
{
    struct {
        u32 size, taken;
    } cases[] = {{0, 4096}, {1, 4096}, {4096, 4096}, {4097, 8192}, {0x10000, 0x10000}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.size);
        u32 top = heap_top;
        EXPECT_EQ(top, mem_alloc(c.size));
        EXPECT_EQ(top + c.taken, heap_top);
    }
}

TEST_F(Memory, ReusedRangeComesBackCleared)
{
    u32 a = mem_alloc(8192);
    guest_fill(a, 0xCC, 8192);
    mem_free(a, 8192);
    // The 100-byte request comes from the front of the freed 8192-byte range, and only its one
    // page is zeroed; the 0xCC at a+4096 shows the rest keeps its old contents.
    EXPECT_EQ(a, mem_alloc(100));
    for (u32 i = 0; i < 4096; i++)
        ASSERT_EQ(0, guest_read8(a + i)) << i;
    EXPECT_EQ(0xCC, guest_read8(a + 4096)); /* rest of the range not handed out */
}

TEST_F(Memory, FirstFitTakesTheFrontOfARange)
{
    u32 a = mem_alloc(3 * 4096);
    mem_free(a, 3 * 4096);
    // Taking one page from a three-page entry shrinks that entry in place to base a+4096 with size
    // 8192.
    EXPECT_EQ(a, mem_alloc(1));
    ASSERT_EQ(1u, heap_free_count);
    EXPECT_TRUE(range_listed(a + 4096, 8192));
    EXPECT_EQ(a + 4096, mem_alloc(8192)); /* used up: the entry goes */
    EXPECT_EQ(0u, heap_free_count);
}

TEST_F(Memory, FreeMergesNeighboursInEitherOrder)
{
    u32 a = mem_alloc(4096), b = mem_alloc(4096), c = mem_alloc(4096), guard = mem_alloc(4096);
    (void)guard;
    mem_free(a, 4096);
    mem_free(b, 4096);
    ASSERT_EQ(1u, heap_free_count);
    EXPECT_TRUE(range_listed(a, 8192));

    // Setting the count to zero empties the list without touching guest memory, so each pass
    // starts from an empty list.
    heap_free_count = 0;
    mem_free(b, 4096);
    mem_free(a, 4096);
    ASSERT_EQ(1u, heap_free_count);
    EXPECT_TRUE(range_listed(a, 8192));

    heap_free_count = 0;
    mem_free(a, 4096);
    mem_free(c, 4096);
    // a and c are not adjacent because b lies between them, so they stay two entries until b joins
    // all three.
    ASSERT_EQ(2u, heap_free_count);
    mem_free(b, 4096);
    ASSERT_EQ(1u, heap_free_count);
    EXPECT_TRUE(range_listed(a, 3 * 4096));
}

/* The heap top never moves down: a freed block just below it stays on the
 * list and is handed out again from there. */
TEST_F(Memory, FreeAtTheTopKeepsTheTop)
{
    u32 a = mem_alloc(8192);
    u32 top = heap_top;
    mem_free(a, 8192);
    EXPECT_EQ(top, heap_top);
    ASSERT_EQ(1u, heap_free_count);
    EXPECT_TRUE(range_listed(a, 8192));
    EXPECT_EQ(a, mem_alloc(4096));
    EXPECT_EQ(top, heap_top);
}

TEST_F(Memory, LargeRequestComesFromTheTopEvenWhenRangesWouldSuffice)
{
    u32 a = mem_alloc(4096);
    mem_alloc(4096);
    u32 c = mem_alloc(4096);
    mem_alloc(4096);
    mem_free(a, 4096);
    mem_free(c, 4096);
    u32 top = heap_top;
    // The two freed pages are separated by an allocated page, so no single entry holds 8192 bytes
    // and the block comes from the top with both entries left in place.
    EXPECT_EQ(top, mem_alloc(8192));
    EXPECT_EQ(2u, heap_free_count);
}

TEST_F(Memory, HeapEndsAtF000000)
{
    // One page below the end: 0xEFFF000 + 0x1000 = 0xF000000, after which every request returns 0
    // and leaves the top where it is.
    heap_top = 0xEFFF000u;
    EXPECT_EQ(0xEFFF000u, mem_alloc(4096));
    EXPECT_EQ(0xF000000u, heap_top);
    EXPECT_EQ(0u, mem_alloc(4096));
    EXPECT_EQ(0u, mem_sbrk(1));
    EXPECT_EQ(0xF000000u, heap_top);
    EXPECT_EQ(0u, heap_free_count);
}

/* Sizes near 4 GiB can never fit: they fail instead of wrapping to a small
 * block or past the heap end. */
TEST_F(Memory, SizesNearFourGigabytesFail)
{
    u32 top = heap_top;
    // Each size is larger than the 0xB000000 bytes left above the fixture's starting top; sizes
    // such as 0xFFFFF001 would wrap to a small value if rounded up to a page in 32 bits.
    for (u32 size : {0xFFFFFFFFu, 0xFFFFF001u, 0xFC001000u, 0xB000001u}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(0u, mem_alloc(size));
        EXPECT_EQ(0u, mem_sbrk(size));
        EXPECT_EQ(top, heap_top);
    }
    EXPECT_EQ(top, mem_alloc(0xB000000u)); /* exactly what is left */
    EXPECT_EQ(HEAP_END, heap_top);
}

TEST_F(Memory, SbrkIgnoresTheFreeListAndDoesNotClear)
{
    u32 a = mem_alloc(4096);
    mem_free(a, 4096);
    u32 top = heap_top;
    guest_fill(top, 0xAB, 4096);
    // sbrk rounds up to a page as well, skips the free-listed page a, and leaves the 0xAB bytes in
    // place.
    EXPECT_EQ(top, mem_sbrk(1));
    EXPECT_EQ(top + 4096, heap_top);
    EXPECT_EQ(0xAB, guest_read8(top));
    EXPECT_EQ(top + 4096, mem_sbrk(0)); /* no minimum */
    EXPECT_EQ(top + 4096, heap_top);
    EXPECT_EQ(1u, heap_free_count);
}

TEST_F(Memory, FullFreeListDropsTheRange)
{
    // Entries sit 0x2000 apart with size 0x1000, so the gaps keep them from merging and they fill
    // the list.
    for (u32 i = 0; i < HEAP_FREE_MAX; i++)
        mem_free(0x8000000u + i * 0x2000, 0x1000);
    ASSERT_EQ(HEAP_FREE_MAX, heap_free_count);
    mem_free(0x9000000u, 0x1000);
    EXPECT_EQ(HEAP_FREE_MAX, heap_free_count);
    EXPECT_FALSE(range_listed(0x9000000u, 0x1000));
    // 0x8001000 fills the gap between the first two entries, giving one entry at 0x8000000 of size
    // 0x3000.
    mem_free(0x8001000u, 0x1000); /* merging still works: two entries become one */
    EXPECT_EQ(HEAP_FREE_MAX - 1, heap_free_count);
    EXPECT_TRUE(range_listed(0x8000000u, 0x3000));
}

TEST_F(Memory, ConventionalMemoryUpToExactly9F000)
{
    guest_fill(0x10000, 0xEE, 0x8F000);
    u16 seg = 0, sel = 0;
    // 0x8F00 paragraphs is 0x8F000 bytes, ending exactly at 0x9F000; the segment is the base
    // shifted right by 4 and the limit is the size minus one.
    EXPECT_EQ(0x10000u, dos_mem_alloc(0x8F00, &seg, &sel));
    EXPECT_EQ(0x1000, seg);
    EXPECT_EQ(0x87, sel);
    EXPECT_EQ(0x10000u, sel_base(sel));
    EXPECT_EQ(0x8EFFFu, sel_limit(sel));
    EXPECT_EQ(0x9F000u, dos_mem_top);
    EXPECT_EQ(0, guest_read8(0x10000));
    EXPECT_EQ(0, guest_read8(0x9EFFF));

    EXPECT_EQ(0u, dos_mem_alloc(1, &seg, &sel));
    EXPECT_EQ(0, sel_entry(0x8F)->present); /* no descriptor on failure */
    EXPECT_EQ(0x9F000u, dos_mem_top);
}

TEST_F(Memory, ConventionalMemoryOnePastTheEndFails)
{
    // 0x8F01 paragraphs is 0x8F010 bytes, one paragraph past 0x9F000; null seg and sel pointers
    // are accepted.
    EXPECT_EQ(0u, dos_mem_alloc(0x8F01, 0, 0));
    EXPECT_EQ(0x10000u, dos_mem_top);
    u16 seg, sel;
    EXPECT_EQ(0x10000u, dos_mem_alloc(0, &seg, &sel));
    // A limit of size minus one wraps to 0xFFFFFFFF when the size is zero.
    EXPECT_EQ(0xFFFFFFFFu, sel_limit(sel)); /* zero paragraphs */
    // A zero-paragraph call does not advance the top; two paragraphs are 0x20 bytes, so the next
    // block is at 0x10020, segment 0x1002.
    EXPECT_EQ(0x10000u, dos_mem_alloc(2, &seg, 0));
    EXPECT_EQ(0x10020u, dos_mem_alloc(1, &seg, 0));
    EXPECT_EQ(0x1002, seg);
}

TEST_F(Memory, InitWritesBiosDataVectorsAndTops)
{
    guest_fill(0x400, 0xFF, 256);
    pm_vectors[8] = 0x401000;
    rm_vectors[0x10] = 0x12345678;
    heap_top = 0x5000000;
    dos_mem_top = 0x20000;
    mem_free(0x4000000, 4096);
    mem_init();
    EXPECT_EQ(0x0021, guest_read16(0x410));
    EXPECT_EQ(3, guest_read8(0x449));
    EXPECT_EQ(80, guest_read16(0x44A));
    EXPECT_EQ(24, guest_read8(0x484));
    EXPECT_EQ(0xFF, guest_read8(0x46C)); /* the rest is not touched */
    // Protected-mode vector 8 is pointed at RT_THUNK_BASE plus the vector number.
    EXPECT_EQ(RT_THUNK_BASE + 8, pm_vectors[8]);
    EXPECT_EQ(0xF000FF53u, rm_vectors[0x10]);
    EXPECT_EQ(0xF000FF53u, rm_vectors[0xFF]);
    EXPECT_EQ(0x0FD00500u, rm_vectors[0x21]);
    EXPECT_EQ(0x0FD00600u, rm_vectors[0x2F]);
    EXPECT_EQ(0x0FE00100u, rm_vectors[0x33]);
    EXPECT_EQ(HEAP_BASE, heap_top);
    EXPECT_EQ(DOS_MEM_BASE, dos_mem_top);
    EXPECT_EQ(1u, heap_free_count); /* left as it was */
}

TEST_F(Memory, StatsLine)
{
    // The heap figure is 8192 plus two 100-byte DPMI blocks each rounded to a page, 16384 bytes;
    // 64 paragraphs of DOS memory are 1K.
    mem_alloc(8192);
    dos_mem_alloc(64, 0, 0);
    for (int i = 0; i < 2; i++) {
        cpu.ebx = 0;
        cpu.ecx = 100;
        int31(0x0501);
    }
    cpu.esi = 0x100;
    int31(0x0502);
    cpu.esi = 0;
    int31(0x0502);
    int31(0x0101);
    char text[160];
    mem_stats(text, sizeof text);
    EXPECT_STREQ("heap 16K dos 1K dpmi blocks 1 frees dos 1 dpmi 2", text);
    // With a 10-byte buffer the text stops after 9 characters plus the terminator.
    mem_stats(text, 10);
    EXPECT_STREQ("heap 16K ", text);
}

TEST_F(Memory, ChildBlocksReleasedParentBlocksKept)
{
    cpu.ecx = 4096;
    int31(0x0501);
    // 0x0501 returns the block address with the high half in BX and the low half in CX.
    u32 parent = (u32)bx() << 16 | cx();
    u32 *snapshot = mem_snapshot_blocks();
    ASSERT_NE(0u, snapshot[0]);
    // The snapshot ends with a zero entry after the one block in use.
    ASSERT_EQ(0u, snapshot[1]);
    cpu.ebx = 0, cpu.ecx = 1;
    int31(0x0501);
    u32 child1 = (u32)bx() << 16 | cx();
    // BX:CX = 1:0 requests 0x10000 bytes.
    cpu.ebx = 1, cpu.ecx = 0; /* 64 KiB */
    int31(0x0501);
    u32 child2 = (u32)bx() << 16 | cx();
    test_log_begin();
    mem_release_child_blocks(snapshot);
    EXPECT_EQ("exec: 2 memory blocks of the child released\n", test_log_text());
    EXPECT_EQ(1, dpmi_blocks[0].in_use);
    EXPECT_EQ(parent, dpmi_blocks[0].base);
    EXPECT_EQ(0, dpmi_blocks[1].in_use);
    EXPECT_EQ(0, dpmi_blocks[2].in_use);
    // child1's one page and child2 are adjacent, so freeing them leaves a single 0x11000-byte
    // entry.
    EXPECT_TRUE(range_listed(child1, 4096 + 0x10000)); /* adjacent: merged */
    EXPECT_EQ(child1 + 4096, child2);

    test_log_begin();
    // A fresh snapshot lists every block now in use, so nothing counts as the child's.
    mem_release_child_blocks(mem_snapshot_blocks());
    EXPECT_EQ("", test_log_text()); /* nothing to release, nothing logged */
}
