/* Frame building against a guest that draws up to and past the edges of what
 * it set: every mode the video BIOS sets, with its first and last pixel drawn
 * through the banks and the pixel after its end drawn too; banks past the
 * video memory; DAC values and indexes past their range through the ports;
 * the double-scan bit in every mode; and mode sets between frames with the
 * old mode's crop still in force.  A frame shows exactly the mode's pixels,
 * and nothing outside the video memory is written. */
#include "test_support.h"
#include "core/machine.h"
#include "core/regs.h"
#include "services/descriptors.h"
#include "services/mem.h"
#include "services/services.h"
#include "video/frame.h"
#include "video/options.h"
#include "video/presenter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

u64 fake_now;
u64 fake_clock(void) { return fake_now; }
s32 client_w, client_h;
int fake_client(s32 *w, s32 *h)
{
    *w = client_w;
    *h = client_h;
    return 1;
}

/* The modes the video BIOS sets: AH = 00h with AL, or 4F02h with BX. */
struct bios_mode {
    u32 ax, bx;
    u32 w, h, bpp;
};
const bios_mode all_modes[] = {
    {0x0013, 0, 320, 200, 8},      {0x0003, 0, 0, 0, 0},          {0x4F02, 0x100, 640, 400, 8},
    {0x4F02, 0x101, 640, 480, 8},  {0x4F02, 0x103, 800, 600, 8},  {0x4F02, 0x105, 1024, 768, 8},
    {0x4F02, 0x10D, 320, 200, 15}, {0x4F02, 0x10E, 320, 200, 16}, {0x4F02, 0x110, 640, 480, 15},
    {0x4F02, 0x111, 640, 480, 16}, {0x4F02, 0x113, 800, 600, 15}, {0x4F02, 0x114, 800, 600, 16},
};

struct FrameHostile : ::testing::Test {
    void SetUp() override
    {
        test_guest_memory();
        mem_init();
        rt_commit_guest(VESA_STORE_BASE, VESA_STORE_SIZE);
        video_load_grey_ramp();
        memset(&cpu, 0, sizeof cpu);
        seg_load(SEG_ES, SEL_DATA);
        test_log_begin();
        video_clock_ms = fake_clock;
        frame_client_size = fake_client;
        fake_now = 500000;
        client_w = client_h = 0;
        video_last_frame_ms = 0;
        video_ready = 0;
        opt_widescreen = 0;
        opt_aspect = 0;
        opt_show_fps = 0;
        shot_period_ms = 0;
        shotmem_state = 0;
        fps_env = 0;
        crop_first_row = 0;
        crop_end_row = 200;
        crop_pending_first = -1;
        crop_centre = -1.0;
    }
    void TearDown() override { video_set_mode(0, 0, 0); }
    static void int10(u32 ax, u32 bx = 0, u32 dx = 0)
    {
        cpu.eax = ax;
        cpu.ebx = bx;
        cpu.edx = dx;
        bios_int10();
    }
    static void set_mode(const bios_mode &m) { int10(m.ax, m.bx); }
    /* Writes a pixel value of `bytes` bytes at a byte offset of the whole
     * frame, moving the window (4F05h) to its bank first. */
    static void put_pixel(u32 offset, u32 value, u32 bytes)
    {
        if (video_width != 320 || video_bpp != 8) /* mode 13h has no banks */
            int10(0x4F05, 0, offset >> 16);
        guest_write8(VGA_WINDOW_BASE + (offset & 0xFFFF), (u8)value);
        if (bytes == 2)
            guest_write8(VGA_WINDOW_BASE + ((offset + 1) & 0xFFFF), (u8)(value >> 8));
    }
};

/* Per mode: the first and the last pixel show in the frame, and a pixel
 * drawn right after the frame's end (in the window past 64000 bytes in mode
 * 13h, in the next bytes of the store in the others) shows nowhere.  The
 * bytes after the window stay untouched, the text mode builds no frame. */
TEST_F(FrameHostile, EveryModeShowsItsFirstAndLastPixelAndNothingPast)
{
    video_set_dac(0x2A, 0x3F, 0, 0);
    video_set_dac(0x2B, 0, 0x3F, 0);
    video_set_dac(0x2C, 0, 0, 0x3F);
    test_guest_mark(VGA_WINDOW_BASE + VGA_WINDOW_SIZE, 0x1000);
    for (const bios_mode &m : all_modes) {
        set_mode(m);
        ASSERT_EQ(m.w, video_width) << std::hex << m.bx;
        ASSERT_EQ(m.h, video_height) << std::hex << m.bx;
        if (!m.w) {
            EXPECT_EQ(nullptr, frame_argb);
            video_frame(1);
            continue;
        }
        const u32 bytes = m.bpp == 8 ? 1 : 2, pixels = m.w * m.h;
        /* red first, green last, blue just past the end */
        const u32 red = m.bpp == 8 ? 0x2A : m.bpp == 15 ? 0x7C00 : 0xF800;
        const u32 green = m.bpp == 8 ? 0x2B : m.bpp == 15 ? 0x03E0 : 0x07E0;
        const u32 blue = m.bpp == 8 ? 0x2C : 0x001F;
        put_pixel(0, red, bytes);
        put_pixel((pixels - 1) * bytes, green, bytes);
        put_pixel(pixels * bytes, blue, bytes);
        video_frame(1);
        ASSERT_TRUE(frame_argb);
        EXPECT_EQ(0xFFFF0000u, frame_argb[0]) << std::hex << m.bx;
        EXPECT_EQ(0xFF00FF00u, frame_argb[pixels - 1]) << std::hex << m.bx;
        u32 shown_blue = 0;
        for (u32 i = 0; i < pixels; i++)
            shown_blue += frame_argb[i] == 0xFF0000FFu;
        EXPECT_EQ(0u, shown_blue) << std::hex << m.bx;
        if (m.bpp > 8) {
            EXPECT_EQ((s32)m.h, video_shot_rows) << std::hex << m.bx;
        }
        /* the window past the last pixel kept the blue one */
        EXPECT_EQ((u8)blue, guest_read8(VGA_WINDOW_BASE + ((pixels * bytes) & 0xFFFF))) << std::hex << m.bx;
    }
    EXPECT_TRUE(test_guest_marked(VGA_WINDOW_BASE + VGA_WINDOW_SIZE, 0x1000));
}

/* Banks past the 4 MiB store, asked for directly, move nothing: the window
 * keeps its bank and its content, and the store its bytes; the last bank
 * that exists is shown. */
TEST_F(FrameHostile, BanksPastTheStoreMoveNothing)
{
    int10(0x4F02, 0x111);
    video_set_bank(63);
    guest_write16(VGA_WINDOW_BASE + 0xFFFE, 0x1234); /* the store's last pixel */
    video_set_bank(0);
    EXPECT_EQ(0x1234u, guest_read16(VESA_STORE_BASE + VESA_STORE_SIZE - 2));
    guest_write16(VGA_WINDOW_BASE, 0xF800);
    for (u32 bank : {64u, 65u, 0xFFFFu, 0x10000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        video_set_bank(bank);
        EXPECT_EQ(0u, vesa_bank) << bank;
        EXPECT_EQ(0xF800u, guest_read16(VGA_WINDOW_BASE)) << bank;
    }
    video_frame(1);
    EXPECT_EQ(0xFFFF0000u, frame_argb[0]);
    EXPECT_EQ(0x1234u, guest_read16(VESA_STORE_BASE + VESA_STORE_SIZE - 2));
}

/* The DAC through ports 3C8h/3C9h: components keep their low 6 bits, the
 * index wraps from 255 to 0, a new index starts a new triple, and reading
 * through 3C7h/3C9h gives the stored values back. */
TEST_F(FrameHostile, DacPortsWrapValuesAndIndexes)
{
    port_out8(0x3C8, 255, 0);
    for (u8 v : {0xFF, 0x40, 0x7F, 0x80, 0xC1, 0x3F})
        port_out8(0x3C9, v, 0); /* entries 255 and 0 */
    port_out8(0x3C8, 7, 0);
    port_out8(0x3C9, 0x11, 0); /* an unfinished triple... */
    port_out8(0x3C8, 5, 0);    /* ...dropped by a new index */
    for (u8 v : {0x01, 0x02, 0x03})
        port_out8(0x3C9, v, 0);
    EXPECT_EQ(0x3F, dac_palette[255][0]);
    EXPECT_EQ(0x00, dac_palette[255][1]);
    EXPECT_EQ(0x3F, dac_palette[255][2]);
    EXPECT_EQ(0x00, dac_palette[0][0]);
    EXPECT_EQ(0x01, dac_palette[0][1]);
    EXPECT_EQ(0x3F, dac_palette[0][2]);
    EXPECT_EQ(0x01, dac_palette[5][0]);
    EXPECT_EQ(0x03, dac_palette[5][2]);
    EXPECT_EQ(7 / 4, dac_palette[7][0]) << "entry 7 untouched";
    int10(0x0013);
    guest_write8(VGA_WINDOW_BASE, 255);
    guest_write8(VGA_WINDOW_BASE + 1, 0);
    video_frame(1);
    EXPECT_EQ(0xFFFF00FFu, frame_argb[0]);
    EXPECT_EQ(0xFF0004FFu, frame_argb[1]);
    port_out8(0x3C7, 255, 0);
    u8 back[6];
    for (u8 &b : back)
        b = port_in8(0x3C9, 0);
    const u8 want[6] = {0x3F, 0x00, 0x3F, 0x00, 0x01, 0x3F};
    EXPECT_EQ(0, memcmp(want, back, 6));
}

/* The double-scan bit (CRTC register 9 bit 7) set through the ports halves
 * only direct-colour modes of more than 399 rows; every mode set clears it. */
TEST_F(FrameHostile, DoubleScanBitInEveryMode)
{
    for (const bios_mode &m : all_modes) {
        if (!m.w)
            continue;
        set_mode(m);
        port_out8(0x3D4, 9, 0);
        port_out8(0x3D5, 0x80, 0);
        video_frame(1);
        u32 want = m.bpp == 8 ? 0 : m.h > 399 ? m.h / 2 : m.h;
        EXPECT_EQ((s32)want, video_shot_rows) << std::hex << m.bx;
        set_mode(m);
        EXPECT_EQ(0, crtc_regs[9]) << std::hex << m.bx;
        video_frame(1);
        EXPECT_EQ(m.bpp == 8 ? 0 : (s32)m.h, video_shot_rows) << std::hex << m.bx;
    }
}

/* Mode sets between frames with the crop of the mode before in force: a
 * 1024 x 768 mode's rows 500..700 adopted, a Widescreen 2 centre at row 600
 * and a narrower crop waiting since that mode.  Every frame of mode 13h
 * crops inside its own 200 rows, and settles on its own picture: Widescreen
 * 2 at once, Widescreen 1 (a narrower crop than the whole frame) after
 * 400 ms. */
TEST_F(FrameHostile, ModeSetBetweenFramesKeepsTheCropInsideTheNewFrame)
{
    opt_aspect = 0;
    client_w = 1600;
    client_h = 900;
    video_set_dac(1, 0x3F, 0x3F, 0x3F);
    struct {
        s32 widescreen;
        s32 first, end; /* the settled crop of the 320 x 200 frames */
    } cases[] = {{1, 20, 180}, {2, 25, 175}};
    for (auto &c : cases) {
        opt_widescreen = c.widescreen;
        int10(0x4F02, 0x105);
        video_frame(1);
        crop_first_row = 500, crop_end_row = 700, crop_centre = 600.0;
        crop_pending_first = 30, crop_pending_end = 170, crop_pending_since = 0;
        memset(crop_prev_frame, 0, sizeof crop_prev_frame);
        int10(0x0013);
        for (u32 r = 20; r < 180; r++)
            guest_fill(VGA_WINDOW_BASE + r * 320, 1, 320);
        for (int frame = 0; frame < 30; frame++) {
            fake_now += 16;
            video_frame(0);
            ASSERT_GE(crop_first_row, 0) << c.widescreen << " frame " << frame;
            ASSERT_LE(crop_end_row, 200) << c.widescreen << " frame " << frame;
            ASSERT_GE(video_crop_top, 0.0f);
            ASSERT_LE(video_crop_bottom, 1.0f);
        }
        EXPECT_EQ(c.first, crop_first_row) << c.widescreen;
        EXPECT_EQ(c.end, crop_end_row) << c.widescreen;
        EXPECT_FLOAT_EQ((float)c.first / 200, video_crop_top) << c.widescreen;
        EXPECT_FLOAT_EQ((float)c.end / 200, video_crop_bottom) << c.widescreen;
    }
}

} // namespace
