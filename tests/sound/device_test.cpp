/* The audio device and the MIDI output for real, each in a probe process:
 * SDL's disk driver writes what the mixer made, the capture file holds the
 * same, silent mode silences only the device, a driver that cannot open
 * leaves the natives working, and the Windows MIDI output is opened once. */
#include "sound_fixture.h"

static std::string probe(void) { return test_exe_dir() + "\\sound_probe.exe"; }

/* The bytes the probe's sample mixes to at full volume, centre pan. */
static std::string expected_mix(void)
{
    std::string s;
    for (u32 i = 0; i < 3000; i++) {
        s16 l = (s16)(i * 7 + 1), r = (s16)-(s32)(i * 5 + 1);
        s.append((const char *)&l, 2);
        s.append((const char *)&r, 2);
    }
    return s;
}

struct played {
    int code;
    std::string device, capture, log;
};

static played play(bool hidden)
{
    std::string dir = test_temp_dir(hidden ? "disk_hidden" : "disk");
    std::string disk = dir + "\\device.raw", wav = dir + "\\capture.raw", log = dir + "\\probe.log";
    /* No SDL_DISKAUDIODELAY: SDL's getenv on Windows hands out one shared
     * buffer, and reading the delay after the file name replaces the name;
     * the driver then paces itself at the real rate. */
    std::vector<std::string> env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + disk, "!SDL_DISKAUDIODELAY",
                                    "XQ_WAVOUT=" + wav, hidden ? "XQ_HIDDEN=1" : "!XQ_HIDDEN"};
    played p;
    p.code = test_run_process(probe(), "play \"" + log + "\"", env);
    p.device = test_read_file(disk);
    p.capture = test_read_file(wav);
    p.log = test_read_file(log);
    return p;
}

static bool all_zero(const std::string &s, size_t from, size_t to)
{
    for (size_t i = from; i < to && i < s.size(); i++)
        if (s[i])
            return false;
    return true;
}

TEST(SoundDevice, DiskDriverReceivesTheMix)
{
    played p = play(false);
    ASSERT_EQ(p.code, 0) << p.log;
    EXPECT_NE(p.log.find("sound: SDL audio 44100 Hz\n"), std::string::npos) << p.log;
    std::string want = expected_mix();
    size_t start = p.device.find_first_not_of('\0');
    ASSERT_NE(start, std::string::npos);
    EXPECT_EQ(start % 4096, 0u) << "sound starts with a callback";
    ASSERT_GE(p.device.size(), start + want.size());
    EXPECT_TRUE(p.device.compare(start, want.size(), want) == 0);
    EXPECT_TRUE(all_zero(p.device, start + want.size(), p.device.size()));
    /* the capture holds the same stream, callback for callback */
    EXPECT_EQ(p.capture.substr(0, p.device.size()), p.device.substr(0, p.capture.size()));
    EXPECT_GE(p.capture.size(), start + want.size());
}

TEST(SoundDevice, SilentModeSilencesOnlyTheDevice)
{
    played p = play(true);
    ASSERT_EQ(p.code, 0) << p.log;
    EXPECT_TRUE(all_zero(p.device, 0, p.device.size()));
    EXPECT_NE(p.capture.find(expected_mix()), std::string::npos);
}

TEST(SoundDevice, ADeviceThatCannotOpenIsTriedAgain)
{
    std::string dir = test_temp_dir("nosuch");
    std::string log = dir + "\\probe.log";
    int code = test_run_process(probe(), "fail \"" + log + "\"", {"SDL_AUDIODRIVER=nosuch", "!XQ_HIDDEN"});
    std::string text = test_read_file(log);
    EXPECT_EQ(code, 0) << text;
    size_t first = text.find("sound: cannot open audio: ");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find("sound: cannot open audio: ", first + 1), std::string::npos) << "the second install tries again";
}

/* Wine has no MIDI synthesizer here: the mapper's open fails and the music
 * runs on, counted and dropped.  With a synthesizer the other text. */
TEST(SoundDevice, WindowsMidiOutputOnce)
{
    std::string dir = test_temp_dir("midi");
    std::string log = dir + "\\probe.log";
    int code = test_run_process(probe(), "midi \"" + log + "\"", {"!XQ_HIDDEN"});
    std::string text = test_read_file(log);
    EXPECT_EQ(code, 0) << text;
    bool none = text.find("music: no MIDI output\n") != std::string::npos;
    bool synth = text.find("music: Windows MIDI synthesizer\n") != std::string::npos;
    EXPECT_TRUE(none != synth) << text;
    size_t at = text.find("music: ");
    EXPECT_EQ(text.find(none ? "music: no MIDI output" : "music: Windows MIDI", at + 1), std::string::npos)
        << "opened once";
    EXPECT_NE(text.find("probe: "), std::string::npos);
}
