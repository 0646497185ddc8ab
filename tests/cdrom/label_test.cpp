/* A build with the game module's disc label: the volume descriptor carries
 * it, cut to 32 characters. */
#include "cd_fixture.h"

static const char *label_text = "XANDREL_QUENDAR_PC";

const char *game_cd_label(void) { return label_text; }

class Label : public CdTest {};

TEST_F(Label, VolumeDescriptorCarriesTheGameLabel)
{
    cpu.ebx = PVD_AT;
    cpu.edx = 0;
    int2f(0x1505);
    EXPECT_EQ(guest_bytes(PVD_AT + 40, 32), "XANDREL_QUENDAR_PC" + std::string(14, ' '));

    label_text = "A_LABEL_OF_MORE_THAN_THIRTY_TWO_CHARACTERS";
    int2f(0x1505);
    EXPECT_EQ(guest_bytes(PVD_AT + 40, 32), "A_LABEL_OF_MORE_THAN_THIRTY_TWO_");
    EXPECT_EQ(guest_read8(PVD_AT + 72), 0u);
    label_text = "XANDREL_QUENDAR_PC";
}

static u32 le32(const std::string &s, size_t at)
{
    return (u8)s[at] | (u8)s[at + 1] << 8 | (u8)s[at + 2] << 16 | (u32)(u8)s[at + 3] << 24;
}

/* The directory record of name in a directory's bytes, or "". */
static std::string find_record(const std::string &dir, const std::string &name)
{
    for (size_t at = 0; at < dir.size() && dir[at] != 0; at += (u8)dir[at]) {
        std::string rec = dir.substr(at, (u8)dir[at]);
        if (rec.size() > 33 && rec.substr(33, (u8)rec[32]) == name)
            return rec;
    }
    return "";
}

/* A real image writer (ref_cd.iso, made at build time from a 5000-byte A.B
 * and an empty AB.C with this label) lays out the volume descriptor and the
 * records as the virtual CD does, but for places and dates. */
TEST_F(Label, LayoutEqualsARealImageWriter)
{
    std::string iso = test_read_file(test_exe_dir() + "\\ref_cd.iso");
    ASSERT_GE(iso.size(), 18u * 2048);
    std::string pvd = iso.substr(16 * 2048, 2048);
    cpu.ebx = PVD_AT;
    cpu.edx = 0;
    int2f(0x1505);
    std::string ours = guest_bytes(PVD_AT, 2048);
    EXPECT_EQ(ours.substr(0, 8), pvd.substr(0, 8));
    EXPECT_EQ(ours.substr(40, 32), pvd.substr(40, 32));

    u32 root_lba = le32(pvd, 156 + 2), root_size = le32(pvd, 156 + 10);
    ASSERT_LE((u64)root_lba * 2048 + root_size, iso.size());
    std::string dir = iso.substr((size_t)root_lba * 2048, root_size);
    make_file("cd\\A.B", pattern(1, 5000));
    make_file("cd\\AB.C", "");
    for (const char *name : {"A.B", "AB.C"}) {
        std::string theirs = find_record(dir, std::string(name) + ";1");
        ASSERT_FALSE(theirs.empty()) << name;
        ASSERT_EQ(dir_entry((std::string("\\") + name).c_str()), 0u) << name;
        std::string mine = guest_bytes(REC_AT, (u32)theirs.size());
        for (size_t i = 2; i < 10; i++) /* the place */
            mine[i] = theirs[i] = 0;
        for (size_t i = 18; i < 25; i++) /* the date */
            mine[i] = theirs[i] = 0;
        EXPECT_EQ(mine, theirs) << name;
    }
}
