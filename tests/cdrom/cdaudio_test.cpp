/* The CD audio player without an audio device: the table of contents, the
 * play state, the audio IOCTL queries, and the callback called directly on
 * ripped-format track files whose samples stamp their LBA and frame. */
#include "cd_fixture.h"

#include <stdlib.h>
#include <windows.h>

static u32 red_book_of(u32 v) { return v % 75 | (v / 75 % 60) << 8 | (v / 4500 & 0xFF) << 16; }

TEST_F(CdAudio, WithoutATableTheMusicIsOff)
{
    EXPECT_EQ(play(1000, 500), 0x0300u);
    EXPECT_EQ(cdaudio_play_end(), 1150u);
    std::string log = test_log_text();
    EXPECT_NE(log.find("cdaudio: no " + root + "\\cdaudio\\toc.txt - CD music off\n"), std::string::npos) << log;
    EXPECT_NE(log.find("cdaudio: play lba 1000..1150 (track 1)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("cdaudio: cannot open audio: "), std::string::npos) << log;

    ioctl_in(10);
    EXPECT_EQ(guest_read8(BLOCK_AT + 1), 1u);
    EXPECT_EQ(guest_read8(BLOCK_AT + 2), 1u);
    EXPECT_EQ(guest_read32(BLOCK_AT + 3), 0x00001119u) << "minute 0, second 17, frame 25";

    /* sectors 0 to 999 are the data track: passed over at once; the rest has
     * no file and plays silence in real time */
    play(0, 2000);
    EXPECT_EQ(pull(2 * 2352), silence(2));
    EXPECT_EQ(cdaudio_position(), 1002u);
    EXPECT_EQ(pull_all().size(), 148u * 2352 / 8192 * 8192 + 8192);
    EXPECT_FALSE(cdaudio_is_playing());
}

TEST_F(CdAudio, TableOfContentsCases)
{
    struct row {
        const char *text;
        int first, last;
        u32 leadout;
        int track;
        u32 start, length;
    } rows[] = {
        {"# track start_lba sectors (track 1 = data)\r\n1 0 5000\r\n2 5000 3000\r\nleadout 0\r\n", 1, 2, 8000, 2, 5000,
         3000},
        {"#3 4 5\n2 10 20\nleadout 99\n", 2, 2, 99, 3, 0, 0},
        {"1 0 10\n100 1 2\n99 7 8\nleadout 50", 1, 99, 50, 99, 7, 8},
        {"5 500 10\n3 300 10\n4 250 100\n", 3, 5, 510, 4, 250, 100},
        {"2 10 4294967296\n2 10 20\n3 4294967295 9\n", 2, 3, 0xFFFFFFFFu, 2, 10, 20},
        {"leadout 18446744073709551616\n1 0 5\n", 1, 1, 5, 1, 0, 5},
        {"  7\t70 \t 30 trailing words\nleadout   200\n", 7, 7, 200, 7, 70, 30},
        {"nothing here\n\n", 99, 0, 0, 0, 0, 0},
    };
    for (const row &r : rows) {
        cdaudio_close();
        make_toc(r.text);
        cdaudio_load_toc();
        EXPECT_EQ(cdaudio_toc.first, r.first) << r.text;
        EXPECT_EQ(cdaudio_toc.last, r.last) << r.text;
        EXPECT_EQ(cdaudio_toc.leadout, r.leadout) << r.text;
        EXPECT_EQ(cdaudio_toc.track[r.track].start, r.start) << r.text;
        EXPECT_EQ(cdaudio_toc.track[r.track].length, r.length) << r.text;
    }
    /* a line longer than the reader's piece is read in pieces */
    cdaudio_close();
    make_toc(std::string(250, ' ') + "\n2 10 20\n" + std::string(199, 'x') + "4 40 20\nleadout 60\n");
    cdaudio_load_toc();
    EXPECT_EQ(cdaudio_toc.first, 2);
    EXPECT_EQ(cdaudio_toc.last, 4);
    EXPECT_EQ(cdaudio_toc.track[4].start, 40u);
    EXPECT_NE(test_log_text().find("cdaudio: tracks 2-4, leadout 60\n"), std::string::npos);
    /* read once per process: a later file is not looked at */
    make_toc("1 0 1\nleadout 1\n");
    cdaudio_load_toc();
    EXPECT_EQ(cdaudio_toc.leadout, 60u);
}

TEST_F(CdAudio, PlayStateMachine)
{
    make_toc("1 0 100\n2 100 200\nleadout 300\n");
    /* STOP, STOP, RESUME without a play stays idle */
    cdaudio_stop();
    cdaudio_stop();
    cdaudio_resume();
    EXPECT_FALSE(cdaudio_is_playing());
    EXPECT_FALSE(cdaudio_busy());

    cdaudio_play(150, 1000);
    EXPECT_EQ(cdaudio_play_end(), 300u) << "cut at the lead-out";
    cdaudio_play(150, 0xFFFFFFF0u);
    EXPECT_EQ(cdaudio_play_end(), 300u) << "a huge count does not wrap";
    EXPECT_TRUE(cdaudio_busy());
    cdaudio_stop();
    EXPECT_TRUE(cdaudio_is_playing());
    EXPECT_TRUE(cdaudio_is_paused());
    EXPECT_FALSE(cdaudio_busy());
    cdaudio_resume();
    EXPECT_TRUE(cdaudio_busy());
    cdaudio_stop();
    cdaudio_stop();
    EXPECT_FALSE(cdaudio_is_playing());
    cdaudio_resume();
    EXPECT_FALSE(cdaudio_is_playing());

    cdaudio_set_volume(300);
    EXPECT_EQ(cdaudio_get_volume(), 255);
    cdaudio_set_volume(-4);
    EXPECT_EQ(cdaudio_get_volume(), 0);
}

TEST_F(CdAudio, VolumeScalesSamplesTowardZero)
{
    make_toc("1 0 10\n2 10 1\nleadout 11\n");
    std::string t = track_file(10, 1);
    for (u32 f = 0; f < 588; f++) {
        size_t at = 44 + f * 4;
        t[at] = (char)0xFF, t[at + 1] = 0x7F;      /* 32767 */
        t[at + 2] = 0x00, t[at + 3] = (char)0x80;  /* -32768 */
    }
    make_file("cdaudio\\track02.wav", t);
    cdaudio_set_volume(128);
    cdaudio_play(10, 1);
    std::string out = pull(2352);
    for (u32 f = 0; f < 588; f++) {
        ASSERT_EQ(*(s16 *)&out[f * 4], 16447) << f;
        ASSERT_EQ(*(s16 *)&out[f * 4 + 2], -16448) << f;
    }
    cdaudio_set_volume(0);
    cdaudio_play(10, 1);
    EXPECT_EQ(pull(1176), silence(1).substr(0, 1176));
    EXPECT_EQ(cdaudio_position(), 10u);
    EXPECT_EQ(pull(1176), silence(1).substr(0, 1176));
    EXPECT_EQ(cdaudio_position(), 11u) << "silent, yet the play moves on";
}

/* One play over the data track, a present, a missing, a short and a present
 * track: the data track costs no time, the missing track is exactly its
 * sectors of silence, the short one plays its whole frames and then silence. */
TEST_F(CdAudio, CallbackStreamsTracksInOrder)
{
    make_toc("1 0 10\n2 10 20\n3 30 20\n4 50 20\n5 70 20\nleadout 90\n");
    make_file("cdaudio\\track02.wav", track_file(10, 20));
    make_file("cdaudio\\track04.wav", track_file(50, 20).substr(0, 44 + 5 * 2352 + 7));
    make_file("cdaudio\\track05.wav", track_file(70, 20));
    cdaudio_play(0, 1000);
    std::string got = pull_all();
    std::string want = frames(10, 30) + silence(20) + frames(50, 55) + track_file(50, 20).substr(44 + 5 * 2352, 4) +
                       std::string(15 * 2352 - 4, '\0') + frames(70, 90);
    ASSERT_GE(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i += 4)
        ASSERT_EQ(got.substr(i, 4), want.substr(i, 4)) << "byte " << i << " sector " << i / 2352;
    EXPECT_EQ(got.substr(want.size()), std::string(got.size() - want.size(), '\0'));
    /* the end: idle, no busy bit, the idle Q-channel */
    EXPECT_FALSE(cdaudio_busy());
    EXPECT_EQ(request(0x07), 0x0100u);
    ioctl_in(12);
    EXPECT_EQ(guest_bytes(BLOCK_AT + 8, 3), std::string("\x00\x02\x00", 3));
}

TEST_F(CdAudio, AFileThatAppearsDuringThePlayWaitsForTheNextPlay)
{
    make_toc("1 0 10\n2 10 20\n3 30 20\nleadout 50\n");
    make_file("cdaudio\\track03.wav", track_file(30, 20));
    cdaudio_play(10, 40);
    EXPECT_EQ(pull(2352), silence(1));
    make_file("cdaudio\\track02.wav", track_file(10, 20));
    std::string got = pull_all();
    EXPECT_EQ(got.substr(0, 19 * 2352), silence(19));
    EXPECT_EQ(got.substr(19 * 2352, 20 * 2352), frames(30, 50));
    cdaudio_play(10, 2);
    EXPECT_EQ(pull(2 * 2352), frames(10, 12));
}

TEST_F(CdAudio, HiddenPlaysSilentlyWhileTheQChannelMoves)
{
    make_toc("1 0 10\n2 10 20\nleadout 30\n");
    make_file("cdaudio\\track02.wav", track_file(10, 20));
    _putenv("XQ_HIDDEN=1");
    cdaudio_play(10, 20);
    _putenv("XQ_HIDDEN=");
    EXPECT_EQ(pull(5 * 2352), silence(5));
    ioctl_in(12);
    EXPECT_EQ(guest_bytes(BLOCK_AT + 1, 10), std::string("\x01\x02\x01\x00\x00\x05\x00\x00\x02\x0F", 10));
    /* read at each play: the next play is heard */
    cdaudio_play(10, 20);
    EXPECT_EQ(pull(2352), frames(10, 11));
}

TEST_F(CdAudio, AudioQueries)
{
    std::string toc = "1 0 10\n2 10 20\n3 4500 20\n";
    for (int t = 4; t < 12; t++)
        toc += std::to_string(t) + " " + std::to_string(4520 + (t - 4) * 10) + " 10\n";
    make_toc(toc + "12 9000 75\nleadout 9075\n");
    cdaudio_set_volume(200);
    ioctl_in(4);
    EXPECT_EQ(guest_bytes(BLOCK_AT + 1, 8), std::string("\x00\xC8\x01\xC8\x02\x00\x03\x00", 8));

    struct track_row {
        u8 asked, shown;
        u32 red_book;
        u8 control;
    } tracks[] = {
        {1, 1, 0x000200, 0x41}, {2, 2, 0x00020A, 0x01}, {3, 3, 0x010200, 0x01}, {50, 1, 0x000200, 0x41},
        {0, 1, 0x000200, 0x41},
    };
    for (const track_row &r : tracks) {
        ioctl_in(11, r.asked);
        EXPECT_EQ(guest_read32(BLOCK_AT + 2), r.red_book) << (int)r.asked;
        EXPECT_EQ(guest_read8(BLOCK_AT + 6), r.control) << (int)r.asked;
    }
    /* idle: position 0 in the data track, absolute 0:2:0 */
    ioctl_in(12);
    EXPECT_EQ(guest_bytes(BLOCK_AT + 1, 10), std::string("\x41\x01\x01\x00\x00\x00\x00\x00\x02\x00", 10));
    /* playing in track 12, 69 sectors in */
    cdaudio_play(9000, 75);
    u8 buf[8192];
    for (int i = 0; i < 20; i++)
        cdaudio_callback(0, buf, sizeof buf);
    u32 pos = cdaudio_position();
    ioctl_in(12);
    u32 rel = pos - 9000, abs = pos + 150;
    std::string q = guest_bytes(BLOCK_AT + 1, 10);
    EXPECT_EQ(q.substr(0, 4), std::string("\x01\x12\x01", 4));
    EXPECT_EQ((u8)q[3], rel / 4500);
    EXPECT_EQ((u8)q[4], rel / 75 % 60);
    EXPECT_EQ((u8)q[5], rel % 75);
    EXPECT_EQ((u8)q[7], abs / 4500);
    EXPECT_EQ((u8)q[8], abs / 75 % 60);
    EXPECT_EQ((u8)q[9], abs % 75);

    /* status: paused, the play's start and end */
    cdaudio_play(4500, 20);
    cdaudio_stop();
    ioctl_in(15);
    EXPECT_EQ(guest_read16(BLOCK_AT + 1), 1u);
    EXPECT_EQ(guest_read32(BLOCK_AT + 3), 0x010200u);
    EXPECT_EQ(guest_read32(BLOCK_AT + 7), 0x010214u);
    /* disc information */
    ioctl_in(10);
    EXPECT_EQ(guest_read8(BLOCK_AT + 1), 1u);
    EXPECT_EQ(guest_read8(BLOCK_AT + 2), 12u);
    EXPECT_EQ(guest_read32(BLOCK_AT + 3), red_book_of(9075 + 150));
}

/* The Q-channel at positions that no track starts at or below: the first
 * track is reported with a relative time of 0 (never a time counted back from
 * a later start), while the absolute time still follows the position. */
TEST_F(CdAudio, QChannelBeforeTheFirstTrack)
{
    make_toc("12 300 50\n13 350 4600\nleadout 4950\n");
    enum { IDLE, PLAYING, PAUSED };
    struct row {
        int state;
        u32 pos;
        const char *q; /* bytes 1..10 of the block */
    } rows[] = {
        {IDLE, 0, "\x01\x12\x01\x00\x00\x00\x00\x00\x02\x00"},
        {PLAYING, 0, "\x01\x12\x01\x00\x00\x00\x00\x00\x02\x00"},
        {PLAYING, 100, "\x01\x12\x01\x00\x00\x00\x00\x00\x03\x19"},   /* 250 = 0:03:25 */
        {PAUSED, 100, "\x01\x12\x01\x00\x00\x00\x00\x00\x03\x19"},
        {PLAYING, 299, "\x01\x12\x01\x00\x00\x00\x00\x00\x05\x4A"},   /* 449 = 0:05:74 */
        {PLAYING, 300, "\x01\x12\x01\x00\x00\x00\x00\x00\x06\x00"},   /* the track's first sector */
        {PLAYING, 4949, "\x01\x13\x01\x01\x01\x18\x00\x01\x07\x4A"},  /* 4599 in track 13 */
    };
    for (const row &r : rows) {
        cdaudio_stop();
        cdaudio_stop();
        if (r.state != IDLE)
            cdaudio_play(r.pos, 1);
        if (r.state == PAUSED)
            cdaudio_stop();
        ioctl_in(12);
        EXPECT_EQ(guest_bytes(BLOCK_AT + 1, 10), std::string(r.q, 10)) << "state " << r.state << " at " << r.pos;
    }
}
