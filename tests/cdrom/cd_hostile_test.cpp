/* CD-ROM calls a careless or hostile guest makes: buffers, paths and
 * request headers at the end of the program's memory or wrapping at 4 GiB,
 * and sector reads too large for the memory behind their buffer.  What would
 * land outside the program's memory is refused whole, with an error the
 * caller sees, and nothing is written. */
#include "cd_fixture.h"
#include "mem.h"

/* READ LONG into a real-mode buffer: a read that ends exactly at the top of
 * the program's memory is served, one sector more (or a count of 65535) is
 * refused with the general-failure status and leaves the buffer as it was. */
TEST_F(CdTest, SectorReadsStopAtTheProgramsMemory)
{
    make_file("cd\\A.DAT", pattern(1, 5000));
    ASSERT_EQ(dir_entry("\\A.DAT"), 0u);
    heap_top = 0x200000; /* a small program: 1 MiB above the buffer at 100000h */
    const u32 dest = 0x100000, far_dest = 0xFFFF0010u; /* FFFF:0010 */
    struct {
        u32 count, status;
    } cases[] = {{512, 0x0100}, {513, 0x810C}, {0xFFFF, 0x810C}};
    for (auto &c : cases) {
        guest_fill(dest, 0xEE, 0x1000);
        guest_fill(heap_top - 0x1000, 0xEE, 0x2000);
        test_log_begin();
        EXPECT_EQ(read_long(1000, c.count, far_dest), c.status) << c.count;
        if (c.status == 0x0100) {
            EXPECT_EQ(guest_bytes(dest, 2048), pattern(1, 2048));
            EXPECT_EQ(guest_bytes(heap_top - 2048, 2048), std::string(2048, '\0'));
            EXPECT_EQ(guest_read8(heap_top), 0xEE);
        } else {
            EXPECT_EQ(guest_bytes(dest, 0x1000), std::string(0x1000, '\xEE')) << c.count;
            EXPECT_EQ(guest_bytes(heap_top - 0x1000, 0x2000), std::string(0x2000, '\xEE')) << c.count;
            EXPECT_NE(test_log_text().find("runs past the program's memory"), std::string::npos);
        }
    }
}

/* The drive reports cooked reading only: a READ LONG in raw mode (or any
 * mode byte but 0) is refused and writes nothing, where cooked sectors would
 * pass for raw ones. */
TEST_F(CdTest, RawSectorReadsAreRefused)
{
    make_file("cd\\A.DAT", pattern(1, 5000));
    ASSERT_EQ(dir_entry("\\A.DAT"), 0u);
    for (u8 mode : {1, 2, 0xFF, 0}) {
        guest_fill(DATA_AT, 0xEE, 2048);
        guest_fill(REQ_AT, 0, 32);
        guest_write8(REQ_AT, 27);
        guest_write8(REQ_AT + 2, 0x80);
        guest_write32(REQ_AT + 14, (DATA_AT >> 4) << 16);
        guest_write16(REQ_AT + 18, 1);
        guest_write32(REQ_AT + 20, 1000);
        guest_write8(REQ_AT + 24, mode);
        cpu.ebx = REQ_AT;
        int2f(0x1510);
        EXPECT_EQ(cpu.cf, 0u);
        EXPECT_EQ(guest_read16(REQ_AT + 3), mode ? 0x810Cu : 0x0100u) << (int)mode;
        EXPECT_EQ(guest_bytes(DATA_AT, 2048), mode ? std::string(2048, '\xEE') : pattern(1, 2048)) << (int)mode;
    }
}

/* 1505h (2048 bytes), 150Dh (1 byte), 150Fh (the record of A.B;1 and the
 * byte after it that is cleared, 39 bytes) and 1510h (the request header up
 * to READ LONG's read mode, 25 bytes) with their buffer one byte past the
 * heap top, above it, or wrapping at 4 GiB: CF set, AX = 9, nothing written,
 * and no place on the disc handed out.  At the last bytes below the top each
 * works. */
TEST_F(CdTest, BuffersOutsideTheProgramsMemoryAreRefused)
{
    make_file("cd\\A.B", "ab");
    const u32 top = heap_top;
    struct {
        u32 ax, len;
    } fns[] = {{0x1505, 2048}, {0x150D, 1}, {0x150F, 39}, {0x1510, 25}};
    for (auto &f : fns) {
        for (u32 at : {top - f.len + 1, top + 0x100, 0xFFFFFFF0u, top - f.len}) {
            const bool fits = at == top - f.len;
            guest_fill(0, 0xEE, 0x100);
            guest_fill(at, 0xEE, f.len);
            const std::string low = guest_bytes(0, 0x100);
            const u32 next_lba = cdrom_next_free_lba();
            cpu.eax = 0;
            cpu.edx = 0;
            cpu.cf = 0;
            if (f.ax == 0x150F) {
                put_string(PATH_AT, "\\A.B");
                cpu.ebx = PATH_AT;
                cpu.edi = at;
            } else {
                cpu.ebx = at;
                if (f.ax == 0x1510) {
                    guest_write8(at + 2, 0x07); /* input flush: only the status word */
                    guest_write16(at + 3, 0xEEEE);
                }
            }
            const std::string sent = guest_bytes(at, f.len);
            int2f(f.ax);
            if (fits) {
                EXPECT_EQ(cpu.cf, 0u) << std::hex << f.ax;
                EXPECT_NE(guest_bytes(at, f.len), sent) << std::hex << f.ax;
                continue;
            }
            EXPECT_EQ(cpu.cf, 1u) << std::hex << f.ax << " at " << at;
            EXPECT_EQ(cpu.eax & 0xFFFF, 9u) << std::hex << f.ax << " at " << at;
            EXPECT_EQ(guest_bytes(at, f.len), sent) << std::hex << f.ax << " at " << at;
            EXPECT_EQ(guest_bytes(0, 0x100), low) << std::hex << f.ax << " at " << at << ": no wrap onto address 0";
            EXPECT_EQ(cdrom_next_free_lba(), next_lba) << std::hex << f.ax;
        }
    }
    /* a path above the top is not read either */
    cpu.ebx = top + 0x100;
    cpu.edi = REC_AT;
    put_string(top + 0x100, "\\A.B");
    int2f(0x150F);
    EXPECT_EQ(cpu.cf, 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 9u);
}

/* 150Fh with a path longer than the longest read, whose first 299
 * characters name A.B, or one that runs up to the heap top without its
 * terminator: no such file, and no place on the disc handed out. */
TEST_F(CdTest, DirectoryEntryPathsPastTheirLimitNameNoFile)
{
    make_file("cd\\A.B", "ab");
    std::string exact = "\\\\";
    while (exact.size() + 4 < 299)
        exact += ".\\";
    exact += "A.B";
    ASSERT_EQ(exact.size(), 299u);
    const u32 top = heap_top;
    struct {
        std::string path;
        u32 at;
        bool found;
    } cases[] = {
        {exact, PATH_AT, true},
        {exact + "X", PATH_AT, false},
        {"\\A.B", top - 4, false}, /* its 0 would lie at the top */
        {"\\A.B", top - 5, true},
    };
    for (auto &c : cases) {
        guest_write_block(c.at, c.path.data(), (u32)c.path.size());
        if (c.at + c.path.size() < top)
            guest_write8(c.at + (u32)c.path.size(), 0);
        const u32 next_lba = cdrom_next_free_lba();
        cpu.ebx = c.at;
        cpu.edi = REC_AT;
        cpu.cf = 0;
        int2f(0x150F);
        EXPECT_EQ(cpu.cf, c.found ? 0u : 1u) << c.path.size() << " at " << std::hex << c.at;
        if (!c.found) {
            EXPECT_EQ(cpu.eax & 0xFFFF, 2u) << c.path.size();
            EXPECT_EQ(cdrom_next_free_lba(), next_lba) << c.path.size();
        }
    }
}

/* PLAY AUDIO with nothing to play: a count of 0, a start at or past the
 * lead-out (in HSG, and in Red Book before the two-second lead-in, which
 * stands for no LBA on the disc).  The request is done and idle at once; it
 * ends a play that was running, as every new play replaces the last. */
TEST_F(CdTest, PlaysOfNothingAreIdleAtOnce)
{
    make_toc("1 0 100\n2 100 200\nleadout 300\n");
    struct {
        u32 start, count;
        u8 mode;
    } cases[] = {
        {150, 0, 0},
        {300, 10, 0},
        {0xFFFFFFF0u, 0x20, 0}, /* the end would wrap past 4 GiB */
        {0x00000000u, 75, 1},   /* 00:00:00, before the lead-in */
        {0x00000130u, 10, 1},   /* 00:00:30: also before it */
    };
    for (auto &c : cases) {
        EXPECT_EQ(play(120, 50), 0x0300u) << "a real play shows busy";
        EXPECT_EQ(play(c.start, c.count, c.mode), 0x0100u) << std::hex << c.start << " " << c.count;
        EXPECT_FALSE(cdaudio_is_playing()) << std::hex << c.start;
        EXPECT_EQ(ioctl_in(15), 0x0100u);
        EXPECT_EQ(guest_read16(BLOCK_AT + 1), 0u) << "not paused";
        /* the Q channel reads as idle: absolute 00:02:00 */
        EXPECT_EQ(ioctl_in(12), 0x0100u);
        EXPECT_EQ(guest_bytes(BLOCK_AT + 8, 3), std::string("\0\2\0", 3));
    }
    /* STOP and RESUME after it change nothing */
    request(0x88);
    EXPECT_FALSE(cdaudio_is_playing());
}
