/* Track files a user may have put in place of the ripped ones: other sample
 * forms, other chunk layouts, files cut or emptied, a folder of the file's
 * name, and a file cut short while it plays.  Whatever is not the ripped
 * layout plays as exactly its sectors of silence, with one log line per
 * play, and the tracks around it play as before.  Then tables of contents
 * whose tracks are out of order, overlap, leave gaps or hold nothing. */
#include "cd_fixture.h"

#include <windows.h>

static void put16(std::string &s, size_t at, u32 v)
{
    s[at] = (char)v;
    s[at + 1] = (char)(v >> 8);
}

static void put32(std::string &s, size_t at, u32 v)
{
    put16(s, at, v & 0xFFFF);
    put16(s, at + 2, v >> 16);
}

/* Track 2 (LBA 10, 4 sectors) as the ripped file with one change. */
static std::string changed_track(int kind)
{
    std::string t = track_file(10, 4);
    switch (kind) {
    case 0: t.clear(); break;                          /* emptied */
    case 1: t.resize(43); break;                       /* header cut */
    case 2: put16(t, 34, 8), put16(t, 32, 2); break;   /* 8-bit */
    case 3: put16(t, 22, 1), put16(t, 32, 2); break;   /* mono */
    case 4: put32(t, 24, 22050); break;                /* another rate */
    case 5: put16(t, 20, 0x55); break;                 /* compressed */
    case 6:                                            /* a format chunk of 18 bytes */
        put32(t, 16, 18);
        t.insert(36, 2, '\0');
        break;
    case 7: t.insert(36, std::string("LIST\4\0\0\0INFO", 12)); break; /* a chunk before the samples */
    case 8: {                                                          /* the samples' chunk first */
        std::string fmt = t.substr(12, 24);
        t.erase(12, 24);
        t += fmt;
        break;
    }
    }
    return t;
}

TEST_F(CdAudio, TrackFilesNotInTheRippedLayoutPlaySilence)
{
    make_toc("1 0 10\n2 10 4\n3 14 4\nleadout 18\n");
    make_file("cdaudio\\track03.wav", track_file(14, 4));
    const std::string track2 = root + "\\cdaudio\\track02.wav";
    const std::string rejected = "cdaudio: " + track2 + " is not 16-bit stereo 44100 Hz PCM";
    struct row {
        const char *what;
        int kind; /* -1: the ripped file; 9: a folder */
    } rows[] = {
        {"ripped", -1},      {"emptied", 0}, {"header cut", 1}, {"8-bit", 2},
        {"mono", 3},         {"22050 Hz", 4}, {"compressed", 5}, {"18-byte format chunk", 6},
        {"LIST chunk", 7},   {"samples' chunk first", 8}, {"a folder", 9},
    };
    for (const row &r : rows) {
        if (r.kind == 9)
            ASSERT_TRUE(CreateDirectoryA(track2.c_str(), 0)) << r.what;
        else
            make_file("cdaudio\\track02.wav", r.kind < 0 ? track_file(10, 4) : changed_track(r.kind));
        test_log_begin();
        cdaudio_play(10, 8);
        std::string got = pull_all();
        ASSERT_GE(got.size(), 8u * 2352) << r.what;
        EXPECT_TRUE(got.substr(0, 4 * 2352) == (r.kind < 0 ? frames(10, 14) : silence(4))) << r.what;
        EXPECT_TRUE(got.substr(4 * 2352, 4 * 2352) == frames(14, 18)) << r.what;
        /* one line per play, none for the ripped file or a folder (no file) */
        std::string log = test_log_text();
        size_t lines = 0;
        for (size_t at = log.find(rejected); at != std::string::npos; at = log.find(rejected, at + 1))
            lines++;
        EXPECT_EQ(lines, r.kind < 0 || r.kind == 9 ? 0u : 1u) << r.what << "\n" << log;
        /* the player holds nothing open on a file it did not play */
        if (r.kind == 9)
            EXPECT_TRUE(RemoveDirectoryA(track2.c_str())) << r.what;
        else if (r.kind >= 0)
            EXPECT_TRUE(DeleteFileA(track2.c_str())) << r.what << " is still open";
        else
            cdaudio_close(); /* let go of the ripped file before it is replaced */
    }
    /* the ripped file in place of a rejected one is heard at the next play */
    make_file("cdaudio\\track02.wav", changed_track(2));
    cdaudio_play(10, 4);
    EXPECT_EQ(pull_all().substr(0, 4 * 2352), silence(4));
    ASSERT_TRUE(DeleteFileA(track2.c_str()));
    make_file("cdaudio\\track02.wav", track_file(10, 4));
    cdaudio_play(10, 4);
    EXPECT_TRUE(pull_all().substr(0, 4 * 2352) == frames(10, 14));
}

/* The open track file cut short by someone else in the middle of a play:
 * the sectors still in it play, the rest (and a half frame at the cut) is
 * silence, and the play ends at its end. */
TEST_F(CdAudio, ATrackCutShortWhileItPlays)
{
    make_toc("1 0 10\n2 10 20\nleadout 30\n");
    make_file("cdaudio\\track02.wav", track_file(10, 20));
    cdaudio_play(10, 20);
    EXPECT_TRUE(pull(5 * 2352) == frames(10, 15));
    HANDLE h = CreateFileA((root + "\\cdaudio\\track02.wav").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           0, OPEN_EXISTING, 0, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER cut;
    cut.QuadPart = 44 + 8 * 2352 + 2;
    ASSERT_TRUE(SetFilePointerEx(h, cut, 0, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h));
    CloseHandle(h);
    std::string got = pull_all();
    ASSERT_GE(got.size(), 15u * 2352);
    EXPECT_TRUE(got.substr(0, 3 * 2352) == frames(15, 18));
    EXPECT_TRUE(got.substr(3 * 2352) == std::string(got.size() - 3 * 2352, '\0'));
    EXPECT_FALSE(cdaudio_is_playing());
    EXPECT_EQ(cdaudio_position(), 30u);
}

/* Tables of contents out of order, overlapping, with gaps, tracks of length
 * 0 and a lead-out before the last track's end: each sector plays from the
 * highest-numbered track that starts at or below it, a track of length 0
 * is passed over at once, and a chain of them costs one callback.  The
 * track files stamp LBAs of their own (track n from 100 * n), so a sector
 * from the wrong track shows. */
TEST_F(CdAudio, HostileTablesPlayWhatTheirTracksHold)
{
    struct piece {
        int track;  /* 0: silence */
        u32 first;  /* the sector of the track's file */
        u32 count;
    };
    struct row {
        const char *toc;
        u32 start, count;
        std::vector<piece> plays;
    } rows[] = {
        /* 3 starts inside 2: from LBA 14 on it is track 3 */
        {"3 14 4\n1 0 10\n2 10 6\nleadout 18\n", 10, 8, {{2, 0, 4}, {3, 0, 4}}},
        /* 3 has no sectors: 12 and 13 are passed over to track 4 */
        {"2 10 2\n3 12 0\n4 14 2\nleadout 16\n", 10, 6, {{2, 0, 2}, {4, 0, 2}}},
        /* 4 has no sectors but, numbered highest, claims all from 12 on */
        {"1 0 10\n2 10 8\n3 18 2\n4 12 0\nleadout 20\n", 10, 10, {{2, 0, 2}}},
        /* a gap after track 2 is track 2's: its file (6 sectors) plays on,
         * then silence */
        {"2 10 2\n3 20 2\nleadout 22\n", 10, 12, {{2, 0, 6}, {0, 0, 4}, {3, 0, 2}}},
        /* the lead-out cuts track 3 */
        {"1 0 10\n2 10 4\n3 14 4\nleadout 16\n", 12, 100, {{2, 2, 2}, {3, 0, 2}}},
        /* below every start: the first track's, with no sector of its
         * file there, so silence */
        {"2 4 2\nleadout 6\n", 0, 6, {{0, 0, 4}, {2, 0, 2}}},
        /* a play that starts in the data track skips the rest of it */
        {"1 0 10\n2 10 4\nleadout 14\n", 3, 9, {{2, 0, 2}}},
    };
    for (const row &r : rows) {
        cdaudio_close();
        make_toc(r.toc);
        for (int t = 2; t <= 4; t++)
            make_file("cdaudio\\track0" + std::to_string(t) + ".wav", track_file(100 * t, 6));
        cdaudio_play(r.start, r.count);
        std::string want;
        for (const piece &p : r.plays)
            want += p.track ? frames(100 * p.track + p.first, 100 * p.track + p.first + p.count) : silence(p.count);
        std::string got = pull_all();
        ASSERT_GE(got.size(), want.size()) << r.toc;
        for (size_t at = 0; at < want.size(); at += 2352)
            EXPECT_TRUE(got.compare(at, 2352, want, at, 2352) == 0) << r.toc << "sector " << at / 2352;
        EXPECT_TRUE(got.substr(want.size()) == std::string(got.size() - want.size(), '\0')) << r.toc;
        EXPECT_FALSE(cdaudio_is_playing()) << r.toc;
    }

    /* 99 tracks of length 0, one at each LBA from 1: one callback passes
     * over all of them and ends the play */
    cdaudio_close();
    std::string toc;
    for (int t = 1; t < 100; t++)
        toc += std::to_string(t) + " " + std::to_string(t) + " 0\n";
    make_toc(toc + "leadout 1000\n");
    cdaudio_play(1, 999);
    EXPECT_EQ(pull(8192), std::string(8192, '\0'));
    EXPECT_FALSE(cdaudio_is_playing());
    EXPECT_EQ(cdaudio_position(), 1000u);
}
