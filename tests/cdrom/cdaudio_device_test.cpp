/* The CD audio player on a real SDL device: the disk writer captures what the
 * device played, and after the device is closed the capture is compared
 * frame by frame with the stamped track files.  Every sample of a track
 * names its LBA and frame and is never 0, so a lost, repeated or misplaced
 * sector shows; zero frames are silence.  Only this device opens in this
 * process (the disk writer has one output file). */
#include "cd_fixture.h"

#include <SDL.h>
#include <stdlib.h>
#include <windows.h>

struct frame {
    s16 l, r;
    bool operator==(const frame &o) const { return l == o.l && r == o.r; }
    bool silent() const { return l == 0 && r == 0; }
};

static std::vector<frame> to_frames(const std::string &bytes)
{
    std::vector<frame> f(bytes.size() / 4);
    memcpy(f.data(), bytes.data(), f.size() * 4);
    return f;
}

static frame scaled(frame f, s32 gain) { return {(s16)(f.l * gain / 255), (s16)(f.r * gain / 255)}; }

/* One play as the capture must show it: its frames at full volume, maybe one
 * pause anywhere (a run of silence inside it) and maybe one change of the
 * volume from 255 to gain_after. */
struct expected_play {
    const char *name;
    std::vector<frame> frames;
    bool pause_allowed;
    s32 gain_after; /* 255: no change */
};

/* Walks the capture from *at: silence before the play, then the play. */
static std::string match_play(const std::vector<frame> &cap, size_t *at, const expected_play &p)
{
    size_t i = *at;
    while (i < cap.size() && cap[i].silent())
        i++;
    bool paused = false, switched = false;
    for (size_t j = 0; j < p.frames.size(); j++, i++) {
        if (i >= cap.size())
            return std::string(p.name) + ": capture ends at frame " + std::to_string(j);
        frame e = p.frames[j], c = cap[i];
        if (p.pause_allowed && !paused && c.silent() && !e.silent() && j > 0) {
            while (i < cap.size() && cap[i].silent())
                i++;
            paused = true;
            if (i >= cap.size())
                return std::string(p.name) + ": capture ends in the pause";
            c = cap[i];
        }
        if (!switched && c == e)
            continue;
        if (p.gain_after != 255 && c == scaled(e, p.gain_after)) {
            switched = true;
            continue;
        }
        char msg[200];
        snprintf(msg, sizeof msg, "%s: frame %zu (capture %zu) is %d,%d, expected %d,%d", p.name, j, i, c.l, c.r,
                 e.l, e.r);
        return msg;
    }
    if (p.pause_allowed && !paused)
        return std::string(p.name) + ": no pause seen";
    if (p.gain_after != 255 && !switched)
        return std::string(p.name) + ": no volume change seen";
    *at = i;
    return "";
}

class CdDevice : public CdTest {
  protected:
    std::string capture;

    void SetUp() override
    {
        CdTest::SetUp();
        capture = root + "\\capture.raw";
        _putenv("SDL_AUDIODRIVER=disk");
        _putenv(("SDL_DISKAUDIOFILE=" + capture).c_str());
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
        _putenv("XQ_HIDDEN=");
    }
    void TearDown() override
    {
        cdaudio_close();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        _putenv("XQ_HIDDEN=1");
        CdTest::TearDown();
    }

    /* Waits until the position reaches lba or the play ends. */
    static void wait_position(u32 lba)
    {
        for (int i = 0; i < 2000 && cdaudio_is_playing() && cdaudio_position() < lba; i++)
            SDL_Delay(2);
    }
    static void wait_end(void)
    {
        for (int i = 0; i < 5000 && cdaudio_is_playing(); i++)
            SDL_Delay(2);
        ASSERT_FALSE(cdaudio_is_playing());
    }
};

static std::vector<frame> stamped(u32 from, u32 to) { return to_frames(track_file(from, to - from).substr(44)); }
static std::vector<frame> zeros(size_t n) { return std::vector<frame>(n); }
static std::vector<frame> operator+(std::vector<frame> a, const std::vector<frame> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(CdDevice, PlaysTheRippedTracksFrameByFrame)
{
    /* track 1 data, 2 present, 3 missing, 4 cut short inside its ninth
     * sector at an odd length, 5 present */
    make_toc("# track start_lba sectors (track 1 = data)\r\n1 0 10\r\n2 10 30\r\n3 40 20\r\n4 60 25\r\n"
             "5 85 30\r\nleadout 115\r\n");
    make_file("cdaudio\\track02.wav", track_file(10, 30));
    make_file("cdaudio\\track04.wav", track_file(60, 25).substr(0, 44 + 8 * 2352 + 6));
    make_file("cdaudio\\track05.wav", track_file(85, 30));
    std::vector<frame> short_track = stamped(60, 68) + stamped(68, 69);
    short_track.resize(8 * 588 + 1);
    short_track = short_track + zeros(25 * 588 - short_track.size());

    /* the whole disc from the data track on */
    play(0, 200);
    EXPECT_TRUE(cdaudio_has_device());
    EXPECT_EQ(cdaudio_play_end(), 115u);
    wait_end();
    EXPECT_FALSE(cdaudio_busy());
    EXPECT_EQ(request(0x07), 0x0100u) << "no busy bit after the end";
    ioctl_in(12);
    EXPECT_EQ(guest_bytes(BLOCK_AT + 8, 3), std::string("\x00\x02\x00", 3));

    /* STOP in the middle of track 2, then RESUME */
    play(10, 30);
    wait_position(22);
    EXPECT_EQ(request(0x85), 0x0100u);
    u32 held = cdaudio_position();
    SDL_Delay(200);
    EXPECT_EQ(cdaudio_position(), held) << "a paused play stands still";
    EXPECT_EQ(request(0x88), 0x0300u);
    wait_end();

    /* the volume halved in the middle of track 5 */
    play(85, 30);
    wait_position(95);
    EXPECT_EQ(ioctl_out(3, 128), 0x0300u);
    wait_end();
    cdaudio_set_volume(255);

    /* track 3 appears while a play of tracks 3 and 4 is in track 3: it stays
     * silent for that play, and the next play hears it */
    play(40, 45);
    wait_position(43);
    make_file("cdaudio\\track03.wav", track_file(40, 20));
    wait_end();
    play(40, 5);
    wait_end();

    /* XQ_HIDDEN: silent, while the Q-channel moves */
    _putenv("XQ_HIDDEN=1");
    play(10, 30);
    _putenv("XQ_HIDDEN=");
    wait_position(20);
    ioctl_in(12);
    EXPECT_EQ(guest_read8(BLOCK_AT + 2), 0x02u);
    EXPECT_GE(guest_read8(BLOCK_AT + 6), 10u) << "relative frame within track 2";
    wait_end();
    SDL_Delay(100);

    cdaudio_close();
    std::vector<frame> cap = to_frames(test_read_file(capture));
    ASSERT_GT(cap.size(), 200u * 588);
    expected_play plays[] = {
        {"whole disc", stamped(10, 40) + zeros(20 * 588) + short_track + stamped(85, 115), false, 255},
        {"stop and resume", stamped(10, 40), true, 255},
        {"volume", stamped(85, 115), false, 128},
        {"late file", short_track, false, 255},
        {"next play", stamped(40, 45), false, 255},
    };
    size_t at = 0;
    for (const expected_play &p : plays)
        ASSERT_EQ(match_play(cap, &at, p), "");
    for (; at < cap.size(); at++)
        ASSERT_TRUE(cap[at].silent()) << "the hidden play is heard at capture frame " << at;
}

/* An 8-bit track file in place of track 2, met on SDL's audio thread: its
 * sectors are silence, its rejection is logged once from that thread, and
 * track 3 after it plays as ripped. */
TEST_F(CdDevice, ATrackInAnotherFormIsSilentOnTheAudioThread)
{
    make_toc("1 0 10\n2 10 20\n3 30 10\nleadout 40\n");
    std::string eight_bit = track_file(10, 20);
    eight_bit[32] = 2, eight_bit[34] = 8; /* 2-byte frames of 8 bits */
    make_file("cdaudio\\track02.wav", eight_bit);
    make_file("cdaudio\\track03.wav", track_file(30, 10));
    play(10, 30);
    wait_end();
    SDL_Delay(100);
    cdaudio_close();
    std::vector<frame> cap = to_frames(test_read_file(capture));
    size_t at = 0;
    ASSERT_EQ(match_play(cap, &at, {"after the 8-bit track", stamped(30, 40), false, 255}), "");
    for (; at < cap.size(); at++)
        ASSERT_TRUE(cap[at].silent()) << "capture frame " << at;
    std::string log = test_log_text(), line = "cdaudio: " + root + "\\cdaudio\\track02.wav is not 16-bit stereo";
    size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
}
