// Damaged tables of contents against the parser, under the sanitizers: the
// text sits in a heap block of exactly its length (no terminator), so a read
// past it aborts; whatever the text says, the first and last track stay
// inside the 100-entry table and the track lookup answers inside it.  The
// damage comes from a fixed-seed generator, so every run checks the same
// texts.
#include "cdaudio_toc.h"
#include "fuzz_mutate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Each test hands the parser a copy of its text and checks the table it fills: line endings,
// numbers too big for 32 bits, lookups below every start, and 20000 randomly damaged texts. The
// one generator is shared by the mutations and the lookup sectors, so each draw shifts every later
// text and sector.
static fuzz_rng rng = {4711};

static cdaudio_table parse(const std::string &text)
{
    // The copy holds the text's bytes and no terminator, so the parser can stop only by the length
    // it is given; the empty seed gives length 0.
    std::vector<char> block(text.begin(), text.end());
    cdaudio_table t;
    cdaudio_parse_toc(block.data(), block.size(), &t);
    return t;
}

TEST(CdToc, RippedTableWithCrLf)
{
    cdaudio_table t = parse("# track start_lba sectors (track 1 = data)\r\n1 0 1234\r\n2 1234 5000\r\n"
                            "3 6234 4000\r\nleadout 10234\r\n");
    EXPECT_EQ(t.first, 1);
    EXPECT_EQ(t.last, 3);
    EXPECT_EQ(t.leadout, 10234u);
    EXPECT_EQ(t.track[2].start, 1234u);
    EXPECT_EQ(t.track[3].length, 4000u);
    int found;
    // Track 2 starts at 1234 and runs 5000 sectors, so its last sector is 6233; 999999 lies past
    // the leadout yet still answers the last track, and a null found pointer is accepted.
    EXPECT_EQ(cdaudio_track_of(&t, 6233, &found), 2);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(cdaudio_track_of(&t, 999999, 0), 3);
}

TEST(CdToc, NumbersThatDoNotFitSpoilTheirLine)
{
    // 4294967295 still fits 32 bits; 4294967296 does not, so track 3 keeps start 0. "+7" is read
    // as 7, and the leadout comes out as 7 + 1 sectors = 8.
    cdaudio_table t = parse("2 4294967295 4294967295\n3 4294967296 1\n-4 1 1\n5 +7 1\n");
    EXPECT_EQ(t.first, 2);
    EXPECT_EQ(t.last, 5);
    EXPECT_EQ(t.track[2].start, 4294967295u);
    EXPECT_EQ(t.track[3].start, 0u);
    EXPECT_EQ(t.track[5].start, 7u);
    EXPECT_EQ(t.leadout, 8u);
}

TEST(CdToc, LookupBelowEveryStartGivesTheFirstTrack)
{
    // Sector 10 lies below both starts, so the answer falls back to the first track with found
    // cleared.
    cdaudio_table t = parse("4 100 10\n5 50 10\n");
    int found = 1;
    EXPECT_EQ(cdaudio_track_of(&t, 10, &found), 4);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(cdaudio_track_of(&t, 60, &found), 5);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(cdaudio_track_of(&t, 100, &found), 5) << "the highest number wins, not the highest start";
}

static std::string mutate(std::string s)
{
    static const char *const pieces[] = {"leadout ", "99 ", "100 ", "4294967295", "18446744073709551615", "\r\n",
                                         "#", " ", "\n", "0", "-1"};
    int edits = 1 + (int)(fuzz_next(&rng) % 8);
    for (int e = 0; e < edits; e++) {
        // at can equal the size, so inserts may append; case 0 rules that position out for
        // overwrites.
        size_t at = s.empty() ? 0 : fuzz_next(&rng) % (s.size() + 1);
        switch (fuzz_next(&rng) % 5) {
        case 0:
            if (!s.empty() && at < s.size())
                s[at] = (char)fuzz_next(&rng);
            break;
        case 1: s.insert(at, pieces[fuzz_next(&rng) % (sizeof pieces / sizeof pieces[0])]); break;
        // Runs of up to 599 equal digits, long enough to overflow any integer field.
        case 2: s.insert(at, std::string(fuzz_next(&rng) % 600, (char)('0' + fuzz_next(&rng) % 10))); break;
        case 3: s.resize(at); break;
        // Track numbers up to 119 reach past the 100-entry table.
        default: s.insert(at, std::to_string(fuzz_next(&rng) % 120) + " " + std::to_string(fuzz_next(&rng)) + " " +
                                  std::to_string(fuzz_next(&rng)) + "\n");
        }
    }
    return s;
}

TEST(CdToc, DamagedTablesStayInsideTheTable)
{
    const std::string seeds[] = {
        "# track start_lba sectors (track 1 = data)\r\n1 0 5000\r\n2 5000 3000\r\nleadout 0\r\n",
        "1 0 10\n2 10 20\n3 30 20\nleadout 50\n",
        "leadout 1150\n",
        "",
    };
    for (int i = 0; i < 20000; i++) {
        std::string text = mutate(seeds[i % 4]);
        cdaudio_table t = parse(text);
        ASSERT_GE(t.first, 0) << text;
        ASSERT_LT(t.first, CDAUDIO_TRACKS) << text;
        ASSERT_GE(t.last, 0) << text;
        ASSERT_LT(t.last, CDAUDIO_TRACKS) << text;
        for (int k = 0; k < 4; k++) {
            int found;
            int tr = cdaudio_track_of(&t, fuzz_next(&rng) * 4u, &found);
            ASSERT_GE(tr, 0);
            ASSERT_LT(tr, CDAUDIO_TRACKS);
        }
    }
}
