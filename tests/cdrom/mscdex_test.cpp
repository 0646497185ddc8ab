/* The CD-ROM extensions on int 2Fh: the function table, the volume
 * descriptors, directory records and the places they hand out, sector reads
 * and the device requests, directly and through the DPMI real-mode
 * simulation, and a fixed-seed loop of damaged requests. */
#include "cd_fixture.h"
#include "dpmi.h"

#include <stdlib.h>
#include <windows.h>

class Mscdex : public CdTest {
  protected:
    void SetUp() override
    {
        CdTest::SetUp();
        make_file("cd\\A.B", pattern(1, 5000));
        make_file("cd\\AB.C", "");
        make_file("cd\\SUB\\TWO.DAT", pattern(2, 2048));
        make_file("cd\\SUB\\DEEP\\ODD.DAT", pattern(3, 4097));
    }
};

TEST_F(Mscdex, FunctionTableAnswersAndKeepsUpperHalves)
{
    struct row {
        u32 ax, cx;
        u32 want_eax, want_ebx, want_ecx;
    } rows[] = {
        {0x1500, 0, 0x12341500, 0x56780001, 0x9ABC0003},
        {0x150B, 3, 0x12345AD8, 0x5678ADAD, 0x9ABC0003},
        {0x150B, 2, 0x12340000, 0x5678ADAD, 0x9ABC0002},
        {0x150C, 0, 0x1234150C, 0x56780215, 0x9ABC0000},
        {0x1600, 0, 0x12341600 & 0xFFFFFF00, 0x56780000, 0x9ABC0000},
        {0x4300, 0, 0x12344300 & 0xFFFFFF00, 0x56780000, 0x9ABC0000},
        {0x1686, 0, 0x12340000, 0x56780000, 0x9ABC0000},
    };
    for (const row &r : rows) {
        cpu.eax = 0x12340000u | r.ax;
        cpu.ebx = 0x56780000u;
        cpu.ecx = 0x9ABC0000u | r.cx;
        mscdex_int2f();
        EXPECT_EQ(cpu.eax, r.want_eax) << std::hex << r.ax;
        EXPECT_EQ(cpu.ebx, r.want_ebx) << std::hex << r.ax;
        EXPECT_EQ(cpu.ecx, r.want_ecx) << std::hex << r.ax;
    }
    cpu.ebx = DATA_AT;
    guest_write8(DATA_AT, 0);
    int2f(0x150D);
    EXPECT_EQ(guest_read8(DATA_AT), 3u);

    cpu.eax = 0x1234;
    mscdex_int2f();
    EXPECT_NE(test_log_text().find("int2f: ax=1234 not provided\n"), std::string::npos);
}

TEST_F(Mscdex, VolumeDescriptorAndTerminator)
{
    guest_fill(PVD_AT, 0xCC, 2048);
    cpu.ebx = PVD_AT;
    cpu.edx = 0;
    cpu.cf = 1;
    int2f(0x1505);
    EXPECT_EQ(cpu.eax & 0xFFFF, 1u);
    EXPECT_EQ(cpu.cf, 0u);
    std::string d = guest_bytes(PVD_AT, 2048);
    EXPECT_EQ(d.substr(0, 8), std::string("\x01" "CD001\x01\x00", 8));
    EXPECT_EQ(d.substr(8, 32), std::string(32, ' '));
    EXPECT_EQ(d.substr(40, 32), "CDROM" + std::string(27, ' '));
    EXPECT_EQ(d.substr(72), std::string(2048 - 72, '\0'));

    guest_fill(PVD_AT, 0xCC, 2048);
    cpu.edx = 0xFFFF0001u; /* only DX counts */
    cpu.cf = 1;
    int2f(0x1505);
    EXPECT_EQ(cpu.eax & 0xFFFF, 0x00FFu);
    EXPECT_EQ(cpu.cf, 0u);
    d = guest_bytes(PVD_AT, 2048);
    EXPECT_EQ(d.substr(0, 7), std::string("\xFF" "CD001\x01", 7));
    EXPECT_EQ(d.substr(7), std::string(2048 - 7, '\0'));
}

TEST_F(Mscdex, RecordsHandOutPlacesInOrderOfFirstAsking)
{
    guest_fill(REC_AT, 0xEE, 128);
    EXPECT_EQ(dir_entry("\\A.B"), 0u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 1u);
    std::string r = guest_bytes(REC_AT, 128);
    /* length 33 + 5, odd name length: no pad byte */
    const char want[] = "\x26\x00"
                        "\xE8\x03\x00\x00\x00\x00\x03\xE8"  /* LBA 1000 both-endian */
                        "\x88\x13\x00\x00\x00\x00\x13\x88"  /* size 5000 */
                        "\x5F\x0A\x0C\x00\x00\x00\x00"      /* 12 October 1995 */
                        "\x00\x00\x00"
                        "\x01\x00\x00\x01"
                        "\x05"
                        "A.B;1"
                        "\x00";
    EXPECT_EQ(r.substr(0, 39), std::string(want, 39));
    EXPECT_EQ(r.substr(39), std::string(128 - 39, '\xEE')) << "only n + 34 bytes are written";
    EXPECT_NE(test_log_text().find("cd: dir entry '\\A.B' -> lba 1000 size 5000\n"), std::string::npos);

    /* the next new file follows after 3 sectors and the gap */
    EXPECT_EQ(dir_entry("D:\\SUB\\DEEP\\ODD.DAT"), 0u);
    EXPECT_EQ(record_lba(), 1019u);
    EXPECT_EQ(guest_read8(REC_AT + 32), 9u);
    EXPECT_EQ(guest_bytes(REC_AT + 33, 9), "ODD.DAT;1");

    /* the same file in another case and form keeps its place */
    EXPECT_EQ(dir_entry("d:\\sub\\..\\a.b"), 0u);
    EXPECT_EQ(record_lba(), 1000u);
    EXPECT_EQ(guest_bytes(REC_AT + 33, 5), "a.b;1") << "the name as the guest wrote it";
    EXPECT_EQ(cdrom_next_free_lba(), 1019u + 3 + 16);

    /* an even name length gets a pad byte: length 40 */
    guest_fill(REC_AT, 0xEE, 128);
    EXPECT_EQ(dir_entry("\\AB.C"), 0u);
    EXPECT_EQ(guest_read8(REC_AT), 40u);
    EXPECT_EQ(record_lba(), 1038u);
    EXPECT_EQ(guest_read32(REC_AT + 10), 0u);
    EXPECT_EQ(guest_bytes(REC_AT + 32, 8), std::string("\x06" "AB.C;1\x00", 8));
    EXPECT_EQ(guest_read8(REC_AT + 40), 0xEEu);
    /* a 0-byte file takes no sectors, only the gap */
    EXPECT_EQ(dir_entry("\\SUB\\TWO.DAT"), 0u);
    EXPECT_EQ(record_lba(), 1038u + 16);
}

TEST_F(Mscdex, MissingFilesAndTheOtherDrive)
{
    EXPECT_EQ(dir_entry("\\NONE.DAT"), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 2u);
    EXPECT_NE(test_log_text().find("cd: dir entry '\\NONE.DAT' not found\n"), std::string::npos);
    /* a folder is not a file */
    EXPECT_EQ(dir_entry("\\SUB"), 1u);
    /* a C: path maps onto hd: served when the file is there, refused when not */
    make_file("hd\\SAVE.DAT", pattern(4, 100));
    EXPECT_EQ(dir_entry("C:\\SAVE.DAT"), 0u);
    EXPECT_EQ(record_lba(), 1000u);
    EXPECT_EQ(guest_read32(REC_AT + 10), 100u);
    EXPECT_EQ(dir_entry("C:\\GONE.DAT"), 1u);
    EXPECT_EQ(cdrom_next_free_lba(), 1017u);
    /* an overlong last component is cut to 39 characters with its ";1" */
    std::string longname(60, 'L');
    make_file("cd\\" + longname, "x");
    EXPECT_EQ(dir_entry(("\\" + longname).c_str()), 0u);
    EXPECT_EQ(guest_read8(REC_AT + 32), 39u);
    EXPECT_EQ(guest_read8(REC_AT), 33u + 39u);
}

TEST_F(Mscdex, TheTableHolds256Files)
{
    for (int i = 0; i < 257; i++) {
        char name[32];
        snprintf(name, sizeof name, "cd\\MANY\\F%03d", i);
        make_file(name, "");
    }
    for (int i = 0; i < 256; i++) {
        char path[32];
        snprintf(path, sizeof path, "\\MANY\\F%03d", i);
        ASSERT_EQ(dir_entry(path), 0u) << i;
        EXPECT_EQ(record_lba(), 1000u + 16u * (u32)i);
    }
    EXPECT_EQ(dir_entry("\\MANY\\F256"), 1u);
    EXPECT_EQ(cpu.eax & 0xFFFF, 2u);
    EXPECT_EQ(dir_entry("\\many\\f007"), 0u) << "known files are still served";
    EXPECT_EQ(record_lba(), 1000u + 16u * 7);
}

TEST_F(Mscdex, ReadLongServesFilesGapsAndTheNextFile)
{
    std::string a = pattern(1, 5000), odd = pattern(3, 4097);
    ASSERT_EQ(dir_entry("\\A.B"), 0u);
    ASSERT_EQ(dir_entry("\\SUB\\DEEP\\ODD.DAT"), 0u);
    _putenv("XQ_CDLOG=1");

    /* the last 904 bytes of A.B, 1144 zeros, then a sector of the gap */
    guest_fill(DATA_AT, 0xCC, 3 * 2048);
    EXPECT_EQ(read_long(1002, 2, 0x30000000u), 0x0100u);
    std::string got = guest_bytes(DATA_AT, 3 * 2048);
    EXPECT_EQ(got.substr(0, 904), a.substr(4096));
    EXPECT_EQ(got.substr(904, 1144 + 2048), std::string(1144 + 2048, '\0'));
    EXPECT_EQ(got.substr(4096), std::string(2048, '\xCC')) << "nothing past the count";
    EXPECT_NE(test_log_text().find("cd: read 2 sectors at 1002 -> 00030000\n"), std::string::npos);

    /* Red Book 00:15:25 is LBA 1000; the read runs on from A.B over the gap
     * into the next file, whose last sector holds one byte */
    u32 count = 3 + 16 + 3;
    guest_fill(DATA_AT, 0xCC, count * 2048);
    EXPECT_EQ(read_long(0x000F19, count, 0x2FF00100u, 1), 0x0100u); /* 2FF0h:0100h = 30000h */
    got = guest_bytes(DATA_AT, count * 2048);
    EXPECT_EQ(got.substr(0, 5000), a);
    EXPECT_EQ(got.substr(5000, 19 * 2048 - 5000), std::string(19 * 2048 - 5000, '\0'));
    EXPECT_EQ(got.substr(19 * 2048, 4097), odd);
    EXPECT_EQ(got.substr(19 * 2048 + 4097), std::string(3 * 2048 - 4097, '\0'));

    /* sectors before the first file and far past the last read as zeros */
    guest_fill(DATA_AT, 0xCC, 2048);
    EXPECT_EQ(read_long(5, 1, 0x30000000u), 0x0100u);
    EXPECT_EQ(guest_bytes(DATA_AT, 2048), std::string(2048, '\0'));
}

TEST_F(Mscdex, ReadLongOfAFileThatCannotBeOpenedLeavesItsSectors)
{
    ASSERT_EQ(dir_entry("\\A.B"), 0u);
    ASSERT_EQ(dir_entry("\\SUB\\DEEP\\ODD.DAT"), 0u);
    ASSERT_TRUE(DeleteFileA((root + "\\cd\\A.B").c_str()));
    u32 count = 19 + 1;
    guest_fill(DATA_AT, 0xCC, count * 2048);
    EXPECT_EQ(read_long(1000, count, 0x30000000u), 0x810Bu);
    std::string got = guest_bytes(DATA_AT, count * 2048);
    EXPECT_EQ(got.substr(0, 3 * 2048), std::string(3 * 2048, '\xCC')) << "the lost file's sectors stay";
    EXPECT_EQ(got.substr(3 * 2048, 16 * 2048), std::string(16 * 2048, '\0'));
    EXPECT_EQ(got.substr(19 * 2048), pattern(3, 2048)) << "the other file is still served";
    EXPECT_NE(test_log_text().find("cd: cannot open"), std::string::npos);
    /* with audio playing the busy bit joins the error */
    play(500, 100);
    EXPECT_EQ(read_long(1000, 1, 0x30000000u), 0x830Bu);
}

TEST_F(Mscdex, IoctlQueriesOfTheDrive)
{
    ASSERT_EQ(dir_entry("\\A.B"), 0u);
    struct row {
        u8 code;
        u32 at, width, want;
    } rows[] = {
        {1, 2, 4, 0},
        {6, 1, 4, 0x312},
        {7, 1, 1, 0},
        {7, 2, 2, 2048},
        {8, 1, 4, 2019},
        {9, 1, 1, 1},
    };
    for (const row &r : rows) {
        EXPECT_EQ(ioctl_in(r.code), 0x0100u) << (int)r.code;
        u32 v = r.width == 1 ? guest_read8(BLOCK_AT + r.at)
                : r.width == 2 ? guest_read16(BLOCK_AT + r.at) : guest_read32(BLOCK_AT + r.at);
        EXPECT_EQ(v, r.want) << (int)r.code;
    }
    EXPECT_EQ(ioctl_in(99), 0x0100u);
    EXPECT_EQ(guest_read8(BLOCK_AT + 2), 0xEEu);
    EXPECT_NE(test_log_text().find("cd: ioctl input 99\n"), std::string::npos);
    /* IOCTL output 3 sets the volume from output channel 0 */
    EXPECT_EQ(ioctl_out(3, 77), 0x0100u);
    EXPECT_EQ(cdaudio_get_volume(), 77);
    EXPECT_EQ(ioctl_out(5, 10), 0x0100u);
    EXPECT_EQ(cdaudio_get_volume(), 77);
}

TEST_F(Mscdex, DeviceRequestStatusWords)
{
    for (u8 cmd : {0x07, 0x0D, 0x0E, 0x82, 0x83})
        EXPECT_EQ(request(cmd), 0x0100u) << (int)cmd;
    for (u8 cmd : {0x81, 0x86, 0x87, 0x01})
        EXPECT_EQ(request(cmd), 0x8103u) << (int)cmd;
    EXPECT_NE(test_log_text().find("cd: device request 134 not provided\n"), std::string::npos);
    /* PLAY (Red Book 00:15:25 = LBA 1000) starts the player, which has no
     * device here: the play state runs without sound */
    EXPECT_EQ(play(0x000F19, 100, 1), 0x0300u);
    EXPECT_EQ(cdaudio_position(), 1000u);
    EXPECT_EQ(request(0x86), 0x8303u);
    EXPECT_EQ(request(0x85), 0x0100u) << "the first STOP pauses";
    EXPECT_TRUE(cdaudio_is_playing());
    EXPECT_EQ(request(0x88), 0x0300u) << "RESUME";
    EXPECT_EQ(request(0x85), 0x0100u);
    EXPECT_EQ(request(0x85), 0x0100u);
    EXPECT_FALSE(cdaudio_is_playing());
}

/* The game's way: int 31h 0300h simulates int 2Fh with buffers in DOS memory,
 * every address a real-mode segment:offset. */
TEST_F(Mscdex, RealModeSimulationUsesSegmentOffsetAddresses)
{
    const u32 rmcs = 0x24000;
    auto simulate = [&](u32 ax, u16 es, u32 ebx, u32 esi = 0, u32 edi = 0, u32 ecx = 0, u32 edx = 0) {
        guest_fill(rmcs, 0, RMCS_SIZE);
        guest_write32(rmcs + RMCS_EAX, ax);
        guest_write32(rmcs + RMCS_EBX, ebx);
        guest_write32(rmcs + RMCS_ECX, ecx);
        guest_write32(rmcs + RMCS_EDX, edx);
        guest_write32(rmcs + RMCS_ESI, esi);
        guest_write32(rmcs + RMCS_EDI, edi);
        guest_write16(rmcs + RMCS_ES, es);
        cpu.eax = 0x0300;
        cpu.ebx = 0x2F;
        cpu.ecx = 0;
        cpu.edi = rmcs;
        dpmi_int31();
        EXPECT_EQ(cpu.cf, 0u);
    };
    /* 150Fh: path at 3000h:0010h, record at SI:DI = 3100h:0020h; the high
     * halves of EBX, ESI and EDI are not part of the address */
    put_string(0x30010, "\\SUB\\TWO.DAT");
    guest_fill(0x31020, 0xEE, 64);
    simulate(0x150F, 0x3000, 0xFFFF0010u, 0x12343100u, 0x56780020u);
    EXPECT_EQ(guest_read32(rmcs + RMCS_EAX) & 0xFFFF, 1u);
    EXPECT_EQ(guest_read16(rmcs + RMCS_FLAGS) & 1u, 0u);
    EXPECT_EQ(guest_read32(0x31020 + 2), 1000u);
    EXPECT_EQ(guest_bytes(0x31020 + 33, 9), "TWO.DAT;1");

    /* 1505h into 3200h:0000h */
    simulate(0x1505, 0x3200, 0, 0, 0, 3, 0);
    EXPECT_EQ(guest_read32(rmcs + RMCS_EAX) & 0xFFFF, 1u);
    EXPECT_EQ(guest_bytes(0x32000 + 40, 5), "CDROM");

    /* READ LONG through 1510h with the request at 3300h:0000h */
    u32 req = 0x33000;
    guest_fill(req, 0, 32);
    guest_write8(req + 2, 0x80);
    guest_write32(req + 14, 0x34000000u);
    guest_write16(req + 18, 1);
    guest_write32(req + 20, 1000);
    simulate(0x1510, 0x3300, 0);
    EXPECT_EQ(guest_read16(req + 3), 0x0100u);
    EXPECT_EQ(guest_bytes(0x34000, 2048), pattern(2, 2048));

    /* a missing file: CF set and AX 2 in the structure */
    put_string(0x30010, "\\NONE");
    simulate(0x150F, 0x3000, 0x10, 0x3100, 0x20);
    EXPECT_EQ(guest_read32(rmcs + RMCS_EAX) & 0xFFFF, 2u);
    EXPECT_EQ(guest_read16(rmcs + RMCS_FLAGS) & 1u, 1u);
}

/* Random request headers, control blocks and paths, at addresses up to the
 * top of the guest space: every request ends with a status word, and the
 * runtime survives. */
TEST_F(Mscdex, DamagedRequestsAlwaysEndWithAStatusWord)
{
    ASSERT_EQ(dir_entry("\\A.B"), 0u);
    ASSERT_EQ(dir_entry("\\SUB\\DEEP\\ODD.DAT"), 0u);
    u32 state = 2026;
    auto rnd = [&]() { state = state * 1103515245u + 12345u; return state >> 4; };
    static const u32 bases[] = {0x22000u, 0xFFFFFFF0u, 0x0FFFFFF0u, 0x100000u};
    static const u8 commands[] = {0x03, 0x0C, 0x80, 0x84, 0x85, 0x88, 0x86, 0x07, 0xFF};
    for (int i = 0; i < 3000; i++) {
        u32 header = bases[rnd() % 4] + (rnd() % 16);
        u8 bytes[32];
        for (u8 &b : bytes)
            b = (u8)rnd();
        bytes[2] = commands[rnd() % sizeof commands];
        if (bytes[2] == 0x80 && rnd() % 64 != 0)
            bytes[19] = 0; /* mostly small reads; a few of up to 65535 sectors */
        /* transfer addresses anywhere in the first MiB, control codes 0-15 */
        guest_write_block(header, bytes, sizeof bytes);
        u32 transfer = guest_read32(header + 14);
        u32 block = (transfer >> 16) * 16 + (transfer & 0xFFFF);
        guest_write8(block, (u8)(rnd() % 16));
        guest_write16(header + 3, 0xEEEE);
        cdrom_device_request(header);
        u32 status = guest_read16(header + 3);
        ASSERT_TRUE((status & ~0x0200u) == 0x0100u || (status & ~0x0200u) == 0x8103u ||
                    (status & ~0x0200u) == 0x810Bu || (status & ~0x0200u) == 0x810Cu)
            << std::hex << status << " command " << (int)bytes[2];
    }
    /* paths: random bytes, no terminator before the top of the space */
    for (int i = 0; i < 300; i++) {
        u32 at = i % 2 ? 0xFFFFFF00u + (rnd() % 256) : PATH_AT;
        for (u32 k = 0; k < 400; k++)
            guest_write8(at + k, (u8)(rnd() % 3 ? 'A' + rnd() % 26 : "\\:.;"[rnd() % 4]));
        cpu.ebx = at;
        cpu.edi = i % 3 ? 0xFFFFFFF0u : REC_AT;
        int2f(0x150F);
        EXPECT_TRUE(cpu.cf == 1 || (cpu.eax & 0xFFFF) == 1);
    }
    cdaudio_stop();
    cdaudio_stop();
}
