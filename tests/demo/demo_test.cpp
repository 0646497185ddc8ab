/*
 * Runs the real quendar.exe on a fresh copy of the demo installation and checks what it leaves
 * behind: the log, the screenshots, the sound capture and a saved file. Each run goes the same
 * way. demo_source finds the installation and copy_tree copies it into a temporary folder.
 * run_quendar starts the program with the logging and hidden-window settings. expect_in_order then
 * checks the log lines in sequence, after stray timer lines are taken out. Screenshots come in
 * through read_shots, and count_equal compares them pixel for pixel with pictures drawn by the
 * same scene, palette and movie functions the demo uses.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "video/frame_pixels.h"
extern "C" {
#include "scene/scene.h"
}

/* The demo installation lies in the build tree (a Linux path, drive Z: under
 * Wine); each test runs on a copy of it in a temporary folder. */
static std::string demo_source(void)
{
    // Adds the Wine drive letter and turns every forward slash into a backslash, so a path such as
    // /a/b becomes Z:\a\b.
    std::string path = std::string("Z:") + DEMO_INSTALLATION;
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

static void copy_tree(const std::string &from, const std::string &to)
{
    // An existing target folder makes this call fail, which is ignored; copying then goes on into
    // that folder.
    CreateDirectoryA(to.c_str(), 0);
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((from + "\\*").c_str(), &fd);
    // A source folder that cannot be listed leaves only the empty target folder behind, with no
    // error.
    if (h == INVALID_HANDLE_VALUE)
        return;
    do {
        std::string name = fd.cFileName;
        // Skipping these two entries keeps the recursion from copying the folder into itself or
        // its parent.
        if (name == "." || name == "..")
            continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            copy_tree(from + "\\" + name, to + "\\" + name);
        else
            CopyFileA((from + "\\" + name).c_str(), (to + "\\" + name).c_str(), FALSE);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
}

static int run_quendar(const std::string &root, const std::string &log, const std::string &args = "",
                       const std::vector<std::string> &env = {}, const std::string &cwd = "")
{
    // The log path is set per run, the window is hidden, and the dummy audio driver is used. The
    // caller's variables are added after these.
    std::vector<std::string> all = {"XQ_LOG=" + log, "XQ_HIDDEN=1", "SDL_AUDIODRIVER=dummy"};
    all.insert(all.end(), env.begin(), env.end());
    // args is appended right after the root with no separator, so a non-empty args must start with
    // a space.
    return test_run_process(test_exe_dir() + "\\quendar.exe", "--root " + root + args, all, cwd);
}

/* The timer's first line comes from the periodic service, which runs at any
 * backward branch: also between two pieces of one line the demo prints.
 * Such a line, one that starts inside another, is taken out. */
static std::string without_split_timer_lines(std::string text)
{
    // A timer line counts as split only when it starts neither the text nor a line, and is exactly
    // timer:, digits, Hz and a newline. For example, "sotimer: 60 Hz\nund" becomes "sound".
    // Anything else is skipped by moving past "timer: ". After an erase the search restarts at the
    // same offset.
    for (size_t at = text.find("timer: "); at != std::string::npos; at = text.find("timer: ", at)) {
        size_t end = text.find(" Hz\n", at);
        if (at == 0 || text[at - 1] == '\n' || end == std::string::npos ||
            text.find_first_not_of("0123456789", at + 7) != end) {
            at += 7;
            continue;
        }
        text.erase(at, end + 4 - at);
    }
    return text;
}

static void expect_in_order(const std::string &log, const std::vector<std::string> &lines)
{
    std::string text = without_split_timer_lines(log);
    size_t at = 0;
    for (const std::string &line : lines) {
        // Each line is searched from the end of the previous match, so the lines must appear in
        // this order but may have other text between them.
        size_t found = text.find(line, at);
        // A failed ASSERT here only returns from this helper; the calling test still runs its
        // later checks.
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << line << "\n"
                                            << text;
        at = found + line.size();
    }
}

/* ---- the pictures ------------------------------------------------------- */

struct picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels; /* RGB, top row first */
};

/* A screenshot: a 32-bit BMP with bottom-up rows. */
static bool read_shot(const std::string &path, picture &out)
{
    std::string b = test_read_file(path);
    // 54 bytes is the 14-byte BMP file header plus the 40-byte info header that the fields below
    // are read from.
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M')
        return false;
    uint32_t offset, bpp = 0;
    int32_t w, h;
    memcpy(&offset, &b[10], 4);
    memcpy(&w, &b[18], 4);
    memcpy(&h, &b[22], 4);
    // Only two bytes are copied, so the upper bytes of bpp keep their zero from the initialiser.
    memcpy(&bpp, &b[28], 2);
    // In BMP a positive height means the rows are stored bottom-up; a negative height means
    // top-down, and its absolute value is used.
    bool bottom_up = h > 0;
    h = h < 0 ? -h : h;
    // Rejects anything that is not 32 bits per pixel, and any file whose pixel data would end past
    // the bytes read.
    if (bpp != 32 || w <= 0 || offset + (size_t)w * h * 4 > b.size())
        return false;
    out.width = w;
    out.height = h;
    out.pixels.resize((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t v;
            // With bottom-up rows and h = 200, picture row 0 is read from stored row 199.
            memcpy(&v, &b[offset + ((size_t)(bottom_up ? h - 1 - y : y) * w + x) * 4], 4);
            // The top byte is dropped, so shots compare equal to the RGB values built by
            // rgb_of_argb.
            out.pixels[(size_t)y * w + x] = v & 0xFFFFFF;
        }
    return true;
}

static std::vector<picture> read_shots(const std::string &dir)
{
    std::vector<picture> shots;
    // Numbering stops at the first missing file. A shot that exists but does not parse is skipped
    // without ending the scan.
    for (int i = 0;; i++) {
        char name[32];
        snprintf(name, sizeof name, "\\shots\\shot_%04d.bmp", i);
        picture p;
        if (GetFileAttributesA((dir + name).c_str()) == INVALID_FILE_ATTRIBUTES)
            break;
        if (read_shot(dir + name, p))
            shots.push_back(p);
    }
    return shots;
}

static picture rgb_of_argb(const std::vector<uint32_t> &argb)
{
    picture p;
    p.width = SCENE_W;
    p.height = SCENE_H;
    for (uint32_t v : argb)
        p.pixels.push_back(v & 0xFFFFFF);
    return p;
}

static picture picture15(const std::vector<uint16_t> &pixels, bool movie_lines)
{
    std::vector<uint32_t> argb(pixels.size());
    pix_convert15(pixels.data(), argb.data(), (uint32_t)pixels.size());
    if (movie_lines)
        pix_movie_lines(argb.data(), SCENE_W, SCENE_H);
    return rgb_of_argb(argb);
}

static std::vector<uint16_t> ship_of(const std::string &root)
{
    std::string bmp = test_read_file(root + "\\cd\\DEMO\\SHIP.BMP");
    std::vector<uint16_t> ship(SHIP_SIZE * SHIP_SIZE);
    // A failed parse is recorded as a test failure, but the zero-filled buffer is still returned
    // and used.
    EXPECT_TRUE(scene_ship_from_bmp((const uint8_t *)bmp.data(), (uint32_t)bmp.size(), ship.data()));
    return ship;
}

/* The VESA scene as the demo leaves it without input: ship in its start
 * place, pointer at the driver's start position, first colour scheme. */
static picture expected_scene(const std::string &root, uint32_t ended)
{
    std::vector<uint16_t> ship = ship_of(root);
    // ended is 0 for the part-1 scene and 1 for the end picture. The second field centres the ship
    // horizontally.
    scene_state s = {0, (SCENE_W - SHIP_SIZE) / 2, 120, 160, 100, ended, ship.data()};
    std::vector<uint16_t> px(SCENE_W * SCENE_H);
    scene_draw(px.data(), SCENE_HOLD_TICK, &s);
    return picture15(px, false);
}

static picture expected_palette_part(const std::string &root)
{
    // The same scancodes the first demo run logs as its settings keys, so the drawn settings text
    // matches the demo's.
    static const uint8_t keys_wasd[14] = {0x11, 0x1F, 0x4B, 0x4D, 0x1E, 0x20, 0x38,
                                          0x1D, 0x10, 0x39, 0x12, 0x13, 0x21, 0x0E};
    std::string bmp = test_read_file(root + "\\cd\\DEMO\\RINGS.BMP");
    std::vector<uint8_t> indices(SCENE_W * SCENE_H);
    EXPECT_TRUE(scene_picture_from_bmp((const uint8_t *)bmp.data(), (uint32_t)bmp.size(), indices.data()));
    scene_settings_text(indices.data(), keys_wasd, 14);
    uint8_t dac[256][3];
    // The palette is taken at the same hold tick as the scene, the moment the part stands still.
    scene_palette(&dac[0][0], SCENE_HOLD_TICK);
    uint32_t palette[256];
    pix_build_palette(dac, palette);
    std::vector<uint32_t> argb(indices.size());
    pix_convert8(indices.data(), palette, argb.data(), (uint32_t)indices.size());
    return rgb_of_argb(argb);
}

/* How many shots are the picture; without one, the closest shot's count of
 * differing pixels is printed. */
static int count_equal(const std::vector<picture> &shots, const picture &want, const char *what = 0)
{
    int n = 0;
    // closest starts above any possible difference, so the first shot of matching size always
    // replaces it.
    size_t closest = want.pixels.size() + 1, closest_shot = 0;
    for (size_t i = 0; i < shots.size(); i++) {
        const picture &p = shots[i];
        // Shots of another size are never counted, not even as the closest one.
        if (p.width != want.width || p.height != want.height)
            continue;
        size_t diff = 0;
        for (size_t k = 0; k < p.pixels.size(); k++)
            diff += p.pixels[k] != want.pixels[k];
        // Adds one for each shot that differs in no pixel.
        n += diff == 0;
        if (diff < closest)
            closest = diff, closest_shot = i;
    }
    // The message is printed only when a caption is given; the movie-frame loop passes none and
    // stays quiet.
    if (!n && what)
        printf("%s: the closest shot is %zu with %zu different pixels\n", what, closest_shot, closest);
    return n;
}

/* ---- the runs ---------------------------------------------------------- */

TEST(Demo, WalksItselfThroughEveryPartWithPicturesSoundAndMovie)
{
    std::string dir = test_temp_dir("demo");
    std::string root = dir + "\\game";
    copy_tree(demo_source(), root);
    std::string log = dir + "\\quendar.log";
    // The run itself must exit 0. The demo's own exit code appears only in the log.
    EXPECT_EQ(run_quendar(root, log, "", {"XQ_ARGS=AUTO", "XQ_SHOT=150", "XQ_WAVOUT=" + dir + "\\out.raw"}, dir),
              0);
    std::string text = test_read_file(log);
    expect_in_order(text, {
        "Xandrel Quendar - Tesmar runtime\nroot: " + root + "\n",
        "==== QUENDAR AUTO\n",
        "loaded QUENDAR: entry ",
        "quendar demo: start",
        "quendar demo: tail 'AUTO'",
        "quendar demo: read 28 bytes from D: Welcome to the quendar demo.",
        "quendar demo: wrote and read back 27 bytes on C:, same",
        "quendar demo: found INTRO.TXT size 28",
        "quendar demo: found NOTES.TXT size 13",
        "quendar demo: DPMI block at 04000000",
        "quendar demo: pi is about 314063 / 100000", /* (int) truncates 314063.8 */
        "quendar demo: settings keys 11 1f 4b 4d 1e 20 38 1d 10 39 12 13 21 0e",
        "quendar demo: D:\\DEMO\\CHIME.WAV 13274 bytes",
        "quendar demo: D:\\DEMO\\TUNE.XMI 98 bytes",
        "quendar demo: D:\\DEMO\\SHIP.BMP 1334 bytes",
        "quendar demo: D:\\DEMO\\RINGS.BMP 65078 bytes",
        "timer: 60 Hz\n",
        "quendar demo: mouse ready",
        "sound: digital driver installed (native)",
        "music: sequence 0 of ",
        "quendar demo: sound chime ready, music playing",
        "cdaudio: play lba 1000..1080 (track 2)",
        "quendar demo: CD audio track 2 from 1000, 80 sectors, playing",
        "video: VESA mode 10d (320x200)",
        "quendar demo: part 1, VESA 320x200 15-bit",
        "video: BIOS mode 13",
        "quendar demo: part 2, mode 13h palette",
        "==== exec PLAVEK DEMO 7 (from QUENDAR)\n",
        "plavek demo: playing 'DEMO 7'",
        "plavek demo: movie file has 15 bytes",
        "plavek demo: movie played to its end",
        "plavek demo: exit code 7",
        "==== exec PLAVEK exit 7, back in QUENDAR\n",
        "quendar demo: movie player exit code 7",
        "quendar demo: part 3, the end picture",
        "quendar demo: all steps done",
        "==== QUENDAR exit 0\n",
        "game finished\n",
    });
    EXPECT_EQ(test_read_file(root + "\\hd\\SAVE\\DEMO.SAV"), "saved by the quendar demo\r\n");

    /* Every part stands still for a second or more: the shots of that time
     * are the expected pictures. */
    std::vector<picture> shots = read_shots(dir);
    // At least 20 shots are required before the pictures are searched.
    ASSERT_GE(shots.size(), 20u);
    EXPECT_GE(count_equal(shots, expected_scene(root, 0), "scene"), 2);
    EXPECT_GE(count_equal(shots, expected_palette_part(root), "palette part"), 2);
    EXPECT_GE(count_equal(shots, expected_scene(root, 1), "end picture"), 1);
    int movie_frames = 0;
    std::vector<uint16_t> px(SCENE_W * SCENE_H);
    // Every movie frame is drawn and searched for, and the matches are summed over all frames, so
    // any three frames are enough.
    for (uint32_t n = 0; n < MOVIE_FRAMES; n++) {
        movie_draw(px.data(), n);
        movie_frames += count_equal(shots, picture15(px, true));
    }
    EXPECT_GE(movie_frames, 3) << "movie frames with their lines filled";

    /* The chime went through the mixer into the capture. */
    std::string wav = test_read_file(dir + "\\out.raw");
    size_t loud = 0;
    // Reads the capture as native 16-bit signed samples; an odd last byte is ignored by the i + 1
    // bound.
    for (size_t i = 0; i + 1 < wav.size(); i += 2) {
        int16_t v;
        memcpy(&v, &wav[i], 2);
        loud += v > 1000 || v < -1000;
    }
    EXPECT_GT(loud, 1000u);
}

/* Without the AUTO tail the demo waits in its first part; Esc (a BIOS
 * keystroke that waits in the key buffer until the part reads it) ends it
 * with the exit code of that part. */
TEST(Demo, EscInTheFirstPartEndsWithItsOwnExitCode)
{
    std::string dir = test_temp_dir("demo_esc");
    std::string root = dir + "\\game";
    copy_tree(demo_source(), root);
    std::string log = dir + "\\quendar.log";
    // The key sequence injects scancode 01, Esc. The runner still exits 0 even though the demo
    // ends with code 21.
    EXPECT_EQ(run_quendar(root, log, "", {"XQ_KEYS=1500:01:60"}, dir), 0);
    std::string text = test_read_file(log);
    expect_in_order(text, {
        "quendar demo: part 1, VESA 320x200 15-bit",
        "video: BIOS mode 03",
        "quendar demo: Esc in part 1",
        "==== QUENDAR exit 21\n",
        "game finished\n",
    });
    // Confirms the injected key reached the program, which rules out a timeout or another exit
    // path.
    EXPECT_NE(text.find("test: key 01\n"), std::string::npos);
    EXPECT_EQ(text.find("part 2,"), std::string::npos);
}

TEST(Demo, MissingInstallationEndsWithTheInstallerHint)
{
    // An empty temporary folder has no hd\QUENDAR.EXE, which forces the fatal load error and exit
    // code 1.
    std::string root = test_temp_dir("empty");
    std::string log = root + "\\quendar.log";
    EXPECT_EQ(run_quendar(root, log), 1);
    std::string text = test_read_file(log);
    EXPECT_NE(text.find("FATAL: Could not load " + root +
                        "\\hd\\QUENDAR.EXE\nRun the installer first (it needs your Xandrel Quendar CD).\n"),
              std::string::npos)
        << text;
}
