// Native tests of the LE writer: guests built by the guest rules load with
// the runtime's own loader (le_host) to exactly what ld laid out.
// Arguments: the guests' build folder (holding LERT/ and LENS/) and lewriter.
#include "le_host.h"

#include "../../tests/guests/roundtrip_check.h"

#include <gtest/gtest.h>

#include <stdlib.h>

static std::string guests_dir, writer;

class LeWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        le_host_init();
        le_host_clear();
    }
};

TEST_F(LeWriter, RoundTripLoadsTheLinkedImage)
{
    le_info info;
    EXPECT_EQ(roundtrip_check(guests_dir + "/LERT", "LERT", 0x400000, &info), "");
    EXPECT_EQ(info.object_count, 3u); // code, data, bss
    EXPECT_EQ(info.object_base[0], 0x410000u);
}

TEST_F(LeWriter, RoundTripAtAnotherLoadBaseMovesEveryPointer)
{
    // Loading at a base 100000h higher moves every object and fixes every
    // absolute and cross-object relative reference by the same amount.
    le_info at, moved;
    ASSERT_EQ(roundtrip_check(guests_dir + "/LERT", "LERT", 0x400000, &at), "");
    std::vector<u8> first(at.object_size[1]);
    guest_read_block(first.data(), at.object_base[1], at.object_size[1]);
    std::map<std::string, u32> syms = rc_read_syms(guests_dir + "/LERT/LERT.syms");

    le_host_clear();
    ASSERT_TRUE(le_load((guests_dir + "/LERT/LERT.EXE").c_str(), &moved, 0x500000));
    EXPECT_EQ(moved.object_base[0], at.object_base[0] + 0x100000);
    EXPECT_EQ(moved.entry_eip, syms["_start"] + 0x100000);
    EXPECT_EQ(moved.entry_esp, syms["__stack_top"] + 0x100000);
    u32 table = syms["asm_table"] + 0x100000;
    const char *names[] = {"_start", "c_main", "c_table", "c_bss_array", "asm_table", "__stack_top"};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(guest_read32(table + 4 * i), syms[names[i]] + 0x100000) << names[i];
    // data -> code relative: unchanged when both move together
    u32 rel = syms["asm_table"] + 0x1C;
    EXPECT_EQ(guest_read32(rel + 0x100000), (u32)(syms["c_main"] - rel - 4));
}

TEST_F(LeWriter, FixupsFollowADataObjectMovedAwayFromTheCode)
{
    // Moving only the data object shows every cross-object reference has a
    // fixup: absolute pointers into data move, those into code and bss stay,
    // and the relative words between code and data are recomputed.  The data
    // object is also flagged executable, so its selectors are rewritten.
    std::vector<u8> exe = rc_read_file(guests_dir + "/LERT/LERT.EXE");
    ASSERT_GT(exe.size(), 0x100u);
    u32 le = exe[0x3C] | exe[0x3D] << 8;
    u32 data_entry = le + (exe[le + 0x40] | exe[le + 0x41] << 8) + 24;
    exe[data_entry + 6] += 1; // relocation base + 10000h
    exe[data_entry + 8] |= 4; // flagged executable: its selector becomes 10h
    char tmp[] = "/tmp/lewriter_test_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmp));
    std::string path = std::string(tmp) + "/moved.exe";
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(exe.data(), 1, exe.size(), f);
    fclose(f);
    le_info info;
    ASSERT_TRUE(le_load(path.c_str(), &info, 0x400000));
    remove(path.c_str());
    rmdir(tmp);

    std::map<std::string, u32> y = rc_read_syms(guests_dir + "/LERT/LERT.syms");
    const u32 d = 0x10000;
    u32 table = y["asm_table"] + d;
    EXPECT_EQ(guest_read32(table + 0), y["_start"]);
    EXPECT_EQ(guest_read32(table + 4), y["c_main"]);
    EXPECT_EQ(guest_read32(table + 8), y["c_table"] + d);
    EXPECT_EQ(guest_read32(table + 12), y["c_bss_array"]);
    EXPECT_EQ(guest_read32(table + 16), y["asm_table"] + d);
    EXPECT_EQ(guest_read32(table + 20), y["__stack_top"]);
    u32 rel = table + 0x1C; // dd c_main - $ - 4
    EXPECT_EQ(guest_read32(rel), y["c_main"] - rel - 4);
    u32 code_rel = y["code_rel"]; // dd asm_counter - $
    EXPECT_EQ(guest_read32(code_rel), y["asm_counter"] + d - code_rel);
    EXPECT_EQ(guest_read32(y["c_entry"] + d), y["c_main"]);
    u32 refs = y["c_data_refs"] + d;
    EXPECT_EQ(guest_read32(refs + 0), y["asm_counter"] + d);
    EXPECT_EQ(guest_read32(refs + 4), y["c_bss_array"] + 2999 * 4);
    EXPECT_EQ(guest_read32(refs + 8), y["asm_table"] + d);
    // far pointers and selector words
    EXPECT_EQ(guest_read32(y["__lefar_code"] + d), y["_start.halt"]);
    EXPECT_EQ(guest_read16(y["__lefar_code"] + d + 4), 0x10);
    EXPECT_EQ(guest_read32(y["__lefar_data"] + d), y["asm_counter"] + d);
    EXPECT_EQ(guest_read16(y["__lefar_data"] + d + 4), 0x10);
    EXPECT_EQ(guest_read16(y["__lesel__start"] + d), 0x10);
    EXPECT_EQ(guest_read16(y["__lesel_c_counter"] + d), 0x10);
}

TEST_F(LeWriter, StackObjectAfterTheLastObjectWithoutStackTop)
{
    le_info info;
    EXPECT_EQ(roundtrip_check(guests_dir + "/LENS", "LENS", 0x400000, &info), "");
    ASSERT_EQ(info.object_count, 3u); // code, data, stack
    EXPECT_EQ(info.object_base[2] % 4096, 0u);
    EXPECT_GE(info.object_base[2], info.object_base[1] + 4);
    EXPECT_EQ(info.object_size[2], 0x4000u);
    EXPECT_EQ(info.entry_esp, info.object_base[2] + 0x4000);
}

TEST_F(LeWriter, OutputIsByteIdenticalForIdenticalInput)
{
    std::string elf = guests_dir + "/LERT/LERT.elf";
    char tmp[] = "/tmp/lewriter_test_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmp));
    std::string a = std::string(tmp) + "/a.exe", b = std::string(tmp) + "/b.exe";
    ASSERT_EQ(system((writer + " --base 400000 -o " + a + " " + elf).c_str()), 0);
    ASSERT_EQ(system((writer + " --base 400000 -o " + b + " " + elf).c_str()), 0);
    std::vector<u8> da = rc_read_file(a), db = rc_read_file(b);
    EXPECT_FALSE(da.empty());
    EXPECT_EQ(da, db);
    EXPECT_EQ(da, rc_read_file(guests_dir + "/LERT/LERT.EXE"));
    remove(a.c_str());
    remove(b.c_str());
    rmdir(tmp);
}

TEST_F(LeWriter, ObjectsBeyondTheRelativeRangeKeepTheirLinkedAddress)
{
    // Linked below the load base: the bases are stored as they are (above
    // 3FFFFFh the loader adds nothing), so the image still lands where ld put it.
    std::string elf = guests_dir + "/LERT/LERT.elf";
    char tmp[] = "/tmp/lewriter_test_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmp));
    std::string exe = std::string(tmp) + "/high.exe";
    ASSERT_EQ(system((writer + " --base 500000 -o " + exe + " " + elf).c_str()), 0);
    le_info at, high;
    ASSERT_EQ(roundtrip_check(guests_dir + "/LERT", "LERT", 0x400000, &at), "");
    ASSERT_TRUE(le_load(exe.c_str(), &high, 0x500000));
    for (u32 n = 0; n < 3; n++)
        EXPECT_EQ(high.object_base[n], at.object_base[n]);
    EXPECT_EQ(high.entry_eip, at.entry_eip);
    remove(exe.c_str());
    rmdir(tmp);
}

TEST_F(LeWriter, RejectsInputThatIsNoLinkedElf)
{
    std::string cmd = writer + " --base 400000 -o /dev/null ";
    EXPECT_NE(system((cmd + guests_dir + "/LERT/LERT.bin 2>/dev/null").c_str()), 0);
    EXPECT_NE(system((cmd + guests_dir + "/LERT/obj/start.asm.o 2>/dev/null").c_str()), 0);
    EXPECT_NE(system((cmd + guests_dir + "/missing.elf 2>/dev/null").c_str()), 0);
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 3) {
        fprintf(stderr, "usage: lewriter_tests GUESTS_DIR LEWRITER\n");
        return 2;
    }
    guests_dir = argv[1];
    writer = argv[2];
    return RUN_ALL_TESTS();
}
