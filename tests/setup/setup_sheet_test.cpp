// CUE, CloneCD and Nero images made by the fixture maker (a data track of
// 473 sectors, audio tracks of 74, 75, 76 and 150 sectors), and sheet texts
// for the parsers' edge cases.
#include "setup_test_support.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

static const u32 AUDIO[4] = {74, 75, 76, 150};

struct row {
    int number, is_audio;
    u32 start_lba, sectors;
    u64 file_offset;
    u32 sector_size;
    const char *file;
};

static void expect_tracks(const cd_source *src, const std::vector<row> &rows, const char *what)
{
    ASSERT_EQ(src->track_count, (int)rows.size()) << what;
    for (size_t i = 0; i < rows.size(); i++) {
        const cd_track &t = src->track[i];
        EXPECT_EQ(t.number, rows[i].number) << what << " track " << i;
        EXPECT_EQ(t.is_audio, rows[i].is_audio) << what << " track " << i;
        EXPECT_EQ(t.start_lba, rows[i].start_lba) << what << " track " << i;
        EXPECT_EQ(t.sectors, rows[i].sectors) << what << " track " << i;
        EXPECT_EQ(t.file_offset, rows[i].file_offset) << what << " track " << i;
        EXPECT_EQ(t.sector_size, rows[i].sector_size) << what << " track " << i;
        if (rows[i].file) {
            EXPECT_EQ(std::string(t.file), fixture(std::string("sheets\\") + rows[i].file)) << what << " track " << i;
        }
    }
}

static u32 data_sectors(void)
{
    return (u32)(file_bytes(fixture("cd.iso")).size() / 2048);
}

static void expect_pcm(cd_source *src, const char *what)
{
    for (int i = 1; i <= 4; i++) {
        std::string pcm = file_bytes(fixture("sheets\\track0" + std::to_string(i + 1) + ".pcm"));
        ASSERT_EQ(pcm.size(), AUDIO[i - 1] * 2352u);
        std::string got(pcm.size(), '\0');
        ASSERT_EQ(cd_read_raw(src, i, 0, (int)AUDIO[i - 1], &got[0]), 1) << what << " " << i;
        EXPECT_TRUE(got == pcm) << what << " track index " << i;
        std::string part(3 * 2352, '\0');
        ASSERT_EQ(cd_read_raw(src, i, 5, 3, &part[0]), 1);
        EXPECT_TRUE(part == pcm.substr(5 * 2352, 3 * 2352)) << what;
    }
    std::string one(2352, '\0');
    EXPECT_EQ(cd_read_raw(src, 4, AUDIO[3], 1, &one[0]), 0) << what; // past the file's end
    EXPECT_EQ(cd_read_raw(src, 5, 0, 1, &one[0]), 0) << what;
    EXPECT_EQ(cd_read_raw(src, -1, 0, 1, &one[0]), 0) << what;

    cd_track_info info[8];
    EXPECT_EQ(cd_tracks(src, info, 8), 5);
    EXPECT_EQ(cd_tracks(src, info, 2), 2);
    EXPECT_EQ(info[1].number, 2);
    EXPECT_EQ(info[1].sectors, AUDIO[0]);
}

TEST(setup_sheet, cue_with_one_bin)
{
    std::string sheet = fixture("sheets\\single.cue");
    cd_source *src = cd_open(sheet.c_str());
    ASSERT_NE(src, nullptr);
    u32 d = data_sectors();
    // the data file is the first FILE line, not the FILE in the REM and TITLE lines
    EXPECT_EQ(std::string(cd_describe(src)), "image " + fixture("sheets\\single.bin"));
    EXPECT_EQ(src->header_offset, 16u);
    std::vector<row> rows = {{1, 0, 0, d, 0, 2352, "single.bin"}};
    u32 pos = d;
    for (int i = 0; i < 4; i++) {
        rows.push_back({i + 2, 1, pos, AUDIO[i], (u64)pos * 2352, 2352, "single.bin"});
        pos += AUDIO[i];
    }
    expect_tracks(src, rows, "single");
    expect_pcm(src, "single");
    EXPECT_EQ(cd_exists(src, "README.TXT"), 1);
    cd_close(src);
}

TEST(setup_sheet, cue_with_one_bin_per_track)
{
    cd_source *src = cd_open(fixture("sheets\\multi.cue").c_str());
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(std::string(cd_describe(src)), "image " + fixture("sheets\\multi_data.iso"));
    EXPECT_EQ(src->sector_size, 2048u);
    u32 d = data_sectors();
    std::vector<row> rows = {{1, 0, 0, d, 0, 2048, "multi_data.iso"}};
    u32 base = d;
    for (int i = 0; i < 4; i++) {
        std::string file = "multi_0" + std::to_string(i + 2) + ".bin";
        // each file holds a 2-sector pregap before its INDEX 01 at 00:00:02
        rows.push_back({i + 2, 1, base + 2, AUDIO[i], 2 * 2352, 2352, nullptr});
        EXPECT_EQ(std::string(src->track[i + 1].file), fixture("sheets\\" + file));
        base += AUDIO[i] + 2;
    }
    expect_tracks(src, rows, "multi");
    expect_pcm(src, "multi");
    std::string one(2352, '\0');
    EXPECT_EQ(cd_read_raw(src, 0, 0, 1, &one[0]), 0); // 2048-byte sectors are not raw
    cd_close(src);
}

TEST(setup_sheet, clonecd_images)
{
    u32 d = data_sectors();
    for (const char *name : {"clone.img", "clone.ccd", "CLONE.IMG"}) {
        cd_source *src = cd_open(fixture(std::string("sheets\\") + name).c_str());
        ASSERT_NE(src, nullptr) << name;
        EXPECT_EQ(std::string(cd_describe(src)).rfind("CloneCD image ", 0), 0u);
        EXPECT_NE(std::string(cd_describe(src)).find("(5 tracks)"), std::string::npos);
        // INDEX 0 lies two sectors before each INDEX 1, except for track 4, which has none
        std::vector<row> rows = {
            {1, 0, 0, d - 2, 0, 2352, nullptr},
            {2, 1, d, AUDIO[0] - 2, (u64)d * 2352, 2352, nullptr},
            {3, 1, d + 74, AUDIO[1], (u64)(d + 74) * 2352, 2352, nullptr},
            {4, 1, d + 149, AUDIO[2] - 2, (u64)(d + 149) * 2352, 2352, nullptr},
            {5, 1, d + 225, AUDIO[3], (u64)(d + 225) * 2352, 2352, nullptr},
        };
        expect_tracks(src, rows, name);
        EXPECT_EQ(src->header_offset, 16u);
        std::string pcm = file_bytes(fixture("sheets\\track03.pcm"));
        std::string got(pcm.size(), '\0');
        ASSERT_EQ(cd_read_raw(src, 2, 0, 75, &got[0]), 1);
        EXPECT_TRUE(got == pcm);
        cd_close(src);
    }

    cd_source *lonely = cd_open(fixture("sheets\\lonely.img").c_str());
    ASSERT_NE(lonely, nullptr); // no sheet beside it: a plain image without tracks
    EXPECT_EQ(lonely->track_count, 0);
    EXPECT_EQ(std::string(cd_describe(lonely)), "image " + fixture("sheets\\lonely.img"));
    cd_close(lonely);
    EXPECT_EQ(cd_open(fixture("sheets\\orphan.ccd").c_str()), nullptr); // a sheet without its image
}

TEST(setup_sheet, nero_images)
{
    u32 d = data_sectors();
    for (const char *name : {"new.nrg", "old.nrg"}) {
        std::string path = fixture(std::string("sheets\\") + name);
        cd_source *src = cd_open(path.c_str());
        ASSERT_NE(src, nullptr) << name;
        EXPECT_EQ(std::string(cd_describe(src)), "Nero image " + path + " (5 tracks)");
        EXPECT_EQ(src->data_offset, 150u * 2048);
        EXPECT_EQ(src->sector_size, 2048u);
        // pregap 150 for the data track, 2 for each audio track
        std::vector<row> rows = {{1, 0, 0, d, 150 * 2048, 2048, name}};
        u64 k = 150 + d;
        u64 offset = 150 * 2048 + (u64)d * 2048;
        for (int i = 0; i < 4; i++) {
            rows.push_back({i + 2, 1, (u32)(k + 2 - 150), AUDIO[i], offset + 2 * 2352, 2352, name});
            k += 2 + AUDIO[i];
            offset += (2 + AUDIO[i]) * 2352u;
        }
        expect_tracks(src, rows, name);
        expect_pcm(src, name);
        EXPECT_EQ(cd_exists(src, "MANY\\F007.DAT"), 1);
        cd_close(src);
    }
    EXPECT_EQ(cd_open(fixture("sheets\\audio.nrg").c_str()), nullptr); // an audio CD
    EXPECT_EQ(cd_open(fixture("cd.iso").substr(0, fixture("cd.iso").size() - 4).append(".nrg").c_str()), nullptr);
}

TEST(setup_sheet, tracks_sharing_sectors_are_left_out)
{
    // alias.cue names one file twice and starts track 5 where track 2 starts;
    // alias.ccd starts track 3 inside the data track; alias.nrg has ten entries
    // for one audio track
    struct {
        const char *sheet;
        std::vector<int> kept;
        std::vector<std::string> lines;
    } cases[] = {
        {"alias.cue", {1, 2, 4}, {"track 3: its sectors overlap those of track 2", "track 5: its sectors overlap those of track 2"}},
        {"alias.ccd", {1, 2}, {"track 3: its sectors overlap those of track 1"}},
        {"alias.nrg", {1, 2}, {"track 3: its sectors overlap those of track 2", "track 11: its sectors overlap those of track 2"}},
    };
    for (auto &c : cases) {
        log_capture();
        cd_source *src = cd_open(fixture(std::string("sheets\\") + c.sheet).c_str());
        ASSERT_NE(src, nullptr) << c.sheet;
        std::vector<int> numbers;
        for (int i = 0; i < src->track_count; i++)
            numbers.push_back(src->track[i].number);
        EXPECT_EQ(numbers, c.kept) << c.sheet;
        for (const std::string &line : c.lines)
            EXPECT_TRUE(log_has("leaving out " + line)) << c.sheet << ": " << line;
        cd_close(src);
    }
}

TEST(setup_sheet, cue_tracks_in_other_formats_are_left_out)
{
    // formats.cue: tracks 1 and 2 in a BINARY file, track 3 in an 8-bit mono
    // WAVE file, 4 in an MP3, 5 in a MOTOROLA (byte-swapped) file, 6 in a
    // file typed "binary"; only the raw ones are ever ripped
    log_capture();
    cd_source *src = cd_open(fixture("sheets\\formats.cue").c_str());
    ASSERT_NE(src, nullptr);
    u32 d = data_sectors();
    expect_tracks(src,
                  {{1, 0, 0, d, 0, 2352, "formats.bin"},
                   {2, 1, d, AUDIO[0], (u64)d * 2352, 2352, "formats.bin"},
                   {6, 1, src->track[2].start_lba, AUDIO[0], 0, 2352, "formats06.bin"}},
                  "formats");
    std::string pcm = file_bytes(fixture("sheets\\track02.pcm")), got(pcm.size(), '\0');
    ASSERT_EQ(cd_read_raw(src, 1, 0, (int)AUDIO[0], &got[0]), 1);
    EXPECT_TRUE(got == pcm);
    for (const char *line : {"track 3: %s\\formats03.wav is a WAVE file", "track 4: %s\\formats04.mp3 is a MP3 file",
                             "track 5: %s\\formats05.bin is a MOTOROLA file"}) {
        char text[600];
        snprintf(text, sizeof text, line, fixture("sheets").c_str());
        EXPECT_TRUE(log_has(std::string("leaving out ") + text + ", not raw CD sectors")) << text;
    }
    EXPECT_EQ(log_lines().size(), 3u);
    cd_close(src);
}

TEST(setup_sheet, sheets_too_large_to_be_real_are_not_read)
{
    // single.cue and clone.ccd behind 300 KB of comments
    log_capture();
    std::string cue = fixture("sheets\\big.cue");
    EXPECT_EQ(cd_open(cue.c_str()), nullptr);
    EXPECT_TRUE(log_has("not reading " + cue + ": " + std::to_string(file_bytes(cue).size()) +
                        " bytes is too large for a CD sheet"));

    log_capture();
    cd_source *src = cd_open(fixture("sheets\\big.img").c_str());
    ASSERT_NE(src, nullptr); // the image beside big.ccd opens as a plain image, without tracks
    EXPECT_EQ(src->track_count, 0);
    EXPECT_EQ(std::string(cd_describe(src)), "image " + fixture("sheets\\big.img"));
    EXPECT_TRUE(log_has("not reading " + fixture("sheets\\big.ccd") + ": "));
    cd_close(src);
}

// ---- sheet texts ----

static std::map<std::string, u64> sizes;

static int size_of(const char *path, u64 *size)
{
    auto it = sizes.find(path);
    if (it == sizes.end())
        return 0;
    *size = it->second;
    return 1;
}

static cd_source *cue(const std::string &text, char *data_file)
{
    cd_source *src = (cd_source *)calloc(1, sizeof(cd_source));
    cue_parse(src, "C:\\cd\\disc.cue", text.c_str(), text.size(), size_of, data_file);
    return src;
}

TEST(setup_sheet, cue_modes_names_and_limits)
{
    sizes = {{"C:\\cd\\a.bin", 1000 * 2352}, {"D:\\b.bin", 500 * 2048}};
    char data[SETUP_PATH];
    cd_source *src = cue("INDEX 01 00:00:10\n"
                         "FILE \"a.bin\" BINARY\r\n"
                         "  TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n"
                         "\tTRACK 02 MODE2/2336\n  INDEX 01 00:01:00\n"
                         "  TRACK 03 MODE2/2352\n  INDEX 01 00:02:00\n"
                         "  TRACK 04 MODE1/2352\n  INDEX 01 00:03:00\n"
                         "FILE \"D:\\b.bin\" BINARY\n"
                         "  TRACK 05 AUDIO\n  INDEX 00 00:00:00\n  INDEX 01 00:00:05\n"
                         "  track 06 AUDIO\n",
                         data);
    EXPECT_STREQ(data, "C:\\cd\\a.bin");
    ASSERT_EQ(src->track_count, 5);
    static const u32 ss[5] = {2048, 2336, 2352, 2352, 2352};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(src->track[i].sector_size, ss[i]) << i;
    EXPECT_EQ(src->track[1].start_lba, 75u);
    EXPECT_EQ(src->track[1].file_offset, 75u * 2336);
    EXPECT_EQ(src->track[0].sectors, 75u * 2336 / 2048); // to the next track's offset in its own sectors
    EXPECT_EQ(src->track[3].sectors, (1000 * 2352 - 225 * 2352) / 2352);
    EXPECT_STREQ(src->track[4].file, "D:\\b.bin"); // a drive letter is kept as it is
    EXPECT_EQ(src->track[4].start_lba, 5 + 1000u); // the first file's 1000 sectors of 2352 bytes
    EXPECT_EQ(src->track[4].sectors, (500u * 2048 - 5 * 2352) / 2352);
    EXPECT_TRUE(src->track[4].is_audio);
    free(src);
}

TEST(setup_sheet, cue_keeps_99_tracks_and_refuses_bad_values)
{
    std::string text = "FILE \"x.bin\" BINARY\n";
    for (int i = 1; i <= 100; i++)
        text += "TRACK " + std::to_string(i) + " AUDIO\nINDEX 01 00:00:" + std::to_string(i % 75) + "\n";
    char data[SETUP_PATH];
    cd_source *src = cue(text, data);
    EXPECT_EQ(src->track_count, 99);
    EXPECT_EQ(src->track[98].number, 99);
    free(src);

    static const char *bad[] = {"INDEX 01 00:60:00", "INDEX 01 00:00:75", "INDEX 01 -1:00:00",
                                "INDEX 01 00:00", "INDEX 01 100:00:00"};
    for (const char *line : bad) {
        src = cue(std::string("FILE \"x.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n") +
                      line + "\n",
                  data);
        EXPECT_EQ(src->track_count, 1) << line;
        free(src);
    }

    src = cue("REM FILE \"wrong.bin\"\nFILE \"\\\\server\\share\\x.bin\" BINARY\nTRACK 01 MODE1/2352\n", data);
    EXPECT_STREQ(data, ""); // a network path is refused
    EXPECT_STREQ(src->track[0].file, "");
    free(src);
    src = cue("FILE \"//./device\" BINARY\n", data);
    EXPECT_STREQ(data, "");
    free(src);
    // a FILE line without a usable name: the tracks after it have no file
    // instead of reading the file before it again
    sizes = {{"C:\\cd\\a.bin", 1000 * 2352}};
    src = cue("FILE \"a.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
              "FILE b.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
              data);
    ASSERT_EQ(src->track_count, 2);
    EXPECT_EQ(src->track[0].sectors, 1000u);
    EXPECT_STREQ(src->track[1].file, "");
    EXPECT_EQ(src->track[1].sectors, 0u);
    free(src);
    src = cue("TITLE \"FILE \\\"t.bin\\\"\"\nFILE \"right.bin\" BINARY\n", data);
    EXPECT_STREQ(data, "C:\\cd\\right.bin");
    free(src);
}

TEST(setup_sheet, clonecd_texts)
{
    cd_source *src = (cd_source *)calloc(1, sizeof(cd_source));
    std::string text = "MODE=0\nINDEX 1=5\n[TRACK 1]\nMODE=2\nINDEX 1=0\n[TRACK 2]\nMODE=0\nINDEX 0=90\nINDEX 1=100\n"
                       "[TRACK 3]\nMODE=0\nINDEX 1=-5\n[TRACK 4]\nMODE=0\nINDEX 1=300\n[TRACK 5]\nINDEX 1=99999999999\n";
    ccd_parse(src, "C:\\x.img", text.c_str(), text.size(), 250);
    ASSERT_EQ(src->track_count, 3); // tracks 3 and 5 hold impossible values
    EXPECT_EQ(src->track[0].number, 1);
    EXPECT_FALSE(src->track[0].is_audio);
    EXPECT_EQ(src->track[0].sectors, 90u);
    EXPECT_EQ(src->track[1].sectors, 200u);
    EXPECT_EQ(src->track[2].number, 4);
    EXPECT_EQ(src->track[2].sectors, 0u); // starts beyond the image's end
    free(src);
}

static std::string be(u64 v, int bytes)
{
    std::string s;
    for (int i = bytes - 1; i >= 0; i--)
        s += (char)(v >> (8 * i));
    return s;
}

TEST(setup_sheet, nero_chunks)
{
    // a DAOX chunk of four tracks numbered from 7, one DAOI chunk that is too short,
    // and an entry with sector size 0
    std::string table(20, '\0');
    table += (char)7;
    table += (char)4;
    auto entry = [](u32 size, int mode, u64 i0, u64 i1, u64 end) {
        return std::string(12, '\0') + be(size, 2) + (char)mode + std::string(3, '\0') + be(i0, 8) + be(i1, 8) +
               be(end, 8);
    };
    table += entry(2048, 0, 0, 150 * 2048, 1150 * 2048);
    table += entry(0, 7, 0, 0, 0);
    table += entry(2352, 7, 1150 * 2048, 1150 * 2048 + 2 * 2352, 1150 * 2048 + 102 * 2352);
    table += entry(2352, 7, 5, 4, 100); // index 1 before index 0
    table += entry(2352, 7, 1150 * 2048 + 102 * 2352, 1150 * 2048 + 102 * 2352, 1150 * 2048 + 112 * 2352);
    table += entry(2352, 7, 0, 0, 1ull << 40); // past the image
    std::string area = "DAOI" + be(10, 4) + std::string(10, '\0');
    area += "DAOX" + be(table.size(), 4) + table + "END!" + be(0, 4) + "DAOX" + be(4, 4);
    cd_source *src = (cd_source *)calloc(1, sizeof(cd_source));
    nrg_parse(src, "C:\\n.nrg", (const u8 *)area.data(), area.size(), 1ull << 30);
    ASSERT_EQ(src->track_count, 3);
    EXPECT_EQ(src->track[0].number, 7);
    EXPECT_EQ(src->track[0].start_lba, 0u);
    EXPECT_EQ(src->track[0].sectors, 1000u);
    EXPECT_EQ(src->track[1].number, 8);
    EXPECT_EQ(src->track[1].start_lba, 1150u + 2 - 150);
    EXPECT_EQ(src->track[1].sectors, 100u);
    EXPECT_TRUE(src->track[1].is_audio);
    EXPECT_EQ(src->track[2].number, 9);
    EXPECT_EQ(src->track[2].start_lba, 1252u - 150);
    EXPECT_EQ(src->track[2].sectors, 10u);

    // a chunk whose length runs past the area ends the walk
    std::string cut = "DAOX" + be(1000, 4) + table;
    memset(src, 0, sizeof *src);
    nrg_parse(src, "C:\\n.nrg", (const u8 *)cut.data(), cut.size(), 1ull << 30);
    EXPECT_EQ(src->track_count, 0);
    free(src);
}
