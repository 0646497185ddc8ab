/* Settings file tests on fresh temporary folders. */
#include "test_support.h"
#include "video/options.h"

#include <gtest/gtest.h>

#include <windows.h>

// Declared here and assigned to opt_template_source in SetUp, so that a first start writes the
// game's [game] and [net] text after the [video] text.
const char *game_ini_template(void);

namespace {

// Each test starts with log capture begun, the game template hook set and a new temporary folder,
// so no test sees another test's settings file.
struct OptionsTest : ::testing::Test {
    std::string dir;
    std::string ini;
    void SetUp() override
    {
        test_log_begin();
        // Set again for every test because WithoutTheGameHookOnlyTheVideoPart clears the hook.
        opt_template_source = game_ini_template;
        dir = test_temp_dir("opt");
        ini = dir + "\\quendar_pc.ini";
    }
    // Undoes the read-only attribute that AFileThatCannotBeWrittenKeepsTheValuesInMemory puts on
    // the file, so the file does not stay read-only after that test.
    void TearDown() override { SetFileAttributesA(ini.c_str(), FILE_ATTRIBUTE_NORMAL); }
    void write_ini(const std::string &text) { test_write_file(ini, text.data(), text.size()); }
    std::string key(const char *section, const char *name)
    {
        char buf[256];
        // Reads the file directly, bypassing opt_get_*, so tests check what is on disk;
        // "<missing>" as the default lets an absent key be told apart from an empty value, and
        // values longer than 255 bytes come back cut.
        GetPrivateProfileStringA(section, name, "<missing>", buf, sizeof buf, ini.c_str());
        return buf;
    }
};

// Splits text at each CR LF. A last piece with no CR LF gets a "<no CR LF>" prefix so a missing
// final line end fails comparisons; empty text gives no lines. Example: "a\r\nb" gives {"a", "<no
// CR LF>b"}.
std::vector<std::string> crlf_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back("<no CR LF>" + text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        // Steps past both bytes of the CR LF just found.
        at = end + 2;
    }
    return lines;
}

/* The first-run text as a user reads it, line by line, written out here
 * rather than taken from the code: the [video] part, then the [game] and
 * [net] part of the game module. */
const char *const want_video_lines[] = {
    "; Xandrel Quendar - PC options",
    "",
    "[video]",
    "; 1 = start in fullscreen, 0 = in a window (Alt+Enter switches and is remembered)",
    "Fullscreen=1",
    "; How the game's own picture is brought up to your screen:",
    "; Filter: 4 xBR (smooth edges, sharp), 0 nearest (blocky), 1 bilinear (soft), 2 bicubic (smooth), 3 sharp bilinear",
    "Filter=4",
    "; Sharpen: contrast-adaptive sharpening after upscaling, 0 off, 1 low, 2 medium, 3 high",
    "Sharpen=1",
    "; FXAA: smooth jagged edges of the game's picture before upscaling, 0/1",
    "FXAA=0",
    "; Aspect: 0 4:3 like the original monitors, 1 stretch to the screen, 2 whole multiples (square pixels)",
    "Aspect=0",
    "; RenderScale: the game's live 3D is rendered at this multiple of its own resolution (1 = original, up to 6)",
    "RenderScale=4",
    "; Widescreen: 0 off, 1 zoom to the picture (removes black bars, never cuts or stretches),",
    ";             2 fill the screen (cuts some of the top and bottom, follows the action)",
    "Widescreen=1",
    "ShowFPS=0",
    "SettingsVersion=2",
};
// Begins with an empty line so that, joined after the video lines, a blank line separates [video]
// from [game].
const char *const want_game_lines[] = {
    "",
    "[game]",
    "; MovieLines: 1 = movies without the black lines between rows (0 = as on DOS)",
    "MovieLines=1",
    "; SkipIntro: 1 = skip the logo/intro movies when the game starts",
    "SkipIntro=0",
    "; WideView: 1 = true widescreen: the 3D view is as wide as the window/screen (HUD at the screen edges), 0 = 4:3 - this is the widescreen switch ([video] Widescreen is only a zoom for letterboxed pictures)",
    "WideView=1",
    "; GameSpeed: percent of the game's own rate (100 = 34.5 logic steps per second)",
    "GameSpeed=100",
    "; Mouse options (also in the game's Options panel): Mouse 1 = the mouse moves the player,",
    "; MouseSpeed 1-5 (3 = normal, 1 = half, 5 = double), MouseLook 1 = mouse up/down looks up/down",
    "Mouse=1",
    "MouseSpeed=3",
    "MouseLook=1",
    "",
    "[net]",
    "; Multiplayer (main menu): Connect = the host's address for a game over the internet",
    "; (IP or name[:port]; empty = LAN, games are found by themselves). Port = UDP port (the host forwards it)",
    "; Tip: easiest over the internet - everyone installs Radmin VPN (free), joins the same network,",
    "; and the others set Connect to the host's Radmin IP (26.x.x.x): no router setup needed",
    "Connect=",
    "Port=17733",
};

// Every line, including the last, ends in CR LF, which is why crlf_lines finds no "<no CR LF>"
// piece in a correct file.
std::string crlf_text(const char *const *lines, size_t n)
{
    std::string text;
    for (size_t i = 0; i < n; i++)
        text += std::string(lines[i]) + "\r\n";
    return text;
}

// 21 video lines and 23 game lines, so the full first-run file has 44 lines and the game part
// starts at index 21.
const std::string want_video_text = crlf_text(want_video_lines, sizeof want_video_lines / sizeof *want_video_lines);
const std::string want_game_text = crlf_text(want_game_lines, sizeof want_game_lines / sizeof *want_game_lines);

TEST_F(OptionsTest, FirstStartWritesTheWholeDefaultText)
{
    opt_load(dir.c_str());
    // opt_path is the folder joined with "\quendar_pc.ini".
    EXPECT_EQ(ini, opt_path);
    std::string text = test_read_file(ini);
    EXPECT_EQ(want_video_text + want_game_text, text);
    std::vector<std::string> lines = crlf_lines(text);
    // ASSERT rather than EXPECT, because the checks below index into lines and would read out of
    // range on a shorter file.
    ASSERT_EQ(44u, lines.size());
    EXPECT_EQ("; Xandrel Quendar - PC options", lines[0]);
    EXPECT_EQ("", lines[1]);
    EXPECT_EQ("[video]", lines[2]);
    // Index 17 is the second line of the Widescreen comment; checking it shows a comment split
    // over two lines keeps both lines.
    EXPECT_EQ(";             2 fill the screen (cuts some of the top and bottom, follows the action)", lines[17]);
    EXPECT_EQ("SettingsVersion=2", lines[20]);
    EXPECT_EQ("", lines[21]);
    EXPECT_EQ("[game]", lines[22]);
    EXPECT_EQ("GameSpeed=100", lines[30]);
    EXPECT_EQ("[net]", lines[37]);
    EXPECT_EQ("Connect=", lines[42]);
    EXPECT_EQ("Port=17733", lines[43]);
    // No line holds a lone CR or LF, so every line end in the file is a full CR LF.
    for (const std::string &line : lines)
        EXPECT_EQ(std::string::npos, line.find_first_of("\r\n")) << line;
    /* SettingsVersion=2 in the new text: no migration writes. */
    EXPECT_EQ(text, test_read_file(ini));
    EXPECT_EQ(1, opt_fullscreen);
    EXPECT_EQ(4, opt_filter);
    EXPECT_EQ(4, opt_render_scale);
    // VSync=1 appears in the summary although the written text has no VSync key, so VSync is taken
    // from its default.
    EXPECT_NE(std::string::npos, test_log_text().find("options: Fullscreen=1 Filter=4 Sharpen=1 FXAA=0 Aspect=0 VSync=1\n"));
}

// With the hook cleared, only the 21 video lines are written.
TEST_F(OptionsTest, WithoutTheGameHookOnlyTheVideoPart)
{
    opt_template_source = 0;
    opt_load(dir.c_str());
    std::string text = test_read_file(ini);
    EXPECT_EQ(want_video_text, text);
    EXPECT_EQ(21u, crlf_lines(text).size());
}

// An existing empty file is kept: only the migrated keys and SettingsVersion are added, Fullscreen
// and the game keys stay absent, and the title comment is never written. opt_filter is preset to 0
// to show that opt_load assigns it.
TEST_F(OptionsTest, AnEmptyFileIsMigratedNotReplaced)
{
    write_ini("");
    opt_filter = 0;
    opt_load(dir.c_str());
    EXPECT_EQ(4, opt_filter);
    EXPECT_EQ(1, opt_sharpen);
    EXPECT_EQ(0, opt_fxaa);
    EXPECT_EQ("4", key("video", "Filter"));
    EXPECT_EQ("1", key("video", "Sharpen"));
    EXPECT_EQ("0", key("video", "FXAA"));
    EXPECT_EQ("2", key("video", "SettingsVersion"));
    EXPECT_EQ("<missing>", key("video", "Fullscreen"));
    EXPECT_EQ("<missing>", key("game", "MovieLines"));
    EXPECT_EQ(std::string::npos, test_read_file(ini).find("Xandrel"));
}

// A version 1 file gets Filter 0 replaced by 4 and Sharpen 3 by 1, while Aspect=2 is kept as
// written.
TEST_F(OptionsTest, AnOldFileGetsTheNewFilterOnce)
{
    write_ini("[video]\r\nSettingsVersion=1\r\nFilter=0\r\nSharpen=3\r\nAspect=2\r\n");
    opt_load(dir.c_str());
    EXPECT_EQ(4, opt_filter);
    EXPECT_EQ(1, opt_sharpen);
    EXPECT_EQ(2, opt_aspect);
    EXPECT_EQ("4", key("video", "Filter"));
    EXPECT_EQ("2", key("video", "SettingsVersion"));
    /* A second start leaves a version 2 file alone. */
    WritePrivateProfileStringA("video", "Filter", "1", ini.c_str());
    // The file is now version 2, so the hand-written Filter=1 survives the second load.
    opt_load(dir.c_str());
    EXPECT_EQ(1, opt_filter);
}

// Each value is clamped to its range: Filter 9 to 4, RenderScale 0 to 1, Aspect -1 to 0,
// FrameLimit 500 to 200, MouseSensitivity 5 to 10 and InvertMouseY 7 to 1.
TEST_F(OptionsTest, OutOfRangeValuesReadAsTheNearerBound)
{
    write_ini("[video]\r\nSettingsVersion=2\r\nFilter=9\r\nRenderScale=0\r\nAspect=-1\r\nFrameLimit=500\r\n"
              "[input]\r\nMouseSensitivity=5\r\nInvertMouseY=7\r\n"
              "[game]\r\nGameSpeed=1000\r\nMouseSpeed=0\r\n"
              "[net]\r\nPort=80\r\n");
    opt_load(dir.c_str());
    EXPECT_EQ(4, opt_filter);
    EXPECT_EQ(1, opt_render_scale);
    EXPECT_EQ(0, opt_aspect);
    EXPECT_EQ(200, opt_frame_limit);
    EXPECT_EQ(10, opt_mouse_sensitivity);
    EXPECT_EQ(1, opt_invert_mouse_y);
    // The last two rows name a key that is absent, so the default itself is clamped: 7 in 1..5
    // gives 5, and -3 in 0..1 gives 0.
    struct { const char *section, *key; s32 def, min, max, want; } cases[] = {
        {"game", "GameSpeed", 100, 25, 400, 400},
        {"game", "MouseSpeed", 3, 1, 5, 1},
        {"net", "Port", 17733, 1024, 65535, 1024},
        {"game", "Missing", 7, 1, 5, 5},   /* the default is clamped too */
        {"game", "Missing", -3, 0, 1, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.want, opt_get_int(c.section, c.key, c.def, c.min, c.max)) << c.key;
}

/* Every key whose text was not used as written gets one line naming the key,
 * its text and the value used; good keys and missing ones get none, and a
 * value read at every frame is reported once until its text changes. */
TEST_F(OptionsTest, ValuesNotUsedAsWrittenAreLoggedOncePerKey)
{
    // Fullscreen=banana reads as 0, the empty Sharpen falls back to its default of 1 and
    // Widescreen=1x reads as 1, and all three are logged. "+1" and "-0" are taken without a log
    // line, and Filter=3 is in range.
    write_ini("[video]\r\nSettingsVersion=2\r\nFullscreen=banana\r\nFilter=3\r\nAspect=7\r\nRenderScale=1000\r\n"
              "Sharpen=\r\nFXAA=+1\r\nWidescreen=1x\r\nShowFPS=-0\r\n"
              "[input]\r\nMouseSensitivity=5\r\n"
              "[game]\r\nGameSpeed=250\r\nMouseSpeed=9\r\n");
    opt_load(dir.c_str());
    EXPECT_EQ(0, opt_fullscreen);
    EXPECT_EQ(2, opt_aspect);
    EXPECT_EQ(6, opt_render_scale);
    // Reading the same bad text three times, as a per-frame read would, adds only one log line per
    // key.
    for (int frame = 0; frame < 3; frame++) {
        EXPECT_EQ(250, opt_get_int("game", "GameSpeed", 100, 25, 400));
        EXPECT_EQ(5, opt_get_int("game", "MouseSpeed", 3, 1, 5));
    }
    // Changing the key's text counts as a new value, so the next read logs once more and the one
    // after it does not.
    WritePrivateProfileStringA("game", "MouseSpeed", "0", ini.c_str());
    EXPECT_EQ(1, opt_get_int("game", "MouseSpeed", 3, 1, 5));
    EXPECT_EQ(1, opt_get_int("game", "MouseSpeed", 3, 1, 5));
    std::string text = test_log_text();
    EXPECT_EQ("options: [video] Fullscreen=banana is not a number from 0 to 1; using 0\n"
              "options: [video] Sharpen= is not a number from 0 to 3; using 1\n"
              "options: [video] Aspect=7 is not a number from 0 to 2; using 2\n"
              "options: [video] RenderScale=1000 is not a number from 1 to 6; using 6\n"
              "options: [video] Widescreen=1x is not a number from 0 to 2; using 1\n"
              "options: [input] MouseSensitivity=5 is not a number from 10 to 800; using 10\n"
              "options: Fullscreen=0 Filter=3 Sharpen=1 FXAA=1 Aspect=2 VSync=1\n"
              "options: [game] MouseSpeed=9 is not a number from 1 to 5; using 5\n"
              "options: [game] MouseSpeed=0 is not a number from 1 to 5; using 1\n",
              text);
}

/* An old file's filter keys are replaced, and each replaced text is named. */
TEST_F(OptionsTest, MigratedKeysAreLogged)
{
    // Sharpen=1 already equals the new default and FXAA is missing, so Filter is the only key
    // reported as migrated.
    write_ini("[video]\r\nSettingsVersion=1\r\nFilter=0\r\nSharpen=1\r\n");
    opt_load(dir.c_str());
    std::string text = test_log_text();
    EXPECT_NE(text.find("options: [video] Filter=0 is from a settings file before version 2; using 4\n"),
              std::string::npos)
        << text;
    size_t first = text.find("is from a settings file");
    // Searching again from just past the first match shows that no second migration line was
    // logged.
    EXPECT_EQ(text.find("is from a settings file", first + 1), std::string::npos) << "Sharpen=1, FXAA missing: " << text;
}

TEST_F(OptionsTest, GarbageReadsAsDefaultsOrClampedValues)
{
    std::string junk;
    // A fixed seed for a linear congruential step makes the 4096 junk bytes the same on every run;
    // each byte is taken from bits 16 to 23 of the state.
    unsigned seed = 12345;
    for (int i = 0; i < 4096; i++) {
        seed = seed * 1103515245u + 12345u;
        junk.push_back((char)(seed >> 16));
    }
    write_ini(junk);
    opt_load(dir.c_str());
    EXPECT_GE(opt_filter, 0);
    EXPECT_LE(opt_filter, 4);
    EXPECT_GE(opt_render_scale, 1);
    EXPECT_LE(opt_render_scale, 6);
    EXPECT_GE(opt_mouse_sensitivity, 10);
    EXPECT_LE(opt_mouse_sensitivity, 800);
}

// A save writes the menu values plus FXAA, whose loaded default is 0. Fullscreen and VSync stay
// absent until opt_save_fullscreen writes Fullscreen on its own.
TEST_F(OptionsTest, SaveWritesTheMenuValuesOnly)
{
    write_ini("[video]\r\nSettingsVersion=2\r\n");
    opt_load(dir.c_str());
    opt_filter = 2;
    opt_sharpen = 3;
    opt_aspect = 1;
    opt_render_scale = 6;
    opt_show_fps = 1;
    opt_frame_limit = 60;
    opt_widescreen = 2;
    opt_hd_text = 0;
    opt_mouse_sensitivity = 250;
    opt_invert_mouse_y = 1;
    opt_fullscreen = 0;
    opt_save();
    struct { const char *section, *key, *want; } cases[] = {
        {"video", "Filter", "2"}, {"video", "Sharpen", "3"}, {"video", "FXAA", "0"},
        {"video", "Aspect", "1"}, {"video", "RenderScale", "6"}, {"video", "ShowFPS", "1"},
        {"video", "FrameLimit", "60"}, {"video", "Widescreen", "2"}, {"video", "HDText", "0"},
        {"input", "MouseSensitivity", "250"}, {"input", "InvertMouseY", "1"},
        {"video", "Fullscreen", "<missing>"}, {"video", "VSync", "<missing>"}, {"video", "SettingsVersion", "2"},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.want, key(c.section, c.key)) << c.key;
    opt_save_fullscreen();
    EXPECT_EQ("0", key("video", "Fullscreen"));
}

/* Wine runs as a user whom a read-only attribute does not stop, so the file is
 * held open without sharing instead: every read and write of it fails, as
 * they do on a read-only file for the writes. */
TEST_F(OptionsTest, AFileThatCannotBeWrittenKeepsTheValuesInMemory)
{
    // A version 1 file, so opt_load tries to migrate Filter while the file is both read-only and
    // held open with no sharing.
    write_ini("[video]\r\nSettingsVersion=1\r\nFilter=0\r\n");
    std::string before = test_read_file(ini);
    SetFileAttributesA(ini.c_str(), FILE_ATTRIBUTE_READONLY);
    HANDLE lock = CreateFileA(ini.c_str(), GENERIC_READ, 0, 0, OPEN_EXISTING, 0, 0);
    ASSERT_NE(INVALID_HANDLE_VALUE, lock);
    opt_load(dir.c_str());
    // The migrated value takes effect in memory even though writing it to the file fails.
    EXPECT_EQ(4, opt_filter);
    opt_filter = 2;
    opt_save();
    opt_set_int("game", "GameSpeed", 125);
    EXPECT_EQ(2, opt_filter);
    // The refused opt_set_int leaves nothing to read, so the default of 100 comes back.
    EXPECT_EQ(100, opt_get_int("game", "GameSpeed", 100, 25, 400));
    CloseHandle(lock);
    // Compared after the lock is closed: the file's bytes are the same as before the test.
    EXPECT_EQ(before, test_read_file(ini));
}

// Game keys are read from the file at each opt_get_int call rather than kept from opt_load, so an
// edit to the file takes effect at once.
TEST_F(OptionsTest, GameValuesAreReadAtEveryUse)
{
    opt_load(dir.c_str());
    EXPECT_EQ(3, opt_get_int("game", "MouseSpeed", 3, 1, 5));
    std::string text = test_read_file(ini);
    size_t at = text.find("MouseSpeed=3");
    ASSERT_NE(std::string::npos, at);
    // "MouseSpeed=" is 11 characters long, so at + 11 is the digit 3 that becomes 5.
    text[at + 11] = '5';
    Sleep(20);
    write_ini(text);
    EXPECT_EQ(5, opt_get_int("game", "MouseSpeed", 3, 1, 5));
    // A round trip through opt_set_string and opt_get_string returns the stored text unchanged.
    opt_set_string("net", "Connect", "host.example:17734");
    char buf[200];
    opt_get_string("net", "Connect", "", buf, sizeof buf);
    EXPECT_STREQ("host.example:17734", buf);
}

TEST_F(OptionsTest, APathThatDoesNotFitWritesNothing)
{
    // A 700-character folder name makes the settings path too long for opt_path. opt_path is then
    // left empty, defaults stay in force, writes are dropped and string reads return the caller's
    // default.
    std::string folder = dir + "\\" + std::string(700, 'x');
    opt_filter = 0;
    opt_load(folder.c_str());
    EXPECT_STREQ("", opt_path);
    EXPECT_NE(std::string::npos, test_log_text().find("does not fit"));
    EXPECT_EQ(4, opt_filter);
    EXPECT_EQ(100, opt_get_int("game", "GameSpeed", 100, 25, 400));
    opt_set_int("game", "GameSpeed", 75);
    EXPECT_EQ(100, opt_get_int("game", "GameSpeed", 100, 25, 400));
    char buf[16];
    opt_get_string("net", "Connect", "dflt", buf, sizeof buf);
    EXPECT_STREQ("dflt", buf);
    /* Nothing was created anywhere in the folder. */
    WIN32_FIND_DATAA found;
    // No .ini file of any name was created in the parent folder.
    HANDLE h = FindFirstFileA((dir + "\\*.ini").c_str(), &found);
    EXPECT_EQ(INVALID_HANDLE_VALUE, h);
    if (h != INVALID_HANDLE_VALUE)
        FindClose(h);
}

} // namespace
