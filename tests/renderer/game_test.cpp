/* The renderer over the synthetic stand-in of the game program, translated
 * with the real profile and linked with the real runtime: the frame routine
 * at 4493CCh calls the reduced-view viewport and the copy natives and then
 * stores the game's frame pointer and viewport constants, which the profile
 * patches to the renderer's state. */
#include "test_support.h"
#include "hires.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include "stand_in_tables.h"

extern const guest_program game_program;

namespace {

const u32 STACK = 0x00300000, RET = 0x00412340;
const u32 FRAME_AT = 0x4493CC, GUN_AT = 0x428C54;

u32 marks(const char *hook)
{
    u32 i = 0;
    while (strcmp(game_hook_order[i], hook) != 0)
        i++;
    return guest_read32(IO_MARKS + 4 * i);
}

/* Runs the code bound at a guest address as the game's call would. */
void call_at(u32 addr)
{
    guest_push(RET);
    rt_find_code(addr)();
    ASSERT_EQ(STACK, cpu.esp);
}

class RendererGame : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_guest_memory();
        test_use_program(game_program.map, *game_program.map_count, game_program.hooks);
        memset(&cpu, 0, sizeof cpu);
        cpu.esp = STACK;
        pending_ret = 0;
        program_name = "QUENDAR";
        guest_fill(IO_MARKS, 0, 0x100);
        guest_write8(HR_BUF_BYTE, 0);
        guest_write16(HR_VIEW_SIZE, 1); /* reduced view, one step */
        guest_write16(HR_CENTRE_X, 160);
        guest_write32(HR_PROJ_DIST, 256);
        guest_write32(HR_COPY_DEST, HR_GAME_BUF0);
        guest_write32(HR_GUN_PACKET, 0x510000);
        _putenv("XQ_HRSCALE=3");
        _putenv("XQ_WIDE=426");
    }
    void TearDown() override
    {
        _putenv("XQ_HRSCALE=");
        _putenv("XQ_WIDE=");
    }
};

} // namespace

/* Two frames of 3D play: the wide width arrives with the second; its
 * routine draws into the hi-res buffer and the copy marks a 1278 x 720
 * frame; the game's reduced view at 1x is back afterwards. */
TEST_F(RendererGame, FrameNativeOverTheTranslatedRoutine)
{
    for (int n = 0; n < 2; n++) {
        guest_fill(HR_GAME_BUF0, 0xFF, 320 * 240 * 2);
        guest_write32(IO_OUT, 0);
        call_at(GUN_AT);
        cpu.eax = 0; /* no packets */
        call_at(FRAME_AT);
        /* the routine read back its frame-pointer store: the hi-res buffer */
        EXPECT_EQ(HR_BUFFER0, guest_read32(IO_OUT)) << n;
        /* the copy sampled the (cleared) hi-res picture into the game's buffer */
        EXPECT_EQ(0, guest_read16(HR_GAME_BUF0)) << n;
        EXPECT_EQ(0, guest_read16(HR_GAME_BUF0 + 320 * 240 * 2 - 2)) << n;
        EXPECT_EQ(53, hr_extra);
        /* the 1x state and the game's reduced viewport are back */
        EXPECT_EQ(1u, render_scale);
        EXPECT_EQ(320u, render_width);
        EXPECT_EQ(0u, hr_active);
        EXPECT_EQ(640u, guest_read32(HR_PITCH));
        EXPECT_EQ(1, guest_read8(HR_REDUCED_FLAG));
        EXPECT_EQ(HR_GAME_BUF0 + 9640, guest_read32(HR_FRAME_PTR));
        EXPECT_EQ(280u, guest_read32(HR_VP_WIDTH));
        EXPECT_EQ(210u, guest_read32(HR_VP_HEIGHT));
        EXPECT_EQ(279u, guest_read32(HR_VP_MAX_X));
        EXPECT_EQ(209u, guest_read32(HR_VP_MAX_Y));
    }
    EXPECT_EQ(2u, marks("N_hr_frame"));
    EXPECT_EQ(2u, marks("N_hr_copy"));
    EXPECT_EQ(2u, marks("N_gun_sprite"));
    EXPECT_EQ(426u, patch_vars[2]);
    EXPECT_EQ(213u, guest_read16(HR_CENTRE_X));
    const u16 *px;
    u32 w, h;
    ASSERT_EQ(1, hr_frame_query(&px, &w, &h));
    EXPECT_EQ(1278u, w);
    EXPECT_EQ(720u, h);
    EXPECT_EQ(426u, hr_frame_width);
    EXPECT_EQ(3u, hr_frame_scale);
}

/* Inside a frame at scale 3 and width 426 the routine's stores put the
 * renderer's viewport in place of the game's 320 x 240 constants; at 1x
 * they are the game's own. */
TEST_F(RendererGame, PatchedStoresMeetTheViewportAndCopy)
{
    struct {
        u32 width, scale, active;
        u32 frame_ptr, first_store, vp_w, vp_h, max_x, max_y;
    } cases[] = {
        {426, 3, 1, HR_BUFFER1, HR_BUFFER0, 1278, 720, 1277, 719},
        {320, 1, 0, HR_GAME_BUF1, HR_GAME_BUF0, 320, 240, 319, 239},
    };
    for (auto &c : cases) {
        render_width = c.width, render_scale = c.scale, hr_active = c.active;
        hr_hud_extra = (c.width - 320) / 2;
        hr_frame_running = c.active;
        hr_frame_ready = 0;
        guest_write32(HR_PITCH, c.width * c.scale * 2);
        guest_fill(HR_GAME_BUF0, 0xFF, 320 * 240 * 2);
        guest_write16(HR_BUFFER0 + ((1 + 3 * 0) * c.width * 3 + 1 + 3 * 53) * 2, 0x4321);
        u32 entry = 0;
        host_fn routine = rt_find_hook("N_hr_frame", &entry);
        ASSERT_NE(nullptr, routine);
        guest_push(entry);
        routine();
        ASSERT_EQ(STACK, cpu.esp);
        /* the reduced-view native ran first, then the copy, then the stores */
        EXPECT_EQ(1, guest_read8(HR_REDUCED_FLAG)) << c.width;
        EXPECT_EQ(c.first_store, guest_read32(IO_OUT)) << c.width;
        EXPECT_EQ(c.frame_ptr, guest_read32(HR_FRAME_PTR)) << c.width;
        EXPECT_EQ(c.vp_w, guest_read32(HR_VP_WIDTH)) << c.width;
        EXPECT_EQ(c.vp_h, guest_read16(HR_VP_HEIGHT)) << c.width;
        EXPECT_EQ(c.max_x, guest_read32(HR_VP_MAX_X)) << c.width;
        EXPECT_EQ(c.max_y, guest_read16(HR_VP_MAX_Y)) << c.width;
        if (c.active) {
            /* the copy took game pixel (0, 0) from the block centre of hi-res
             * column 1 + 3 x 53 and marked the frame */
            EXPECT_EQ(0x4321, guest_read16(HR_GAME_BUF0));
            EXPECT_EQ(1u, hr_frame_ready);
            EXPECT_EQ(426u, hr_frame_width);
        } else {
            EXPECT_EQ(0xFFFF, guest_read16(HR_GAME_BUF0));
            EXPECT_EQ(0u, hr_frame_ready);
        }
    }
    hr_frame_running = 0;
}
