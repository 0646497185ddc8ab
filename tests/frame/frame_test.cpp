/* Frame building on a clock of the test's own: video modes, banks, the DAC,
 * the conversions, double scan, movie lines, the letterbox crop, the frame
 * counter and screenshots. */
#include "test_support.h"
#include "core/machine.h"
#include "video/frame.h"
#include "video/options.h"
#include "video/presenter.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <windows.h>


/* The hi-res renderer's hand-off, answered by the test. */
static const u16 *hr_pixels;
// The test sets the size of the frame that hr_frame_query reports together with hr_pixels, and the
// size must match the buffer that hr_pixels points at.
static u32 hr_w, hr_h;
// This definition sits outside the anonymous namespace, so it has external linkage and answers the
// frame code's hi-res query. It fills the three outputs from the test's globals and returns 1, or
// returns 0 when no buffer is set.
int hr_frame_query(const u16 **pixels, u32 *width, u32 *height)
{
    // SetUp clears hr_pixels, so every test except the hi-res one sees no hi-res frame, and the
    // outputs stay unwritten.
    if (!hr_pixels)
        return 0;
    *pixels = hr_pixels;
    *width = hr_w;
    *height = hr_h;
    return 1;
}

namespace {

// Every frame, every throttle and every crop timer reads this clock, so tests move time only by
// adding to it.
u64 fake_now;
u64 fake_clock(void) { return fake_now; }
s32 client_w, client_h;
// The reported client size feeds the crop decision.
int fake_client(s32 *w, s32 *h)
{
    *w = client_w;
    *h = client_h;
    // This returns 0 only when both sides are zero or less. A 1600 x 0 client still counts as
    // reported and must give no crop through its shape.
    return client_w > 0 || client_h > 0;
}

// Each test starts from the same state of the frame module's globals, because the module keeps all
// its state in globals that outlive a test.
struct Frames : ::testing::Test {
    // Every global that video_frame or crop_update reads is reset here, so no test depends on the
    // order the tests run in.
    void SetUp() override
    {
        test_guest_memory();
        rt_commit_guest(VESA_STORE_BASE, VESA_STORE_SIZE); /* video memory as the window module makes it */
        video_load_grey_ramp();
        test_log_begin();
        video_clock_ms = fake_clock;
        frame_client_size = fake_client;
        // The clock starts far from 0 and from video_last_frame_ms, so the first unforced frame is
        // not held back by the throttle.
        fake_now = 100000;
        client_w = client_h = 0;
        video_last_frame_ms = 0;
        video_ready = 0;
        // Widescreen 1 with aspect 0 is the setting under which a letterbox crop can happen at
        // all. Tests that need no crop leave client_w and client_h at 0.
        opt_widescreen = 1;
        opt_aspect = 0;
        opt_show_fps = 0;
        shot_period_ms = 0;
        shotmem_state = 0;
        fps_env = 0;
        hr_pixels = 0;
        // With this name, movie-line filling stays off. MovieLinesFillBlackRowsUnderPicture shows
        // that filling happens only under the other program name.
        program_name = "QUENDAR";
        // The adopted crop starts as the whole 200-row frame, and no narrower crop is waiting to
        // be adopted.
        crop_first_row = 0;
        crop_end_row = 200;
        crop_pending_first = -1;
        crop_centre = -1.0;
    }
    // The fake clock is put back so that a test that swapped the clock cannot leak a real clock
    // into the next test.
    void TearDown() override { video_clock_ms = fake_clock; }
    static void put16(u32 addr, u16 v) { guest_write16(addr, v); }
};

// Unforced frames are built only once more than 14 ms have passed since the last frame that was
// built.
TEST_F(Frames, UnforcedFramesAreThrottledTo14Ms)
{
    // Setting a mode builds a forced frame at once, which stamps video_last_frame_ms with t0.
    video_set_mode(320, 200, 8);
    u64 t0 = fake_now;
    EXPECT_EQ(t0, video_last_frame_ms);
    fake_now = t0 + 14;
    // At exactly 14 ms the frame is skipped, so the last-frame stamp stays at t0.
    video_frame(0);
    EXPECT_EQ(t0, video_last_frame_ms);
    fake_now = t0 + 15;
    // At 15 ms the frame is built, and the stamp moves to t0 + 15.
    video_frame(0);
    EXPECT_EQ(t0 + 15, video_last_frame_ms);
    video_frame(1); /* forced: always built */
    EXPECT_EQ(t0 + 15, video_last_frame_ms);
    // Pixel 0 of mode 13h is byte 0 of the window, so a forced frame shows grey-ramp entry 7.
    guest_write8(VGA_WINDOW_BASE, 7);
    video_frame(1);
    EXPECT_EQ(argb_palette[7], frame_argb[0]);
}

// The 6-bit DAC components widen to 8 bits. Every expected value equals (v << 2) | (v >> 4); for
// example, 0x20 gives 0x80 | 0x02 = 0x82.
TEST_F(Frames, DacValuesWidenToEightBits)
{
    struct { u8 in; u32 out; } cases[] = {{0x3F, 0xFF}, {0x20, 0x82}, {0, 0}, {0x01, 0x04}, {0x10, 0x41}};
    video_set_mode(320, 200, 8);
    for (auto &c : cases) {
        // Index 300 wraps to 300 & 0xFF = 44. Blue gets c.in | 0x40, which keeps only its low 6
        // bits, so blue always equals red.
        video_set_dac(300, c.in, 0, c.in | 0x40); /* index and components wrap to 6 bits */
        guest_write8(VGA_WINDOW_BASE, 300 & 0xFF);
        video_frame(1);
        // Green is 0 and alpha is full, so only the red and blue bytes carry the widened value.
        EXPECT_EQ(0xFF000000u | c.out << 16 | c.out, frame_argb[0]) << (int)c.in;
    }
    // The grey ramp's values fit entry i holding i / 4. For example, entry 128 holds 0x20, which
    // widens to 0x82 in each channel.
    video_load_grey_ramp();
    video_frame(1);
    EXPECT_EQ(0xFFFFFFFFu, argb_palette[255]);
    EXPECT_EQ(0xFF828282u, argb_palette[128]);
    EXPECT_EQ(0xFF000000u, argb_palette[0]);
}

// The 15-bit and 16-bit pixels widen each field by copying its top bits into the low bits. The
// 15-bit blue 0x10 gives 0x80 | 0x04 = 0x84, and the 16-bit green 0x01 gives 0x04.
TEST_F(Frames, DirectColourPixels)
{
    // 0xFFFF in 15-bit mode shows white, just like 0x7FFF, so bit 15 of a 15-bit pixel is ignored.
    struct { u32 bpp; u16 in; u32 out; } cases[] = {
        {15, 0x7FFF, 0xFFFFFFFFu}, {15, 0xFFFF, 0xFFFFFFFFu}, {16, 0xFFFF, 0xFFFFFFFFu},
        {15, 0x7C00, 0xFFFF0000u}, {15, 0x03E0, 0xFF00FF00u}, {15, 0x0010, 0xFF000084u},
        {16, 0xF800, 0xFFFF0000u}, {16, 0x07E0, 0xFF00FF00u}, {16, 0x0020, 0xFF000400u},
        {16, 0x0000, 0xFF000000u},
    };
    for (auto &c : cases) {
        video_set_mode(320, 200, c.bpp);
        // The write goes to byte 2 of the window, which is pixel 1 at two bytes per pixel.
        put16(VGA_WINDOW_BASE + 2, c.in);
        video_frame(1);
        EXPECT_EQ(c.out, frame_argb[1]) << c.bpp << " " << std::hex << c.in;
        // Direct-colour frames record all 200 rows for screenshots.
        EXPECT_EQ(200, video_shot_rows);
    }
}

// Each bank maps a 64 KiB slice of the store into the window, and a frame reads the whole store,
// not only the bank currently mapped.
TEST_F(Frames, BanksAreCopiedThroughTheWindow)
{
    // At 640 x 480 x 16, bank 1 starts at byte 65536, which is pixel 32768.
    video_set_mode(640, 480, 16);
    put16(VGA_WINDOW_BASE, 0xF800);   /* bank 0, pixel 0 */
    video_set_bank(1);
    EXPECT_EQ(1u, vesa_bank);
    // The window now shows bank 1's bytes, which are still empty, and not the pixel just written
    // to bank 0.
    EXPECT_EQ(0u, guest_read16(VGA_WINDOW_BASE));
    put16(VGA_WINDOW_BASE, 0x001F);   /* bank 1: pixel 32768 */
    video_set_bank(64);               /* beyond the store: ignored */
    EXPECT_EQ(1u, vesa_bank);
    // The frame takes both pixels, although only bank 1 is in the window when the frame is built.
    video_frame(1);
    EXPECT_EQ(0xFFFF0000u, frame_argb[0]);
    EXPECT_EQ(0xFF0000FFu, frame_argb[32768]);
    // Moving back to bank 0 shows bank 0's pixel again. Bank 1's write is found at offset 0x10000
    // of the store.
    video_set_bank(0);
    EXPECT_EQ(0xF800u, guest_read16(VGA_WINDOW_BASE));
    EXPECT_EQ(0x001Fu, guest_read16(VESA_STORE_BASE + 0x10000));
}

// With bit 7 of CRTC register 9 set, only the first half of the rows is taken from a frame of 400
// rows or more.
TEST_F(Frames, DoubleScanShowsTheFirstHalf)
{
    video_set_mode(640, 400, 15);
    // The bit is poked straight into the register copy, without going through the ports.
    crtc_regs[9] = 0x80;
    video_frame(1);
    EXPECT_EQ(200, video_shot_rows);
    crtc_regs[9] = 0x00;
    video_frame(1);
    EXPECT_EQ(400, video_shot_rows);
    video_set_mode(320, 200, 15);
    crtc_regs[9] = 0x80; /* below 400 rows the bit is not looked at */
    video_frame(1);
    EXPECT_EQ(200, video_shot_rows);
}

// When movie lines are active, an odd row that is entirely black repeats the row above it. A row
// with even one pixel that is not black keeps its own pixels.
TEST_F(Frames, MovieLinesFillBlackRowsUnderPicture)
{
    video_set_mode(320, 200, 15);
    for (u32 x = 0; x < 320; x++) {
        put16(VGA_WINDOW_BASE + 2 * x, 0x7FFF);             /* row 0: picture, row 1 black */
        put16(VGA_WINDOW_BASE + 2 * (320 * 4 + x), 0x001F); /* row 4 picture, row 5 not black */
    }
    // This one green pixel is what makes row 5 not black, so row 5 must keep its own picture.
    put16(VGA_WINDOW_BASE + 2 * (320 * 5 + 7), 0x03E0);
    // Under this program name, no row is filled, so row 1 stays black.
    program_name = "QUENDAR";
    video_frame(1);
    EXPECT_EQ(0xFF000000u, frame_argb[320 + 5]);
    // The name in lowercase still turns filling on, which fits the check in the game module, where
    // "Plavek" also counts.
    program_name = "plavek";
    video_frame(1);
    EXPECT_EQ(0xFFFFFFFFu, frame_argb[320 + 5]);        /* row 1 repeats row 0 */
    EXPECT_EQ(0xFF000000u, frame_argb[320 * 3 + 5]);    /* black under black stays */
    EXPECT_EQ(0xFF000000u, frame_argb[320 * 5 + 5]);    /* row 5 has its own picture */
    EXPECT_EQ(0xFF00FF00u, frame_argb[320 * 5 + 7]);
    EXPECT_EQ(0xFF000000u, frame_argb[320 * 2 + 5]);    /* even rows are never filled */
}

// The hi-res frame is converted into hr_argb, not into frame_argb, and the mode's own frame
// details stay as they were.
TEST_F(Frames, HiResFramesAreConvertedIntoTheirOwnBuffer)
{
    std::vector<u16> hr(1920 * 1200, 0x7C00);
    hr[1] = 0x801F; /* bit 15 ignored */
    hr_pixels = hr.data();
    hr_w = 1920;
    hr_h = 1200;
    video_set_mode(320, 200, 15);
    // The hi-res hand-off is taken only around a frame built with video_ready set. The flag is
    // cleared again straight after, so later tests start with it off.
    video_ready = 1;
    video_frame(1);
    video_ready = 0;
    // The buffer may be larger than the frame, but it must hold at least all 1920 x 1200 pixels.
    ASSERT_GE(hr_argb_capacity, 1920u * 1200u);
    EXPECT_EQ(0xFFFF0000u, hr_argb[0]);
    EXPECT_EQ(0xFF0000FFu, hr_argb[1]);
    EXPECT_EQ(0xFFFF0000u, hr_argb[1920 * 1200 - 1]);
    // A source aspect of 0.0 is the value recorded for a hi-res frame.
    EXPECT_EQ(0.0, video_source_aspect);
    EXPECT_EQ(200, video_shot_rows);
}

/* A 320 x 200 frame whose picture fills rows first..end-1. */
std::vector<u8> letterboxed(int first, int end)
{
    // Everything outside rows first..end-1 is index 0, which is the only black entry of the grey
    // palette.
    std::vector<u8> f(320 * 200, 0);
    // Each picture pixel is 1 + (x + r) % 200, which lies in 1..200. It is never black, so every
    // row in the range counts as picture.
    for (int r = first; r < end; r++)
        for (int x = 0; x < 320; x++)
            f[r * 320 + x] = (u8)(1 + (x + r) % 200);
    return f;
}

// This palette is handed straight to crop_update and bypasses the DAC.
u32 grey[256];
void grey_palette()
{
    // Entry i holds i in each channel with full alpha, so only index 0 is black.
    for (int i = 0; i < 256; i++)
        grey[i] = 0xFF000000u | (u32)i * 0x010101u;
}

// Widescreen 1 never crops into the picture: a picture taller than the window's share is kept
// whole.
TEST_F(Frames, ZoomNeverCutsThePicture)
{
    grey_palette();
    std::vector<u8> f = letterboxed(20, 180);
    crop_first_row = 100; /* a narrower adopted crop: the picture is taken at once */
    crop_end_row = 101;
    // The rows 20..180 are 160 rows, more than the 150 that a 1600 x 900 window would show, so the
    // crop is exactly the picture. The top is 20 / 200 = 0.1 and the bottom is 180 / 200 = 0.9.
    crop_update(f.data(), 320, 200, grey, 1600, 900, 1, fake_now);
    EXPECT_EQ(20, crop_first_row);
    EXPECT_EQ(180, crop_end_row);
    EXPECT_FLOAT_EQ(0.1f, video_crop_top);
    EXPECT_FLOAT_EQ(0.9f, video_crop_bottom);
    /* a window as tall as 4:3 shows everything */
    crop_update(f.data(), 320, 200, grey, 1280, 960, 1, fake_now);
    // A 4:3 client shows the full 4:3 frame, so the crop opens out to all 200 rows.
    EXPECT_EQ(0, crop_first_row);
    EXPECT_EQ(200, crop_end_row);
}

// A wider crop is adopted on the frame where it appears. A narrower one waits until it has held
// for more than 400 ms.
TEST_F(Frames, ZoomGrowsAtOnceAndShrinksAfter400Ms)
{
    grey_palette();
    std::vector<u8> small = letterboxed(50, 150), big = letterboxed(10, 190);
    crop_first_row = 100;
    crop_end_row = 101;
    // 150 rows equals 200 x (4/3) / (16/9). The picture's 100 rows are centred in that band: (200
    // - 150) / 2 = 25.
    crop_update(small.data(), 320, 200, grey, 1920, 1080, 1, fake_now);
    EXPECT_EQ(25, crop_first_row); /* 150 rows around the 100-row picture */
    EXPECT_EQ(175, crop_end_row);
    // A taller picture, rows 10..190, is adopted on the same frame.
    crop_update(big.data(), 320, 200, grey, 1920, 1080, 1, fake_now += 16);
    EXPECT_EQ(10, crop_first_row);
    EXPECT_EQ(190, crop_end_row);
    // The smaller picture is back, but it is only waiting, so the adopted rows stay at 10.
    crop_update(small.data(), 320, 200, grey, 1920, 1080, 1, fake_now += 16);
    EXPECT_EQ(10, crop_first_row);
    // 400 ms have passed since the smaller picture was first seen again, and that is not yet
    // enough.
    crop_update(small.data(), 320, 200, grey, 1920, 1080, 1, fake_now += 400);
    EXPECT_EQ(10, crop_first_row);
    // At 401 ms, the narrower crop is adopted.
    crop_update(small.data(), 320, 200, grey, 1920, 1080, 1, fake_now += 1);
    EXPECT_EQ(25, crop_first_row);
    EXPECT_EQ(175, crop_end_row);
    /* a black frame keeps the adopted rows */
    std::vector<u8> black(320 * 200, 0);
    // A frame with no picture at all gives no rows to crop to, so the adopted crop stays.
    crop_update(black.data(), 320, 200, grey, 1920, 1080, 1, fake_now += 16);
    EXPECT_EQ(25, crop_first_row);
}

// Widescreen 2 always shows exactly the rows that the window's shape allows, cutting into the
// picture if it must. The crop's centre drifts toward rows that change.
TEST_F(Frames, FillCropsToTheWindowAndFollowsTheAction)
{
    grey_palette();
    std::vector<u8> f = letterboxed(20, 180);
    // A few frames let the centre settle on the picture, rows 20..180.
    for (int i = 0; i < 3; i++)
        crop_update(f.data(), 320, 200, grey, 1600, 900, 2, fake_now += 16);
    // The crop always takes 150 rows at 16:9, even though the picture is 160 rows tall.
    EXPECT_EQ(150, crop_end_row - crop_first_row);
    EXPECT_EQ(25, crop_first_row); /* centred on rows 20..180 */
    /* action near the bottom pulls the centre down a little each frame */
    double before = crop_centre;
    // Bumping every other pixel of row 170 on each frame puts all the change near the bottom.
    for (int i = 0; i < 40; i++) {
        for (int x = 0; x < 320; x += 2)
            f[170 * 320 + x] = (u8)(f[170 * 320 + x] + 1);
        crop_update(f.data(), 320, 200, grey, 1600, 900, 2, fake_now += 16);
    }
    // The centre moves only a little on each frame, yet after 40 frames it has moved by more than
    // 10 rows.
    EXPECT_GT(crop_centre, before + 10);
    // The crop still ends no later than the picture's last row.
    EXPECT_LE(crop_end_row, 180);
    EXPECT_EQ(150, crop_end_row - crop_first_row);
}

// The crop happens only with aspect 0, a nonzero widescreen mode and a client that is wider than
// 4:3. Otherwise the crop falls back to the whole frame.
TEST_F(Frames, CropOnlyWithAspectZeroAndAWindow)
{
    video_set_mode(320, 200, 8);
    video_set_dac(1, 0x3F, 0x3F, 0x3F);
    for (u32 r = 20; r < 180; r++)
        guest_fill(VGA_WINDOW_BASE + r * 320, 1, 320);
    // 1 x 1 is square and gets no crop, while 16 x 9 crops: the client's shape decides, not its
    // size.
    struct { s32 aspect, ws, cw, ch; int cropped; } cases[] = {
        {0, 1, 1600, 900, 1}, {0, 2, 1600, 900, 1}, {1, 1, 1600, 900, 0}, {2, 2, 1600, 900, 0},
        {0, 0, 1600, 900, 0}, {0, 1, 0, 0, 0},      {0, 1, 1600, 0, 0},   {0, 1, 1, 1, 0},
        {0, 1, 16, 9, 1},
    };
    for (auto &c : cases) {
        opt_aspect = c.aspect;
        opt_widescreen = c.ws;
        client_w = c.cw;
        client_h = c.ch;
        crop_first_row = 100; /* a narrow adopted crop: a wider one is taken at once */
        crop_end_row = 101;
        video_frame(1);
        EXPECT_EQ(c.cropped, crop_first_row >= 20 && crop_end_row <= 180) << c.aspect << " " << c.ws << " " << c.cw << "x" << c.ch;
        // An uncropped frame spans 0..1 and adopts all 200 rows, which overwrites the narrow crop
        // that was set up before.
        if (!c.cropped) {
            EXPECT_EQ(0.0f, video_crop_top);
            EXPECT_EQ(1.0f, video_crop_bottom);
            EXPECT_EQ(200, crop_end_row);
        }
    }
}

// The counter counts only frames whose picture changed, and the rate it logs covers both changed
// and still stretches.
TEST_F(Frames, FrameCounterCountsChangedFrames)
{
    // Writing to fps_env directly turns the counter on without an environment variable.
    fps_env = 1;
    fps_since = 0;
    fps_changed = 0;
    video_set_mode(320, 200, 8);
    video_frame(1); /* starts the period */
    // 50 changed frames, one every 100 ms, are 10 changed frames per second.
    for (int i = 1; i <= 50; i++) {
        guest_write8(VGA_WINDOW_BASE, (u8)i);
        fake_now += 100;
        video_frame(0);
    }
    // Counting starts at the forced frame built at the top of the test.
    EXPECT_NE(std::string::npos, test_log_text().find("fps: 10.0\n")) << test_log_text();
    std::string before = test_log_text();
    // Frames whose pixels did not change add nothing to the count, so a later line reads 0.0.
    for (int i = 0; i < 60; i++) {
        fake_now += 100;
        video_frame(0); /* a still picture */
    }
    EXPECT_NE(std::string::npos, test_log_text().find("fps: 0.0\n", before.size()));
}

// With a period of 1000 ms, shots go into a "shots" folder under the current folder. They are
// numbered from 0000, one per period, and each holds the 320 x 200 picture.
TEST_F(Frames, ScreenshotsOncePerPeriod)
{
    std::string dir = test_temp_dir("shots");
    char old[MAX_PATH];
    GetCurrentDirectoryA(sizeof old, old);
    SetCurrentDirectoryA(dir.c_str());
    // The period is read from XQ_SHOT.
    _putenv("XQ_SHOT=1000");
    shot_period_ms = -1;
    shot_next_ms = 0;
    shot_counter = 0;
    video_set_mode(320, 200, 8); /* the forced frame takes shot 0 */
    video_set_dac(5, 0x3F, 0, 0);
    guest_write8(VGA_WINDOW_BASE + 321, 5);
    // 130 frames of 15 ms are 1950 ms: enough for the shot at about 1000 ms, but not for one at
    // 2000 ms.
    for (int i = 0; i < 130; i++) {
        fake_now += 15;
        video_frame(0);
    }
    _putenv("XQ_SHOT=");
    shot_period_ms = 0;
    SetCurrentDirectoryA(old);
    // The count is 2: the forced frame's shot plus one periodic shot.
    EXPECT_EQ(2, shot_counter);
    // The folder name is a subfolder of dir, because the test made dir the current folder.
    SDL_Surface *s = SDL_LoadBMP((dir + "\\shots\\shot_0001.bmp").c_str());
    ASSERT_TRUE(s) << SDL_GetError();
    SDL_Surface *argb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
    ASSERT_TRUE(argb);
    EXPECT_EQ(320, argb->w);
    EXPECT_EQ(200, argb->h);
    // Rows are found by the surface pitch, not by 320 x 4, because a surface row may be padded.
    const u32 *row1 = (const u32 *)((const u8 *)argb->pixels + argb->pitch);
    EXPECT_EQ(0xFFFF0000u, row1[1]);
    EXPECT_EQ(0xFF000000u, row1[0]);
    SDL_FreeSurface(argb);
    SDL_FreeSurface(s);
    // Shot 0000 exists and shot 0002 does not, which matches the counter.
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((dir + "\\shots\\shot_0000.bmp").c_str()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((dir + "\\shots\\shot_0002.bmp").c_str()));
}

/* A shot that cannot be written (a file named "shots" is in the way) is
 * logged once, not at every period. */
TEST_F(Frames, UnwritableShotIsLoggedOnce)
{
    std::string dir = test_temp_dir("noshots");
    // A plain file named "shots" stands where the folder would be created, so every shot fails.
    test_write_file(dir + "\\shots", "x", 1);
    char old[MAX_PATH];
    GetCurrentDirectoryA(sizeof old, old);
    SetCurrentDirectoryA(dir.c_str());
    _putenv("XQ_SHOT=100");
    shot_period_ms = -1;
    shot_next_ms = 0;
    shot_counter = 0;
    std::string before = test_log_text();
    video_set_mode(320, 200, 8);
    // 40 frames of 15 ms at a 100 ms period give several attempts, and each attempt moves the
    // counter.
    for (int i = 0; i < 40; i++) {
        fake_now += 15;
        video_frame(0);
    }
    _putenv("XQ_SHOT=");
    shot_period_ms = 0;
    SetCurrentDirectoryA(old);
    // The counter moves even though each shot fails.
    EXPECT_GE(shot_counter, 3);
    std::string log = test_log_text().substr(before.size());
    size_t first = log.find("shot: cannot write shots/shot_0000.bmp in the current folder (");
    EXPECT_NE(first, std::string::npos) << log;
    // After the first message, no second "shot: cannot write" line appears anywhere in the log.
    EXPECT_EQ(log.find("shot: cannot write", first + 1), std::string::npos) << log;
}

// XQ_SHOTMEM names a hexadecimal guest address whose 64000 bytes are shown instead of the window.
// An address that does not fit is ignored, the window is shown, and a log line contains "ignored".
TEST_F(Frames, ShotMemoryIsShownOnlyWhenItFits)
{
    guest_fill(0x300000, 9, 320 * 200);
    video_set_dac(9, 0, 0x3F, 0);
    // 300000 points at the bytes filled with 9, which is green in the DAC. FFFFFF00 cannot fit
    // 64000 bytes, so the empty window shows black.
    struct { const char *value; u32 want; bool logged; } cases[] = {
        {"300000", 0xFF00FF00u, false},
        {"FFFFFF00", 0xFF000000u, true},
    };
    for (auto &c : cases) {
        // Setting shotmem_state to -1 goes with each new value of the variable.
        _putenv((std::string("XQ_SHOTMEM=") + c.value).c_str());
        shotmem_state = -1;
        test_log_begin();
        video_set_mode(320, 200, 8);
        EXPECT_EQ(c.want, frame_argb[0]) << c.value;
        EXPECT_EQ(c.logged, test_log_text().find("ignored") != std::string::npos) << c.value;
    }
    _putenv("XQ_SHOTMEM=");
    shotmem_state = 0;
}

// With no mode set, no frame buffer exists and no rows are recorded. Once the presenter is ready,
// a frame still resets the crop to the whole picture.
TEST_F(Frames, NoModeShowsNothingUntilThePresenterExists)
{
    // Mode 0 x 0 frees frame_argb or leaves it null, which the first check relies on.
    video_set_mode(0, 0, 0);
    EXPECT_EQ(nullptr, frame_argb);
    fake_now += 20;
    video_frame(0);
    EXPECT_EQ(0, video_shot_rows);
    // video_crop_top is set to 0.5 on purpose, so the test can see that the frame puts it back to
    // 0.
    video_ready = 1;
    video_crop_top = 0.5f;
    fake_now += 20;
    video_frame(0);
    video_ready = 0;
    EXPECT_EQ(0.0f, video_crop_top);
}

} // namespace
