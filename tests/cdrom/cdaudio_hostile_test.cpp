/* Track files a user may have put in place of the ripped ones: other sample
 * forms, other chunk layouts, files cut or emptied, a folder of the file's
 * name, and a file cut short while it plays.  Whatever is not the ripped
 * layout plays as exactly its sectors of silence, with one log line per
 * play, and the tracks around it play as before. */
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
