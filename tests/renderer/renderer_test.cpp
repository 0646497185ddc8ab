/* The hi-res renderer's natives with fake game routines under the hook
 * names at the game's addresses. */
#include "test_support.h"
#include "hires.h"
#include "packets.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <algorithm>
#include <vector>

namespace {

const u32 STACK = 0x00300000, RET = 0x00412340;

struct regs7 {
    u32 eax, ecx, edx, ebx, ebp, esi, edi;
    bool operator==(const regs7 &o) const { return memcmp(this, &o, sizeof o) == 0; }
};
regs7 cpu_regs() { return regs7{cpu.eax, cpu.ecx, cpu.edx, cpu.ebx, cpu.ebp, cpu.esi, cpu.edi}; }

/* What the fake rasterizer saw at each call. */
struct raster_call {
    regs7 r;
    u32 esp, ret;
    s32 x[3], y[3], u[3], v[3];
};
std::vector<raster_call> tri_calls, rect_calls;

raster_call record(void)
{
    raster_call c;
    c.r = cpu_regs();
    c.esp = cpu.esp;
    c.ret = guest_read32(cpu.esp);
    for (u32 i = 0; i < 3; i++) {
        c.x[i] = (s32)guest_read32(HR_REG_X + 4 * i);
        c.y[i] = (s32)guest_read32(HR_REG_Y + 4 * i);
        c.u[i] = (s32)guest_read32(HR_REG_U + 4 * i);
        c.v[i] = (s32)guest_read32(HR_REG_V + 4 * i);
    }
    return c;
}

/* A fake game routine scribbles on the registers like real code and returns
 * (pops its return address). */
void scribble_and_return(void)
{
    cpu.eax ^= 0x5A5A;
    cpu.esi += 7;
    cpu.esp += 4;
}

void fake_tri(void) { tri_calls.push_back(record()); scribble_and_return(); }
void fake_rect(void) { rect_calls.push_back(record()); scribble_and_return(); }

/* What the fake frame routine saw. */
struct frame_seen {
    u32 width, scale, active, pitch, frame_ptr, vp_w, vp_h, running;
};
std::vector<frame_seen> frames;
int copies;
u16 frame_pattern = 0x1234;

void call_native(void (*fn)(void), u32 ret)
{
    guest_push(ret);
    fn();
}

/* The frame routine: sets the full viewport, paints the viewport's top-left
 * block and one pixel per game pixel from the frame pointer with the pitch
 * word, then the game's copy. */
bool frame_reduced;
void fake_frame(void)
{
    call_native(frame_reduced ? hr_viewport_reduced : hr_viewport_full, 0x449400);
    frame_seen f = {render_width, render_scale, hr_active, guest_read32(HR_PITCH), guest_read32(HR_FRAME_PTR),
                    guest_read32(HR_VP_WIDTH), guest_read32(HR_VP_HEIGHT), 0};
    frames.push_back(f);
    u32 fp = guest_read32(HR_FRAME_PTR), pitch = guest_read32(HR_PITCH);
    u32 s = render_scale, w = render_width * s;
    /* a marked quadrant: the top-left quarter of the view */
    for (u32 y = 0; y < 120 * s; y++)
        for (u32 x = 0; x < w / 2; x++)
            guest_write16(fp + y * pitch + x * 2, frame_pattern);
    guest_write32(HR_COPY_DEST, guest_read8(HR_BUF_BYTE) ? HR_GAME_BUF1 : HR_GAME_BUF0);
    call_native(N_hr_copy, 0x449410);
    cpu.esp += 4;
}

void fake_copy(void) { copies++; cpu.esp += 4; }
void fake_geom(void) { guest_write16(HR_CENTRE_X, (u16)cpu.eax); cpu.esp += 4; }
int gun_calls;
void fake_gun(void) { gun_calls++; cpu.esp += 4; }

/* A packet routine: notes the packet's first eight i16 fields as it sees them. */
std::vector<std::vector<s16>> packet_calls;
void fake_packet(void)
{
    std::vector<s16> f;
    for (u32 o = 12; o < 40; o += 2)
        f.push_back((s16)guest_read16(cpu.eax + o));
    packet_calls.push_back(f);
    cpu.esp += 4;
}

/* What a fake 2D routine of the game saw. */
struct lowres_seen {
    u32 scale, width, active, target, frame_ptr, pitch, vp_w, vp_h, max_x, max_y, ret;
};
std::vector<lowres_seen> lowres_calls;
const u16 SPRITE_COLOUR = 0x7C00;

bool fake_2d_sets_words;

/* A 2D routine of the game: draws a checkerboard over its packet's box
 * (a sprite's x + width and y + height exclusive, other boxes inclusive) at
 * the frame pointer with the pitch word, clipped to the viewport words. */
void fake_2d(void)
{
    u32 fp = guest_read32(HR_FRAME_PTR), pitch = guest_read32(HR_PITCH);
    lowres_seen l = {render_scale, render_width, hr_active, hr_lowres_target, fp, pitch,
                     guest_read32(HR_VP_WIDTH), guest_read32(HR_VP_HEIGHT), guest_read32(HR_VP_MAX_X),
                     guest_read32(HR_VP_MAX_Y), guest_read32(cpu.esp)};
    lowres_calls.push_back(l);
    s32 x0, y0, x1, y1;
    if (hr_packet_bounds(cpu.eax, &x0, &y0, &x1, &y1)) {
        if (guest_read32(cpu.eax + 4) == 0x44CC90)
            x1--, y1--;
        for (s32 r = y0; r <= y1; r++)
            for (s32 c = x0; c <= x1; c++)
                if (((r + c) & 1) == 0 && r >= 0 && c >= 0 && r <= (s32)l.max_y && c <= (s32)l.max_x)
                    guest_write16(fp + (u32)r * pitch + (u32)c * 2, SPRITE_COLOUR);
    }
    if (fake_2d_sets_words) {
        /* as the game's patched handlers do at 1x: its own buffer and the
         * whole screen as clip box */
        guest_write32(HR_FRAME_PTR, HR_GAME_BUF0);
        guest_write32(HR_VP_MAX_X, render_width * render_scale - 1);
        guest_write32(HR_VP_MAX_Y, 240 * render_scale - 1);
    }
    cpu.eax ^= 0x5A5A;
    cpu.esp += 4;
}

const native_hook hooks[] = {
    {0x428C54, fake_gun, "N_gun_sprite"}, {0x4493CC, fake_frame, "N_hr_frame"},
    {0x44ABB4, fake_rect, "N_rect"},      {0x44B934, fake_tri, "N_tri"},
    {0x44E4D4, fake_geom, "N_geom_offset"}, {0x459010, fake_copy, "N_hr_copy"},
    {0x4497DC, fake_packet, "N_pk_f3"},     {0x44A444, fake_packet, "N_pk_quad"},
    {0x44C904, fake_packet, "N_pk_tile"},   {0x44CC90, fake_2d, "N_pk_sprt"},
    {0x44E53C, fake_2d, "N_pk_bar"},        {0x44B818, fake_2d, "N_pk_sprite2"},
    {0x4498DC, fake_2d, "N_pk_4498dc"},     {0x449DD0, fake_2d, "N_pk_449dd0"},
    {0x44960C, fake_2d, "N_pk_line"},
    {0, 0, 0},
};

/* The logs that are read once per process are on for the whole run. */
const int logs_on = _putenv("XQ_LINELOG=1") + _putenv("XQ_PKLOG=1");
const code_map_entry map[] = {{0x400000, fake_copy}};

class Renderer : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_guest_memory();
        test_use_program(map, 1, hooks);
        memset(&cpu, 0, sizeof cpu);
        cpu.esp = STACK;
        tri_calls.clear();
        rect_calls.clear();
        frames.clear();
        copies = 0;
        gun_calls = 0;
        packet_calls.clear();
        lowres_calls.clear();
        fake_2d_sets_words = false;
        frame_reduced = false;
        hr_clusters_active = 0, hr_cluster_count = 0, hr_hud_extra = 0;
        render_width = 320, render_scale = 1, hr_active = 0;
        hr_extra = 0, hr_centre_base = -1, hr_gun_seen = 0, hr_frames_without_gun = 1000;
        hr_overflow_count = 0;
        memset(patch_vars, 0, sizeof(u32) * 4);
        guest_write8(HR_BUF_BYTE, 0);
        guest_write8(HR_REDUCED_FLAG, 0);
        guest_write16(HR_VIEW_SIZE, 0);
        guest_write16(HR_CENTRE_X, 160);
        guest_write32(HR_PROJ_DIST, 256);
        _putenv("XQ_HRSCALE=");
        _putenv("XQ_WIDE=");
        _putenv("XQ_NONEAR=");
        program_name = "QUENDAR";
    }
    /* One frame through N_hr_frame with an empty packet list. */
    void frame(bool gun)
    {
        if (gun) {
            guest_write32(HR_GUN_PACKET, 0x500000);
            call_native(N_gun_sprite, RET);
        }
        cpu.eax = 0;
        call_native(N_hr_frame, RET);
        ASSERT_EQ(STACK, cpu.esp);
    }
};

TEST_F(Renderer, ScaleFromEnvironmentAndSettingEveryFrame)
{
    const struct {
        const char *env;
        u32 scale, active;
    } cases[] = {{"XQ_HRSCALE=0", 1, 0}, {"XQ_HRSCALE=1", 1, 0}, {"XQ_HRSCALE=9", 6, 1}, {"XQ_HRSCALE=-1", 6, 1},
                 {"XQ_HRSCALE=3", 3, 1}, {"XQ_HRSCALE=", 4, 1}};
    for (auto &c : cases) {
        _putenv(c.env);
        frames.clear();
        frame(false);
        ASSERT_EQ(1u, frames.size()) << c.env;
        EXPECT_EQ(c.scale, frames[0].scale) << c.env;
        EXPECT_EQ(c.active, frames[0].active) << c.env;
        EXPECT_EQ(320u, frames[0].width);
        EXPECT_EQ(320 * c.scale * 2, frames[0].pitch) << c.env;
        EXPECT_EQ(c.active ? HR_BUFFER0 : HR_GAME_BUF0, frames[0].frame_ptr) << c.env;
        EXPECT_EQ(240 * c.scale, frames[0].vp_h);
        /* the 1x state is back after the frame */
        EXPECT_EQ(1u, render_scale);
        EXPECT_EQ(0u, hr_active);
        EXPECT_EQ(640u, guest_read32(HR_PITCH));
        EXPECT_EQ(HR_GAME_BUF0, guest_read32(HR_FRAME_PTR));
        EXPECT_EQ(319u, guest_read32(HR_VP_MAX_X));
    }
    EXPECT_EQ(6, copies);
}

TEST_F(Renderer, WideViewComesOneFrameLateAndLeavesAfterTheGun)
{
    _putenv("XQ_HRSCALE=3");
    _putenv("XQ_WIDE=426");
    frame(true);
    EXPECT_EQ(320u, frames[0].width); /* the extra reaches the width one frame later */
    EXPECT_EQ(53, hr_extra);
    EXPECT_EQ(426u, patch_vars[2]);
    EXPECT_EQ(96u, patch_vars[3]);
    EXPECT_EQ(213, (s16)guest_read16(HR_CENTRE_X));
    frame(true);
    EXPECT_EQ(426u, frames[1].width);
    EXPECT_EQ(426u * 3, frames[1].vp_w);
    EXPECT_EQ(426u * 3 * 2, frames[1].pitch);
    /* the copy samples block centres of the middle 320 columns */
    const u16 *px;
    u32 w, h;
    ASSERT_EQ(1, hr_frame_query(&px, &w, &h));
    EXPECT_EQ(1278u, w);
    EXPECT_EQ(720u, h);
    EXPECT_EQ(frame_pattern, px[0]);
    EXPECT_EQ(frame_pattern, guest_read16(HR_GAME_BUF0 + 0));       /* game column 0 = hi-res column 1 + 159 */
    EXPECT_EQ(frame_pattern, guest_read16(HR_GAME_BUF0 + 2 * 159)); /* hi-res 478 + 1 < 639 */
    EXPECT_EQ(0, guest_read16(HR_GAME_BUF0 + 2 * 160));             /* hi-res 481+159=640: right half */
    EXPECT_EQ(0, guest_read16(HR_GAME_BUF0 + 640 * 120));
    /* no gun: two more frames wide, the third drops the extra */
    frame(false);
    frame(false);
    EXPECT_EQ(53, hr_extra);
    frame(false);
    EXPECT_EQ(0, hr_extra);
    EXPECT_EQ(0u, patch_vars[2]);
    EXPECT_EQ(0u, patch_vars[3]);
    EXPECT_EQ(160, (s16)guest_read16(HR_CENTRE_X));
    EXPECT_EQ(426u, frames[4].width);
    frame(false);
    EXPECT_EQ(320u, frames[5].width);
    EXPECT_EQ(0, hr_frame_query(&px, &w, &h) == 1 && w == 1278 ? 1 : 0); /* size changed: mark cleared or new size */
}

TEST_F(Renderer, WideWidthFromEnvironment)
{
    const struct {
        const char *env;
        s32 extra;
    } cases[] = {{"XQ_WIDE=1000", 128}, {"XQ_WIDE=321", 0}, {"XQ_WIDE=-2", 128}, {"XQ_WIDE=384", 32}};
    for (auto &c : cases) {
        SetUp();
        _putenv(c.env);
        frame(true);
        EXPECT_EQ(c.extra, hr_extra) << c.env;
    }
    /* from the window's aspect */
    const struct {
        double aspect;
        s32 extra;
    } aspects[] = {{1920.0 / 1080.0, 53}, {1.6, 32}, {1.3433333333333333, 1}, {1.34, 0}, {4.0 / 3.0, 0},
                   {0, 0},        {NAN, 0}, {-3, 0},  {1920.0 / 1.0, 128}, {INFINITY, 128}};
    for (auto &a : aspects)
        EXPECT_EQ(a.extra, hr_extra_for_aspect(a.aspect)) << a.aspect;
    /* a projection distance of 0 or below counts as 256 */
    SetUp();
    guest_write32(HR_PROJ_DIST, 0xFFFFFF00);
    hr_set_wide_offset(53);
    EXPECT_EQ(96u, patch_vars[3]);
}

TEST_F(Renderer, PresenterQueryOnlyForTheGameAndOnlyAboveOneX)
{
    _putenv("XQ_HRSCALE=2");
    frame(false);
    const u16 *px;
    u32 w, h;
    ASSERT_EQ(1, hr_frame_query(&px, &w, &h));
    EXPECT_EQ(640u, w);
    program_name = "plavek";
    EXPECT_EQ(0, hr_frame_query(&px, &w, &h));
    program_name = "quendar"; /* any case */
    EXPECT_EQ(0, hr_frame_query(&px, &w, &h)); /* the mark was cleared */
    _putenv("XQ_HRSCALE=1");
    frame(false);
    EXPECT_EQ(0, hr_frame_query(&px, &w, &h));
    EXPECT_EQ(0, hr_overlay_query(0, 0, 0, 0));
    EXPECT_EQ(126u, hr_scale_mask());
}

TEST_F(Renderer, ReducedViewportAndItsOneXRestore)
{
    _putenv("XQ_HRSCALE=2");
    render_scale = 2, render_width = 320, hr_active = 1;
    guest_write32(HR_PITCH, 1280);
    guest_write8(HR_VIEW_SIZE, 7); /* counts as 4 */
    call_native(hr_viewport_reduced, RET);
    EXPECT_EQ(STACK, cpu.esp);
    EXPECT_EQ(1, guest_read8(HR_REDUCED_FLAG));
    EXPECT_EQ((320u - 160) * 2, guest_read32(HR_VP_WIDTH));
    EXPECT_EQ((240u - 120) * 2, guest_read32(HR_VP_HEIGHT));
    EXPECT_EQ((320u - 160) * 2 - 1, guest_read32(HR_VP_MAX_X));
    EXPECT_EQ(HR_BUFFER0 + 4 * (1280 * 15 + 40) * 2, guest_read32(HR_FRAME_PTR));
    /* after a frame drawn in reduced view the game's reduced viewport is back */
    guest_write8(HR_VIEW_SIZE, 2);
    guest_write8(HR_BUF_BYTE, 1);
    frame_reduced = true;
    cpu.eax = 0;
    call_native(N_hr_frame, RET);
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(HR_BUFFER1 + 2 * (1280 * 15 + 40) * 2, frames[0].frame_ptr);
    EXPECT_EQ(1u, guest_read8(HR_REDUCED_FLAG));
    EXPECT_EQ(HR_GAME_BUF1 + 9640 * 2, guest_read32(HR_FRAME_PTR));
    EXPECT_EQ(319u - 80, guest_read32(HR_VP_MAX_X));
    EXPECT_EQ(239u - 60, guest_read32(HR_VP_MAX_Y));
    EXPECT_EQ(240u, guest_read32(HR_VP_WIDTH));
    EXPECT_EQ(180u, guest_read32(HR_VP_HEIGHT));
}

TEST_F(Renderer, VertexScalingWithAFreshOverflowListPerCall)
{
    const s32 xs1[4] = {100, 20000, -20000, 5}, ys[4] = {10, 20, 30, 240};
    /* full view at 1x: nothing changes */
    for (u32 i = 0; i < 4; i++) {
        guest_write32(HR_REG_X + 4 * i, (u32)xs1[i]);
        guest_write32(HR_REG_Y + 4 * i, (u32)ys[i]);
    }
    call_native(hr_scale_vertices, RET);
    EXPECT_EQ(STACK, cpu.esp);
    EXPECT_EQ(20000u, guest_read32(HR_REG_X + 4));
    render_scale = 3, render_width = 320, hr_active = 1;
    guest_write32(HR_VP_WIDTH, 960);
    guest_write32(HR_VP_HEIGHT, 720);
    call_native(hr_scale_vertices, RET);
    EXPECT_EQ(300, (s32)guest_read32(HR_REG_X));
    EXPECT_EQ(60000, (s32)guest_read32(HR_REG_X + 4));
    EXPECT_EQ(-60000, (s32)guest_read32(HR_REG_X + 8));
    EXPECT_EQ(720, (s32)guest_read32(HR_REG_Y + 12));
    ASSERT_EQ(2, hr_overflow_count);
    EXPECT_EQ((s32)(60000u << 16), hr_overflow[0].key);
    EXPECT_EQ(60000, hr_overflow[0].value);
    EXPECT_EQ(-60000, hr_overflow[1].value);
    call_native(hr_scale_vertices, RET); /* 180000 and -180000 */
    EXPECT_EQ(2, hr_overflow_count);
    for (u32 i = 0; i < 4; i++)
        guest_write32(HR_REG_X + 4 * i, 10);
    call_native(hr_scale_vertices, RET);
    EXPECT_EQ(0, hr_overflow_count);
    /* a product beyond 32 bits wraps like the game's multiply */
    guest_write32(HR_REG_X, 0x7FFFFFFF);
    call_native(hr_scale_vertices, RET);
    EXPECT_EQ((s32)(u32)(0x7FFFFFFFull * 960) / 320, (s32)guest_read32(HR_REG_X));
}

/* The x scale is the viewport's width over the current render width, not
 * over the game's 320: at a wide width the projected x keeps its place. */
TEST_F(Renderer, VertexScalingDividesByTheRenderWidth)
{
    struct {
        u32 width, scale, vp_w, vp_h;
        s32 x, y, want_x, want_y;
    } cases[] = {
        {426, 1, 426, 240, 100, 120, 100, 120},  /* wide at 1x: the identity */
        {426, 3, 1278, 720, 100, 10, 300, 30},
        {426, 3, 1278, 720, -425, 239, -1275, 717},
        {576, 2, 1152, 480, 575, 240, 1150, 480},
        {426, 2, 692, 360, 213, 120, 346, 180},  /* a reduced viewport at wide width */
    };
    for (auto &c : cases) {
        render_width = c.width, render_scale = c.scale, hr_active = 1;
        guest_write32(HR_VP_WIDTH, c.vp_w);
        guest_write32(HR_VP_HEIGHT, c.vp_h);
        for (u32 i = 0; i < 4; i++) {
            guest_write32(HR_REG_X + 4 * i, (u32)c.x);
            guest_write32(HR_REG_Y + 4 * i, (u32)c.y);
        }
        call_native(hr_scale_vertices, RET);
        for (u32 i = 0; i < 4; i++) {
            EXPECT_EQ(c.want_x, (s32)guest_read32(HR_REG_X + 4 * i)) << c.width << " " << c.x;
            EXPECT_EQ(c.want_y, (s32)guest_read32(HR_REG_Y + 4 * i)) << c.width << " " << c.y;
        }
    }
}

TEST_F(Renderer, NearPlaneGuard)
{
    const u32 depth = 0x600000;
    guest_write32(depth, 31);
    EXPECT_EQ(depth, hr_near_patch(depth)); /* no wide view */
    patch_vars[2] = 426;
    EXPECT_EQ(HR_NEAR_WORD, hr_near_patch(depth));
    EXPECT_EQ(32u, guest_read32(HR_NEAR_WORD));
    guest_write32(depth, 32);
    EXPECT_EQ(depth, hr_near_patch(depth));
    guest_write32(depth, 0xFFFFFFF0);
    EXPECT_EQ(HR_NEAR_WORD, hr_near_patch(depth));
    _putenv("XQ_NONEAR=1");
    EXPECT_EQ(depth, hr_near_patch(depth));
}

TEST_F(Renderer, ProjectionCentreAndGunSprite)
{
    hr_set_wide_offset(53);
    EXPECT_EQ(213, (s16)guest_read16(HR_CENTRE_X));
    cpu.eax = 0xABCD0000 | 100;
    call_native(N_geom_offset, RET);
    EXPECT_EQ(STACK, cpu.esp);
    EXPECT_EQ(206, (s16)guest_read16(HR_CENTRE_X)); /* 100 + 2 x 53 */
    cpu.eax = 160;
    call_native(N_geom_offset, RET);
    EXPECT_EQ(160, hr_centre_base);
    EXPECT_EQ(53, hr_extra);
    EXPECT_EQ(213, (s16)guest_read16(HR_CENTRE_X));
    EXPECT_EQ(426u, patch_vars[2]);
    /* the weapon sprite moves by the extra, its packet read before the routine */
    const u32 p = 0x500000;
    guest_write32(HR_GUN_PACKET, p);
    guest_write16(p + 12, 10);
    guest_write16(p + 20, 0xFFFF);
    guest_write16(p + 28, 0x7FF0);
    guest_write16(p + 36, 300);
    call_native(N_gun_sprite, RET);
    EXPECT_EQ(STACK, cpu.esp);
    EXPECT_EQ(1, gun_calls);
    EXPECT_EQ(1u, hr_gun_seen);
    EXPECT_EQ(63, guest_read16(p + 12));
    EXPECT_EQ(52, guest_read16(p + 20));
    EXPECT_EQ(0x8025, guest_read16(p + 28)); /* wraps in 16 bits */
    EXPECT_EQ(353, guest_read16(p + 36));
}

TEST_F(Renderer, PacketBoxesAndHudClusters)
{
    const u32 list = 0x520000;
    /* three small sprites in one row close together, one far, one big */
    const struct {
        s16 x, y, w, h;
    } sprites[] = {{10, 200, 8, 8}, {50, 200, 8, 8}, {150, 200, 8, 8}, {30, 201, 8, 8}, {0, 0, 100, 100}};
    const int n = sizeof sprites / sizeof sprites[0];
    for (int i = 0; i < n; i++) {
        u32 p = list + 64 * (u32)i;
        guest_write32(p, i + 1 < n ? p + 64 : 0);
        guest_write32(p + 4, 0x44CC90);
        guest_write16(p + 12, (u16)sprites[i].x);
        guest_write16(p + 14, (u16)sprites[i].y);
        guest_write16(p + 20, (u16)sprites[i].w);
        guest_write16(p + 22, (u16)sprites[i].h);
    }
    s32 x0, y0, x1, y1;
    ASSERT_EQ(1, hr_packet_bounds(list, &x0, &y0, &x1, &y1));
    EXPECT_EQ(10, x0);
    EXPECT_EQ(18, x1);
    EXPECT_EQ(208, y1);
    /* a four-point packet with its flag clear has no box */
    guest_write32(0x530000 + 4, 0x44A444);
    guest_write16(0x530000 + 34, 0);
    EXPECT_EQ(0, hr_packet_bounds(0x530000, &x0, &y0, &x1, &y1));
    guest_write16(0x530000 + 34, 1);
    guest_write16(0x530000 + 12, 50), guest_write16(0x530000 + 14, 60);
    guest_write16(0x530000 + 20, 20), guest_write16(0x530000 + 22, 70);
    guest_write16(0x530000 + 28, 30), guest_write16(0x530000 + 30, 0xFFFF);
    guest_write16(0x530000 + 36, 40), guest_write16(0x530000 + 38, 65);
    ASSERT_EQ(1, hr_packet_bounds(0x530000, &x0, &y0, &x1, &y1));
    EXPECT_EQ(20, x0);
    EXPECT_EQ(-1, y0);
    EXPECT_EQ(50, x1);
    EXPECT_EQ(70, y1);
    guest_write32(0x530000 + 4, 0x123456);
    EXPECT_EQ(0, hr_packet_bounds(0x530000, &x0, &y0, &x1, &y1));

    _putenv("XQ_WIDE=426");
    frame(true);
    cpu.eax = list;
    hr_gun_seen = 1;
    call_native(N_hr_frame, RET);
    EXPECT_EQ(1u, hr_clusters_active);
    ASSERT_EQ(2, hr_cluster_count);
    /* 10..18 takes 30..38 on the walk; the merge pass then joins 50..58 */
    EXPECT_EQ(10, hr_clusters[0].min_x);
    EXPECT_EQ(58, hr_clusters[0].max_x);
    EXPECT_EQ(200, hr_clusters[0].y);
    EXPECT_EQ(150, hr_clusters[1].min_x);
}

TEST_F(Renderer, HudShiftRules)
{
    const u32 p = 0x540000;
    auto bar = [&](s16 x0, s16 x1, s16 y0, s16 y1) {
        guest_write32(p + 4, 0x44E53C);
        guest_write16(p + 12, (u16)x0);
        guest_write16(p + 14, (u16)y0);
        guest_write16(p + 20, (u16)x1);
        guest_write16(p + 30, (u16)y1);
    };
    hr_hud_extra = 53;
    hr_clusters_active = 1;
    const struct {
        s16 x0, x1;
        s32 shift;
    } cases[] = {{8, 30, 0}, {150, 290, 106}, {100, 160, 0}, {140, 200, 53}, {160, 200, 106}, {200, 39, 0}};
    for (auto &c : cases) {
        bar(c.x0, c.x1, 100, 140);
        EXPECT_EQ(c.shift, hr_hud_shift(p)) << c.x0 << ".." << c.x1;
    }
    /* a small element takes its cluster's range: 150..300 goes right */
    hr_clusters[0] = hud_cluster{10, 150, 300};
    hr_cluster_count = 1;
    bar(160, 170, 11, 20);
    EXPECT_EQ(106, hr_hud_shift(p));
    bar(145, 158, 11, 20);
    EXPECT_EQ(106, hr_hud_shift(p));
    bar(145, 158, 14, 20); /* 4 rows away: its own range, which stays */
    EXPECT_EQ(0, hr_hud_shift(p));
    /* no box, no wide view or no 3D play: the middle position */
    guest_write32(p + 4, 0x123456);
    EXPECT_EQ(53, hr_hud_shift(p));
    bar(8, 30, 0, 10);
    hr_clusters_active = 0;
    EXPECT_EQ(53, hr_hud_shift(p));
    hr_hud_extra = 0;
    hr_clusters_active = 1;
    EXPECT_EQ(0, hr_hud_shift(p));
}

TEST_F(Renderer, ShiftedPacketsAreScaledForTheRoutineAndPutBack)
{
    const u32 p = 0x550000;
    guest_write32(p + 4, 0x4497DC);
    const s16 fields[6] = {10, 20, 30, -40, 0x7000, 5};
    for (u32 i = 0; i < 6; i++)
        guest_write16(p + 12 + 2 * i, (u16)fields[i]);
    cpu.eax = p;
    call_native(N_pk_f3, RET); /* inactive: unchanged */
    ASSERT_EQ(1u, packet_calls.size());
    EXPECT_EQ(10, packet_calls[0][0]);
    render_scale = 3, render_width = 426, hr_active = 1, hr_hud_extra = 53;
    call_native(N_pk_f3, RET);
    EXPECT_EQ(STACK, cpu.esp);
    ASSERT_EQ(2u, packet_calls.size());
    /* outside 3D play (no clusters) every element takes the middle position e */
    EXPECT_EQ((10 + 53) * 3, packet_calls[1][0]);
    EXPECT_EQ(20 * 3, packet_calls[1][1]);
    EXPECT_EQ(-40 * 3, packet_calls[1][3]);
    EXPECT_EQ((s16)(u16)((0x7000 + 53) * 3), packet_calls[1][4]); /* kept to 16 bits */
    for (u32 i = 0; i < 6; i++)
        EXPECT_EQ(fields[i], (s16)guest_read16(p + 12 + 2 * i));
    /* a four-point packet without its flag runs unchanged */
    guest_write32(p + 4, 0x44A444);
    guest_write16(p + 34, 0);
    call_native(N_pk_quad, RET);
    EXPECT_EQ(10, packet_calls[2][0]);
    guest_write16(p + 34, 1);
    call_native(N_pk_quad, RET);
    EXPECT_EQ((10 + 53) * 3, packet_calls[3][0]);
    EXPECT_EQ((s16)(u16)((0x7000 + 53) * 3), packet_calls[3][4]); /* +20: the second point's x */
    EXPECT_EQ(-40, packet_calls[3][3]); /* +18 is no field of this kind */
    EXPECT_EQ(STACK, cpu.esp);
}

TEST_F(Renderer, TilesFillTheHiResPicture)
{
    const u32 p = 0x560000, s = 2, W = 426, pitch = W * s * 2;
    render_scale = s, render_width = W, hr_active = 1;
    auto tile = [&](s16 x, s16 y, s16 w, s16 h, u16 colour) {
        guest_write32(p + 4, 0x44C904);
        guest_write16(p + 8, colour);
        guest_write16(p + 12, (u16)x);
        guest_write16(p + 14, (u16)y);
        guest_write16(p + 16, (u16)w);
        guest_write16(p + 18, (u16)h);
        cpu.eax = p;
        call_native(N_pk_tile, RET);
        EXPECT_EQ(STACK, cpu.esp);
    };
    guest_fill(HR_BUFFER0, 0, pitch * 240 * s);
    /* a full-screen fill covers the wide margins too */
    tile(0, 0, 320, 240, 0x1111);
    EXPECT_EQ(0x1111, guest_read16(HR_BUFFER0 + (W * s - 1) * 2));
    EXPECT_EQ(0x1111, guest_read16(HR_BUFFER0 + (240 * s - 1) * pitch + (W * s - 1) * 2));
    /* partial: clipped at the left edge and at W */
    tile(-5, 10, 15, 2, 0x2222);
    EXPECT_EQ(0x2222, guest_read16(HR_BUFFER0 + 10 * s * pitch));
    EXPECT_EQ(0x2222, guest_read16(HR_BUFFER0 + 10 * s * pitch + (10 * s - 1) * 2));
    EXPECT_EQ(0x1111, guest_read16(HR_BUFFER0 + 10 * s * pitch + 10 * s * 2));
    EXPECT_EQ(0x1111, guest_read16(HR_BUFFER0 + 12 * s * pitch));
    tile(420, 238, 50, 50, 0x3333);
    EXPECT_EQ(0x3333, guest_read16(HR_BUFFER0 + (240 * s - 1) * pitch + (W * s - 1) * 2));
    EXPECT_EQ(0x1111, guest_read16(HR_BUFFER0 + (238 * s - 1) * pitch + (W * s - 1) * 2));
    /* off the picture: nothing; the word after the buffer stays */
    guest_write16(HR_BUFFER0 + pitch * 240 * s, 0xBEEF);
    tile(426, 0, 10, 10, 0x4444);
    tile(0, 240, 10, 10, 0x4444);
    tile(-10, 0, 10, 10, 0x4444);
    tile(0, -10, 10, 10, 0x4444);
    EXPECT_EQ(0xBEEF, guest_read16(HR_BUFFER0 + pitch * 240 * s));
    EXPECT_EQ(0x1111, guest_read16(HR_BUFFER0 + 2 * 20));
    EXPECT_EQ(0u, packet_calls.size());
}

/* The rasterizer entries: registers as the game's projection left them. */
struct tri_case {
    double x[3];
    s32 y[3];
};

class Slicer : public Renderer {
protected:
    regs7 before;
    void SetUp() override
    {
        Renderer::SetUp();
        render_scale = 2, render_width = 320, hr_active = 1;
        guest_write32(HR_VP_MAX_X, 639);
        guest_write32(HR_VP_MAX_Y, 479);
        cpu.eax = 0x11111111, cpu.ecx = 0x22222222, cpu.edx = 0x33333333, cpu.ebx = 0x44444444;
        cpu.ebp = 0x55555555, cpu.esi = 0x66666666, cpu.edi = 0x77777777;
        before = cpu_regs();
    }
    void set_tri(const tri_case &t)
    {
        for (u32 i = 0; i < 3; i++) {
            guest_write32(HR_REG_X + 4 * i, (u32)(s32)llround(t.x[i] * 65536));
            guest_write32(HR_REG_Y + 4 * i, (u32)t.y[i]);
            guest_write32(HR_REG_U + 4 * i, (u32)(i * 0x10000));
            guest_write32(HR_REG_V + 4 * i, (u32)(i * 0x20000));
        }
    }
    void run(void (*native)(void))
    {
        tri_calls.clear();
        rect_calls.clear();
        cpu.eax = before.eax, cpu.ecx = before.ecx, cpu.edx = before.edx, cpu.ebx = before.ebx;
        cpu.ebp = before.ebp, cpu.esi = before.esi, cpu.edi = before.edi;
        call_native(native, RET);
        ASSERT_EQ(STACK, cpu.esp);
    }
    /* every piece drawn with the saved registers and the rasterizer's own
     * address as return address; the registers back afterwards */
    void expect_pieces_clean(void)
    {
        for (auto &c : tri_calls) {
            EXPECT_TRUE(c.r == before);
            EXPECT_EQ(0x44B934u, c.ret);
            EXPECT_EQ(STACK - 8, c.esp);
        }
        EXPECT_TRUE(cpu_regs() == before);
    }
};

TEST_F(Slicer, SmallTriangleGoesToTheRasterizerUnchanged)
{
    set_tri({{10, 200, 10}, {10, 10, 200}});
    run(N_tri);
    ASSERT_EQ(1u, tri_calls.size());
    EXPECT_EQ(RET, tri_calls[0].ret); /* the game's own call, not a piece */
    EXPECT_EQ(STACK - 4, tri_calls[0].esp);
    EXPECT_EQ(200 * 65536, tri_calls[0].x[1]);
}

TEST_F(Slicer, CasesOfTheCut)
{
    /* 230..420: cut at 240 */
    set_tri({{230, 420, 230}, {10, 10, 200}});
    run(N_tri);
    ASSERT_GE(tri_calls.size(), 2u);
    expect_pieces_clean();
    EXPECT_STREQ("slice", hr_path);
    for (auto &c : tri_calls) {
        s32 lo = std::min(c.x[0], std::min(c.x[1], c.x[2])), hi = std::max(c.x[0], std::max(c.x[1], c.x[2]));
        EXPECT_TRUE(hi <= 240 * 65536 || lo >= 240 * 65536) << lo << " " << hi;
        EXPECT_LE(c.y[0], c.y[1]);
        EXPECT_LE(c.y[1], c.y[2]);
    }
    /* x -5: sliced, clipped at 0 */
    set_tri({{-5, 100, 50}, {10, 10, 100}});
    run(N_tri);
    ASSERT_GE(tri_calls.size(), 1u);
    expect_pieces_clean();
    for (auto &c : tri_calls)
        for (int i = 0; i < 3; i++)
            EXPECT_GE(c.x[i], 0);
    /* spanning the whole view on one row band: culled */
    set_tri({{-100, 740, 300}, {100, 100, 140}});
    run(N_tri);
    EXPECT_EQ(0u, tri_calls.size());
    EXPECT_STREQ("cull", hr_path);
    EXPECT_TRUE(cpu_regs() == before);
    /* y from above -64s to below 281s: culled too */
    set_tri({{100, 120, 110}, {-129, 10, 563}});
    run(N_tri);
    EXPECT_EQ(0u, tri_calls.size());
    /* a sliver across two rows of cells: no piece is a pixel wide */
    set_tri({{100, 100.3, 100.6}, {0, 250, 400}});
    run(N_tri);
    EXPECT_EQ(0u, tri_calls.size());
}

/* The cut stops at the band cell that holds the viewport's maxima, also past
 * the largest picture: what lies outside the picture is the rasterizer's to
 * clip. */
TEST_F(Slicer, CellsFollowTheViewportMaxima)
{
    const struct {
        u32 max_x, max_y;
        s32 want_x, want_y; /* the largest piece coordinates */
    } rows[] = {{639, 479, 720, 480}, {3999, 1999, 3900, 1900}, {3599, 1499, 3600, 1680}};
    for (auto &r : rows) {
        guest_write32(HR_VP_MAX_X, r.max_x);
        guest_write32(HR_VP_MAX_Y, r.max_y);
        set_tri({{0, 3900, 0}, {0, 0, 1900}});
        run(N_tri);
        expect_pieces_clean();
        s32 hi_x = 0, hi_y = 0;
        for (auto &c : tri_calls)
            for (int i = 0; i < 3; i++)
                hi_x = std::max(hi_x, c.x[i]), hi_y = std::max(hi_y, c.y[i]);
        EXPECT_EQ(r.want_x * 65536, hi_x) << r.max_x;
        EXPECT_EQ(r.want_y, hi_y) << r.max_y;
    }
}

TEST_F(Slicer, OverflowedXIsTakenFromTheListAndSliced)
{
    hr_overflow_count = 1;
    hr_overflow[0].key = (s32)(40000u << 16);
    hr_overflow[0].value = 40000;
    set_tri({{10, 20, 15}, {10, 10, 20}});
    guest_write32(HR_REG_X + 4, 40000u << 16);
    run(N_tri);
    expect_pieces_clean();
    EXPECT_STREQ("slice-big", hr_path);
    ASSERT_GE(tri_calls.size(), 1u);
    for (auto &c : tri_calls)
        for (int i = 0; i < 3; i++)
            EXPECT_LE(c.x[i], 720 * 65536); /* cells end within the viewport's last band */
    /* a key that does not match leaves the triangle small */
    hr_overflow[0].key = 1;
    set_tri({{10, 20, 15}, {10, 10, 20}});
    run(N_tri);
    ASSERT_EQ(1u, tri_calls.size());
    EXPECT_EQ(RET, tri_calls[0].ret);
}

TEST_F(Slicer, Rectangles)
{
    auto set_rect = [](s32 x0, s32 x1, s32 y0, s32 y1) {
        guest_write32(HR_REG_X, (u32)x0);
        guest_write32(HR_REG_X + 4, (u32)x1);
        guest_write32(HR_REG_Y, (u32)y0);
        guest_write32(HR_REG_Y + 8, (u32)y1);
        guest_write32(HR_REG_U, 0);
        guest_write32(HR_REG_U + 4, 300);
        guest_write32(HR_REG_V, 0);
        guest_write32(HR_REG_V + 8, 100);
    };
    set_rect(0, 200, 0, 100);
    run(N_rect);
    EXPECT_EQ(1u, rect_calls.size());
    EXPECT_EQ(0u, tri_calls.size());
    /* 300 wide: two triangles cut into cells, the areas summing to the box */
    set_rect(0, 300, 0, 100);
    run(N_rect);
    EXPECT_EQ(0u, rect_calls.size());
    ASSERT_GE(tri_calls.size(), 4u);
    expect_pieces_clean();
    double area = 0;
    for (auto &c : tri_calls) {
        double x[3], y[3];
        for (int i = 0; i < 3; i++)
            x[i] = c.x[i] / 65536.0, y[i] = c.y[i];
        area += fabs((x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0])) / 2;
        for (int i = 0; i < 3; i++) {
            /* u runs with x from 0 to 300: the registers hold u in 16.16 */
            EXPECT_NEAR(x[i], c.u[i] / 65536.0, 1.0 / 65536 * 2);
        }
    }
    EXPECT_NEAR(30000.0, area, 1.0);
    const struct {
        s32 x0, x1, y0, y1;
    } drops[] = {{5, 5, 0, 300}, {0, 300, -400, -1}, {0, 300, 480, 700}, {640, 1000, 0, 10}, {-500, -1, 0, 10}};
    for (auto &d : drops) {
        set_rect(d.x0, d.x1, d.y0, d.y1);
        run(N_rect);
        EXPECT_EQ(0u, rect_calls.size());
        EXPECT_EQ(0u, tri_calls.size()) << d.x0 << " " << d.x1;
    }
}

TEST_F(Slicer, InactiveRendererRunsEveryOriginal)
{
    hr_active = 0;
    set_tri({{-100, 740, 300}, {100, 100, 140}});
    run(N_tri);
    ASSERT_EQ(1u, tri_calls.size());
    EXPECT_EQ(RET, tri_calls[0].ret);
    EXPECT_EQ((s32)(-100 * 65536), tri_calls[0].x[0]);
    guest_write32(HR_REG_X, 0);
    guest_write32(HR_REG_X + 4, 5000);
    run(N_rect);
    EXPECT_EQ(1u, rect_calls.size());
    EXPECT_EQ(RET, rect_calls[0].ret);
}

/* ---- 2D elements at the game's resolution, and lines ----------------------- */

/* The render variables, the viewport words, a packet's bytes and esp. */
struct render_snapshot {
    u32 scale, width, active, target, words[6], esp;
    u8 packet[48];
    bool operator==(const render_snapshot &o) const { return memcmp(this, &o, sizeof o) == 0; }
};
const u32 VIEW_WORDS[6] = {HR_FRAME_PTR, HR_PITCH, HR_VP_WIDTH, HR_VP_HEIGHT, HR_VP_MAX_X, HR_VP_MAX_Y};

render_snapshot snapshot(u32 packet)
{
    render_snapshot s;
    memset(&s, 0, sizeof s);
    s.scale = render_scale, s.width = render_width, s.active = hr_active, s.target = hr_lowres_target;
    for (int i = 0; i < 6; i++)
        s.words[i] = guest_read32(VIEW_WORDS[i]);
    s.esp = cpu.esp;
    guest_read_block(s.packet, packet, sizeof s.packet);
    return s;
}

class LowRes : public Renderer {
protected:
    const u32 p = 0x570000;
    u32 s = 2, W = 426, R = 426 * 2 * 2;
    std::vector<u16> picture;
    void SetUp() override
    {
        Renderer::SetUp();
        hi_res(2, 426);
        hr_hud_extra = 53;
    }
    /* The hi-res state with the full viewport and a pattern in buffer 0. */
    void hi_res(u32 scale, u32 width)
    {
        s = scale, W = width, R = W * s * 2;
        render_scale = s, render_width = W, hr_active = 1, hr_lowres_target = 0;
        guest_write32(HR_PITCH, R);
        guest_write32(HR_FRAME_PTR, HR_BUFFER0);
        guest_write32(HR_VP_WIDTH, W * s);
        guest_write32(HR_VP_HEIGHT, 240 * s);
        guest_write32(HR_VP_MAX_X, W * s - 1);
        guest_write32(HR_VP_MAX_Y, 240 * s - 1);
        picture.resize(W * s * 240 * s);
        for (u32 r = 0; r < 240 * s; r++)
            for (u32 c = 0; c < W * s; c++)
                picture[r * W * s + c] = (u16)((r * 7 + c) & 0x3FF);
        guest_write_block(HR_BUFFER0, picture.data(), R * 240 * s);
        guest_write16(HR_BUFFER0 + R * 240 * s, 0xBEEF);
    }
    std::vector<u16> buffer0(void)
    {
        std::vector<u16> v(W * s * 240 * s);
        guest_read_block(v.data(), HR_BUFFER0, R * 240 * s);
        return v;
    }
    void sprite(s16 x, s16 y, s16 w, s16 h)
    {
        guest_fill(p, 0, 48);
        guest_write32(p + 4, 0x44CC90);
        guest_write16(p + 12, (u16)x);
        guest_write16(p + 14, (u16)y);
        guest_write16(p + 20, (u16)w);
        guest_write16(p + 22, (u16)h);
    }
    void line(s16 x0, s16 y0, s16 x1, s16 y1)
    {
        guest_fill(p, 0, 48);
        guest_write32(p + 4, 0x44960C);
        guest_write16(p + 12, (u16)x0);
        guest_write16(p + 14, (u16)y0);
        guest_write16(p + 20, (u16)x1);
        guest_write16(p + 22, (u16)y1);
    }
    void run(void (*native)(void))
    {
        cpu.eax = p;
        call_native(native, RET);
        ASSERT_EQ(STACK, cpu.esp);
    }
    /* The picture expected after the checkerboard of the game box
     * x0..x1, y0..y1 (inclusive, clipped to the screen) moved by shift. */
    std::vector<u16> merged(s32 x0, s32 y0, s32 x1, s32 y1, s32 shift)
    {
        std::vector<u16> v = picture;
        for (s32 r = std::max(y0, 0); r <= std::min(y1, 239); r++)
            for (s32 c = std::max(x0, 0); c <= std::min(x1, 319); c++) {
                s32 gc = c + shift;
                if (((r + c) & 1) || gc < 0 || gc >= (s32)W)
                    continue;
                for (u32 k = 0; k < s; k++)
                    for (u32 j = 0; j < s; j++)
                        v[(r * s + k) * W * s + gc * s + j] = SPRITE_COLOUR;
            }
        return v;
    }
};

/* A sprite comes out as s x s blocks of its changed pixels only, moved by
 * the HUD shift and clipped at every edge of the screen. */
TEST_F(LowRes, SpritesMergeOnlyTheirChangedPixelsAsBlocks)
{
    const struct {
        s16 x, y, w, h;
        u32 clusters_active;
        s32 shift;
    } cases[] = {
        {100, 50, 4, 3, 0, 53},   /* outside 3D play: the middle */
        {150, 50, 141, 3, 1, 106}, /* 150..290: right */
        {-3, 10, 10, 4, 1, 0},    /* clipped at the left edge, stays left */
        {315, 10, 10, 4, 1, 106}, /* clipped at the right edge, goes right */
        {20, -2, 5, 5, 0, 53},    /* clipped at the top */
        {20, 237, 5, 8, 0, 53},   /* clipped at the bottom */
        {0, 0, 320, 240, 0, 53},  /* the whole screen */
    };
    for (auto &c : cases) {
        hi_res(2, 426);
        hr_clusters_active = c.clusters_active;
        lowres_calls.clear();
        sprite(c.x, c.y, c.w, c.h);
        render_snapshot before = snapshot(p);
        run(N_pk_sprt);
        ASSERT_EQ(1u, lowres_calls.size()) << c.x;
        EXPECT_TRUE(before == snapshot(p)) << c.x;
        EXPECT_TRUE(merged(c.x, c.y, c.x + c.w - 1, c.y + c.h - 1, c.shift) == buffer0()) << c.x << "," << c.y;
        EXPECT_EQ(0xBEEF, guest_read16(HR_BUFFER0 + R * 240 * s));
    }
    /* off the screen on any side: no run, the return popped, nothing drawn */
    const struct {
        s16 x, y, w, h;
    } off[] = {{-10, 0, 10, 5}, {320, 0, 5, 5}, {0, 240, 5, 5}, {0, -5, 5, 5}, {10, 10, 0, 5}};
    hi_res(3, 320);
    for (auto &o : off) {
        lowres_calls.clear();
        sprite(o.x, o.y, o.w, o.h);
        run(N_pk_sprt);
        EXPECT_EQ(0u, lowres_calls.size()) << o.x << "," << o.y;
    }
    EXPECT_TRUE(picture == buffer0());
    /* a shift that would carry blocks past the row's end fills nothing */
    hi_res(2, 426);
    hr_hud_extra = 300;
    sprite(200, 20, 100, 10);
    run(N_pk_sprt);
    EXPECT_EQ(1u, lowres_calls.size());
    EXPECT_TRUE(picture == buffer0());
}

/* The routine runs at 1x into the scratch with the viewport words made for
 * it; a bar and the whole-screen sprite2 take the same road. */
TEST_F(LowRes, OneXRunSeesTheScratchAndItsViewport)
{
    guest_fill(p, 0, 48);
    guest_write32(p + 4, 0x44E53C);
    guest_write16(p + 12, 30);
    guest_write16(p + 14, 40);
    guest_write16(p + 20, 35);
    guest_write16(p + 30, 41);
    run(N_pk_bar);
    ASSERT_EQ(1u, lowres_calls.size());
    const lowres_seen &l = lowres_calls[0];
    EXPECT_EQ(1u, l.scale);
    EXPECT_EQ(320u, l.width);
    EXPECT_EQ(0u, l.active);
    EXPECT_EQ(HR_SCRATCH, l.target);
    EXPECT_EQ(HR_SCRATCH, l.frame_ptr);
    EXPECT_EQ(640u, l.pitch);
    EXPECT_EQ(320u, l.vp_w);
    EXPECT_EQ(240u, l.vp_h);
    EXPECT_EQ(319u, l.max_x);
    EXPECT_EQ(239u, l.max_y);
    EXPECT_EQ(RET, l.ret);
    EXPECT_TRUE(merged(30, 40, 35, 41, 53) == buffer0());

    /* a reduced viewport: its origin 40 hi-res rows down and 60 game
     * columns in; the shift of 53 leaves 7 columns of inset */
    const struct {
        u32 extra, fp_inset, vp_w;
    } cases[] = {{53, 7, 300}, {0, 60, 260}, {200, 0, 300}};
    for (auto &c : cases) {
        hi_res(2, 426);
        hr_hud_extra = c.extra;
        guest_write32(HR_FRAME_PTR, HR_BUFFER0 + 40 * R + 60 * s * 2);
        guest_write32(HR_VP_WIDTH, 300 * s);
        guest_write32(HR_VP_HEIGHT, 160 * s);
        guest_write32(HR_VP_MAX_X, 300 * s - 1);
        guest_write32(HR_VP_MAX_Y, 160 * s - 1);
        lowres_calls.clear();
        render_snapshot before = snapshot(p);
        run(N_pk_bar);
        ASSERT_EQ(1u, lowres_calls.size());
        const lowres_seen &r = lowres_calls[0];
        EXPECT_EQ(HR_SCRATCH + 20 * 640 + c.fp_inset * 2, r.frame_ptr) << c.extra;
        EXPECT_EQ(c.vp_w, r.vp_w) << c.extra;
        EXPECT_EQ(c.vp_w - 1, r.max_x) << c.extra;
        EXPECT_EQ(160u, r.vp_h);
        EXPECT_EQ(159u, r.max_y);
        EXPECT_TRUE(before == snapshot(p));
    }

    /* sprite2: the whole screen, three points through the second table */
    hi_res(2, 426);
    hr_hud_extra = 53;
    guest_fill(p, 0, 48);
    guest_write32(p + 4, 0x44B818);
    const s16 pts[6] = {10, 10, 20, 30, 15, 12};
    for (int i = 0; i < 3; i++) {
        guest_write16(p + 12 + 8 * i, (u16)pts[2 * i]);
        guest_write16(p + 14 + 8 * i, (u16)pts[2 * i + 1]);
    }
    lowres_calls.clear();
    run(N_pk_sprite2);
    ASSERT_EQ(1u, lowres_calls.size());
    EXPECT_TRUE(merged(10, 10, 20, 30, 53) == buffer0());
}

/* With the frame pointer anywhere but this frame's hi-res picture the game's
 * routine runs at 1x where it points; the variables come back. */
TEST_F(LowRes, FramePointerElsewhereRunsTheRoutineAtOneX)
{
    const u32 elsewhere[] = {HR_GAME_BUF0, HR_BUFFER1, HR_BUFFER0 + 426 * 2 * 2 * 240 * 2, HR_BUFFER0 - 0x100000};
    for (u32 fp : elsewhere) {
        lowres_calls.clear();
        guest_write32(HR_FRAME_PTR, fp);
        guest_write32(HR_PITCH, 640);
        sprite(10, 50, 2, 1);
        render_snapshot before = snapshot(p);
        run(N_pk_sprt);
        ASSERT_EQ(1u, lowres_calls.size());
        const lowres_seen &l = lowres_calls[0];
        EXPECT_EQ(1u, l.scale);
        EXPECT_EQ(320u, l.width);
        EXPECT_EQ(0u, l.active);
        EXPECT_EQ(0u, l.target);
        EXPECT_EQ(fp, l.frame_ptr);
        EXPECT_EQ(RET, l.ret);
        EXPECT_TRUE(before == snapshot(p));
    }
    EXPECT_EQ(SPRITE_COLOUR, guest_read16(HR_GAME_BUF0 + 50 * 640 + 10 * 2));
    EXPECT_TRUE(picture == buffer0());
    /* this frame's buffer follows the buffer byte */
    guest_write8(HR_BUF_BYTE, 1);
    guest_write32(HR_FRAME_PTR, HR_BUFFER1);
    guest_write32(HR_PITCH, R);
    lowres_calls.clear();
    run(N_pk_sprt);
    ASSERT_EQ(1u, lowres_calls.size());
    EXPECT_EQ(HR_SCRATCH, lowres_calls[0].frame_ptr);
    EXPECT_EQ(SPRITE_COLOUR, guest_read16(HR_BUFFER1 + 50 * s * R + (10 + 53) * s * 2));
    guest_write8(HR_BUF_BYTE, 0);

    /* a line into the game's own buffer is the game's line at 1x */
    guest_write32(HR_FRAME_PTR, HR_GAME_BUF0);
    line(5, 5, 6, 6);
    lowres_calls.clear();
    run(N_pk_line);
    ASSERT_EQ(1u, lowres_calls.size());
    EXPECT_EQ(1u, lowres_calls[0].scale);
    EXPECT_EQ(320u, lowres_calls[0].width);
    EXPECT_EQ(0u, lowres_calls[0].active);
    EXPECT_EQ(s, render_scale);
    EXPECT_EQ(W, render_width);
    EXPECT_EQ(1u, hr_active);
}

/* A run at 1x for a frame pointer elsewhere puts back only the render
 * variables: the words the game's routine set itself stay as it left them.
 * A run into the scratch picture puts back every word it changed. */
TEST_F(LowRes, WordsTheGameSetsWhileDrawingElsewhereStay)
{
    fake_2d_sets_words = true;
    const struct {
        u32 frame_ptr;
        bool elsewhere;
    } rows[] = {{HR_BUFFER1, true}, {HR_GAME_BUF1, true}, {HR_BUFFER0 + 8, false}};
    for (auto &r : rows) {
        hi_res(2, 426);
        guest_write32(HR_FRAME_PTR, r.frame_ptr);
        sprite(10, 50, 2, 1);
        render_snapshot before = snapshot(p);
        lowres_calls.clear();
        run(N_pk_sprt);
        ASSERT_EQ(1u, lowres_calls.size());
        EXPECT_EQ(r.elsewhere ? 0u : HR_SCRATCH, lowres_calls[0].target);
        render_snapshot after = snapshot(p);
        EXPECT_EQ(s, render_scale);
        EXPECT_EQ(W, render_width);
        EXPECT_EQ(1u, hr_active);
        EXPECT_EQ(0u, hr_lowres_target);
        if (r.elsewhere) {
            EXPECT_EQ(HR_GAME_BUF0, guest_read32(HR_FRAME_PTR)) << std::hex << r.frame_ptr;
            EXPECT_EQ(319u, guest_read32(HR_VP_MAX_X));
            EXPECT_EQ(239u, guest_read32(HR_VP_MAX_Y));
            EXPECT_EQ(R, guest_read32(HR_PITCH));
        } else {
            EXPECT_TRUE(before == after);
        }
    }
}

/* Every packet native on every path leaves the render variables, the
 * viewport words, the packet and esp as they were; while the renderer is
 * inactive each runs the game's routine on the unchanged packet. */
TEST_F(LowRes, EveryNativeOnEveryPathLeavesTheStateAsItWas)
{
    const struct {
        void (*native)(void);
        u32 handler;
        u8 flag11;
    } natives[] = {{N_pk_sprt, 0x44CC90, 0}, {N_pk_bar, 0x44E53C, 0},    {N_pk_sprite2, 0x44B818, 0},
                   {N_pk_4498dc, 0x4498DC, 1}, {N_pk_4498dc, 0x4498DC, 0}, {N_pk_449dd0, 0x449DD0, 1},
                   {N_pk_449dd0, 0x449DD0, 0}, {N_pk_line, 0x44960C, 0}};
    enum { INACTIVE, HIRES, GAME_BUFFER, OFF_SCREEN };
    for (auto &n : natives) {
        for (int path = INACTIVE; path <= OFF_SCREEN; path++) {
            hi_res(2, 426);
            guest_fill(p, 0, 48);
            guest_write32(p + 4, n.handler);
            guest_write8(p + 11, n.flag11);
            s16 base = path == OFF_SCREEN ? -200 : 20;
            for (u32 o = 12; o < 40; o += 4) {
                guest_write16(p + o, (u16)(base + o));
                guest_write16(p + o + 2, (u16)(base + 2 * o));
            }
            if (path == INACTIVE) {
                render_scale = 1, render_width = 320, hr_active = 0;
                guest_write32(HR_PITCH, 640);
                guest_write32(HR_FRAME_PTR, HR_GAME_BUF0);
            } else if (path == GAME_BUFFER) {
                guest_write32(HR_FRAME_PTR, HR_GAME_BUF0);
            }
            lowres_calls.clear();
            cpu.ebx = 0x12345678;
            render_snapshot before = snapshot(p);
            run(n.native);
            EXPECT_TRUE(before == snapshot(p)) << n.handler << " path " << path;
            EXPECT_EQ(0x12345678u, cpu.ebx);
            bool unflagged = !n.flag11 && (n.handler == 0x4498DC || n.handler == 0x449DD0);
            bool line = n.handler == 0x44960C;
            if (path == INACTIVE || unflagged) {
                /* the game's own routine on the unchanged packet and state */
                ASSERT_EQ(1u, lowres_calls.size()) << n.handler << " path " << path;
                EXPECT_EQ(RET, lowres_calls[0].ret);
                EXPECT_EQ(path == INACTIVE ? 1u : s, lowres_calls[0].scale);
                EXPECT_EQ(0u, lowres_calls[0].target);
            } else if (path == GAME_BUFFER) {
                ASSERT_EQ(1u, lowres_calls.size()) << n.handler;
                EXPECT_EQ(1u, lowres_calls[0].scale);
                EXPECT_EQ(0u, lowres_calls[0].active);
                EXPECT_EQ(HR_GAME_BUF0, lowres_calls[0].frame_ptr);
            } else if (path == HIRES) {
                ASSERT_EQ(line ? 0u : 1u, lowres_calls.size()) << n.handler;
                if (!line) {
                    EXPECT_EQ(HR_SCRATCH, lowres_calls[0].target);
                }
            } else {
                /* only the whole-screen sprite2 runs for a box off the screen */
                EXPECT_EQ(n.handler == 0x44B818 ? 1u : 0u, lowres_calls.size()) << n.handler;
            }
        }
    }
}

/* A polygon packet with its flag is drawn over its box; XQ_PKLOG shows the
 * first visits of the packet it watches. */
TEST_F(LowRes, PolygonPacketsOverTheirBoxAndTheLog)
{
    const u32 watched = 0x4B2668;
    guest_fill(watched, 0, 48);
    guest_write32(watched + 4, 0x4498DC);
    guest_write8(watched + 11, 1);
    const s16 xy[8] = {40, 60, 50, 62, 45, 70, 38, 65};
    for (int i = 0; i < 4; i++) {
        guest_write16(watched + 12 + 4 * i, (u16)xy[2 * i]);
        guest_write16(watched + 14 + 4 * i, (u16)xy[2 * i + 1]);
    }
    test_log_begin();
    cpu.eax = watched;
    call_native(N_pk_4498dc, RET);
    EXPECT_EQ(STACK, cpu.esp);
    ASSERT_EQ(1u, lowres_calls.size());
    EXPECT_TRUE(merged(38, 60, 50, 70, 53) == buffer0());
    char expect[200];
    snprintf(expect, sizeof expect,
             "pk 004b2668: %08x %08x %08x %08x %08x %08x 294 852 29c 480 548 851 54c 479 58c 30000000\n",
             guest_read32(watched + 8), guest_read32(watched + 12), guest_read32(watched + 16),
             guest_read32(watched + 20), guest_read32(watched + 24), guest_read32(watched + 28));
    std::string log = test_log_text();
    EXPECT_NE(log.find(expect), std::string::npos) << log;
    /* two more visits are logged, then no more */
    for (int i = 0; i < 3; i++) {
        cpu.eax = watched;
        call_native(N_pk_4498dc, RET);
    }
    log = test_log_text();
    size_t count = 0;
    for (size_t at = log.find("pk 004b2668"); at != std::string::npos; at = log.find("pk 004b2668", at + 1))
        count++;
    EXPECT_EQ(3u, count);
}

/* Lines are drawn natively as s x s blocks inside the viewport. */
TEST_F(LowRes, LinesDrawnNativelyInsideTheViewport)
{
    hi_res(3, 320);
    guest_fill(HR_BUFFER0, 0, R * 240 * s);
    picture.assign(picture.size(), 0);
    line(0, 0, 10, 0);
    run(N_pk_line);
    EXPECT_EQ(0x7BC0, guest_read16(HR_BUFFER0 + 2 * R + (10 * s + 2) * 2));
    EXPECT_EQ(0, guest_read16(HR_BUFFER0 + (11 * s) * 2));
    EXPECT_EQ(0, guest_read16(HR_BUFFER0 + 3 * R));
    /* a diagonal: one block per game pixel */
    line(20, 20, 23, 23);
    run(N_pk_line);
    for (u32 i = 0; i < 4; i++)
        EXPECT_EQ(0x7BC0, guest_read16(HR_BUFFER0 + (20 + i) * s * R + (20 + i) * s * 2)) << i;
    EXPECT_EQ(0, guest_read16(HR_BUFFER0 + 21 * s * R + 20 * s * 2));
    /* far outside: bounded, nothing beyond the picture */
    line(-32768, 239, 32767, 239);
    line(319, 230, 319, 32767);
    run(N_pk_line);
    EXPECT_EQ(0x7BC0, guest_read16(HR_BUFFER0 + (239 * s + 2) * R + (319 * s + 2) * 2));
    EXPECT_EQ(0xBEEF, guest_read16(HR_BUFFER0 + R * 240 * s));
    EXPECT_EQ(0u, lowres_calls.size());

    /* W 426: end points scale by the viewport's share of the width; a
     * viewport whose words reach past the row never wraps into the next */
    hi_res(2, 426);
    guest_fill(HR_BUFFER0, 0, R * 240 * s);
    guest_write32(HR_FRAME_PTR, HR_BUFFER0 + 10 * R + 200 * s * 2);
    guest_write32(HR_VP_WIDTH, 426 * s);
    guest_write32(HR_VP_HEIGHT, 120 * s);
    line(0, 0, 425, 0);
    run(N_pk_line);
    EXPECT_EQ(0x7BC0, guest_read16(HR_BUFFER0 + 10 * R + 200 * s * 2));
    EXPECT_EQ(0x7BC0, guest_read16(HR_BUFFER0 + 11 * R - 2));
    EXPECT_EQ(0, guest_read16(HR_BUFFER0 + 11 * R));
    EXPECT_EQ(0, guest_read16(HR_BUFFER0 + 12 * R));
    /* y 240 lands at the viewport's height: outside */
    line(0, 240, 100, 240);
    run(N_pk_line);
    EXPECT_EQ(0, guest_read16(HR_BUFFER0 + (10 + 120 * s) * R + 200 * s * 2));

    /* the end point's product wraps to 32 bits like the game's multiply:
     * 32767 x 131077 = 2^32 + 32763, and 32763 / 320 = 102 */
    hi_res(1, 320);
    guest_fill(HR_BUFFER0, 0, R * 240);
    guest_write32(HR_VP_WIDTH, 131077);
    line(32767, 0, 32767, 0);
    run(N_pk_line);
    EXPECT_EQ(0x7BC0, guest_read16(HR_BUFFER0 + 102 * 2));
    EXPECT_EQ(0, guest_read16(HR_BUFFER0 + 101 * 2));
}

/* Packets and viewport words with any values: the natives' own fills and
 * merges stay inside the picture of 240 x s rows of W x s pixels, and
 * inside the rows and columns they belong to (never wrapping into the
 * next row). */
TEST_F(LowRes, AnyPacketStaysInsideThePicture)
{
    srand(1234);
    auto any16 = []() { return (u16)((rand() << 4) ^ rand()); };
    auto any32 = [&]() { return ((u32)any16() << 16) | any16(); };
    const u32 widths[] = {320, 426, 576};
    for (int i = 0; i < 200; i++) {
        u32 scale = 1 + (u32)(rand() % 6), width = widths[rand() % 3];
        hi_res(scale, width);
        u32 bytes = R * 240 * s, row_px = W * s;
        guest_write32(HR_BUFFER0 - 4, 0xCAFEF00D);
        guest_write32(HR_BUFFER0 + bytes, 0xCAFEF00D);
        hr_hud_extra = (u32)(rand() % 400);
        hr_clusters_active = (u32)(rand() & 1);
        u32 origin = any32() % (bytes / 2);
        guest_write32(HR_FRAME_PTR, HR_BUFFER0 + origin * 2);
        guest_write32(HR_VP_WIDTH, rand() & 1 ? any32() : (u32)(rand() % (W * s + 1)));
        guest_write32(HR_VP_HEIGHT, rand() & 1 ? any32() : (u32)(rand() % (240 * s + 1)));
        guest_write32(HR_VP_MAX_X, (u32)(rand() % 320));
        guest_write32(HR_VP_MAX_Y, (u32)(rand() % 240));
        /* the rows and columns (hi-res pixels) the native may fill */
        s64 row0, row1, col0, col1;
        void (*native)(void);
        if (rand() & 1) {
            if (rand() % 4 == 0)
                line((s16)any16(), (s16)any16(), (s16)any16(), (s16)any16());
            else
                line((s16)(rand() % 1200 - 400), (s16)(rand() % 600 - 200), (s16)(rand() % 1200 - 400),
                     (s16)(rand() % 600 - 200));
            native = N_pk_line;
            row0 = origin / row_px, row1 = 240 * s, col0 = origin % row_px, col1 = row_px;
        } else {
            s16 x = (s16)(rand() % 800 - 400), y = (s16)(rand() % 600 - 300);
            s16 w = (s16)(rand() % 400), h = (s16)(rand() % 300);
            sprite(x, y, w, h);
            native = N_pk_sprt;
            s32 shift = hr_hud_shift(p);
            row0 = std::max<s32>(y, 0) * s, row1 = std::min<s32>(y + h, 240) * s;
            col0 = (std::max<s32>(x, 0) + shift) * (s64)s, col1 = (std::min<s32>(x + w, 320) + shift) * (s64)s;
        }
        render_snapshot before = snapshot(p);
        run(native);
        ASSERT_TRUE(before == snapshot(p)) << i;
        ASSERT_EQ(0xCAFEF00Du, guest_read32(HR_BUFFER0 - 4)) << i;
        ASSERT_EQ(0xCAFEF00Du, guest_read32(HR_BUFFER0 + bytes)) << i;
        std::vector<u16> after = buffer0();
        for (u32 k = 0; k < after.size(); k++) {
            if (after[k] == picture[k])
                continue;
            s64 r = k / row_px, c = k % row_px;
            ASSERT_TRUE(r >= row0 && r < row1 && c >= col0 && c < col1)
                << i << ": pixel " << r << "," << c << " outside " << row0 << ".." << row1 << " x " << col0 << ".."
                << col1;
        }
    }
}

/* XQ_LINELOG shows lines while the renderer is off too. */
TEST_F(LowRes, LineLogEvenWhileInactive)
{
    hr_active = 0, render_scale = 1, render_width = 320;
    test_log_begin();
    line(1, 2, 3, 4);
    run(N_pk_line);
    EXPECT_EQ(1u, lowres_calls.size());
    std::string log = test_log_text();
    EXPECT_NE(log.find("line t "), std::string::npos) << log;
    EXPECT_NE(log.find(" 1,2-3,4 W 320\n"), std::string::npos) << log;
}

} // namespace
