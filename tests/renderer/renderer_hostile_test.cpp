/* The hi-res renderer's natives against hostile values from the game's
 * memory: triangles and rectangles whose x lies past what the rasterizer's
 * 16.16 registers hold, viewport maxima far past any picture, and a copy
 * destination that is not one of the game's frame buffers. */
#include "test_support.h"
#include "hires.h"
#include "packets.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string>
#include <vector>

namespace {

const u32 STACK = 0x00300000, RET = 0x00412340;

/* What the fake rasterizer was handed: its x registers (16.16), y rows,
 * return address and the registers eax..edi. */
struct piece_seen {
    s32 x[3], y[3];
    u32 ret, regs[7];
};
std::vector<piece_seen> pieces;
int rect_routine_calls, copy_routine_calls;

void fake_tri(void)
{
    piece_seen p;
    for (u32 i = 0; i < 3; i++) {
        p.x[i] = (s32)guest_read32(HR_REG_X + 4 * i);
        p.y[i] = (s32)guest_read32(HR_REG_Y + 4 * i);
    }
    p.ret = guest_read32(cpu.esp);
    const u32 regs[7] = {cpu.eax, cpu.ecx, cpu.edx, cpu.ebx, cpu.ebp, cpu.esi, cpu.edi};
    memcpy(p.regs, regs, sizeof regs);
    pieces.push_back(p);
    cpu.esp += 4;
}
void fake_rect(void) { rect_routine_calls++; cpu.esp += 4; }
void fake_copy(void) { copy_routine_calls++; cpu.esp += 4; }
int frame_routine_calls;
void fake_frame(void) { frame_routine_calls++; cpu.esp += 4; }

const native_hook hooks[] = {
    {0x44ABB4, fake_rect, "N_rect"},
    {0x44B934, fake_tri, "N_tri"},
    {0x4493CC, fake_frame, "N_hr_frame"},
    {0x459010, fake_copy, "N_hr_copy"},
    {0, 0, 0},
};
const code_map_entry map[] = {{0x400000, fake_copy}};

void call_native(void (*fn)(void), u32 ret)
{
    guest_push(ret);
    fn();
}

class Hostile : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_guest_memory();
        test_use_program(map, 1, hooks);
        memset(&cpu, 0, sizeof cpu);
        cpu.esp = STACK;
        pieces.clear();
        rect_routine_calls = copy_routine_calls = 0;
        render_scale = 2, render_width = 320, hr_active = 1;
        hr_overflow_count = 0;
        guest_write32(HR_VP_MAX_X, 639);
        guest_write32(HR_VP_MAX_Y, 479);
        guest_write8(HR_BUF_BYTE, 0);
        program_name = "QUENDAR";
    }
    void run(void (*native)(void))
    {
        pieces.clear();
        rect_routine_calls = 0;
        call_native(native, RET);
        ASSERT_EQ(STACK, cpu.esp);
    }
};

/* A triangle as the projection leaves it: x values beyond 16 bits are in the
 * overflow list under the key their register holds (the value shifted left
 * by 16, kept to 32 bits). */
void set_triangle(const s32 x[3], const s32 y[3])
{
    hr_overflow_count = 0;
    for (u32 i = 0; i < 3; i++) {
        u32 reg = (u32)x[i] << 16;
        guest_write32(HR_REG_X + 4 * i, reg);
        guest_write32(HR_REG_Y + 4 * i, (u32)y[i]);
        guest_write32(HR_REG_U + 4 * i, 0);
        guest_write32(HR_REG_V + 4 * i, 0);
        if (x[i] < -32768 || x[i] > 32767) {
            hr_overflow[hr_overflow_count].key = (s32)reg;
            hr_overflow[hr_overflow_count].value = x[i];
            hr_overflow_count++;
        }
    }
}

void set_rectangle(s32 x0, s32 x1, s32 y0, s32 y1)
{
    guest_write32(HR_REG_X, (u32)x0);
    guest_write32(HR_REG_X + 4, (u32)x1);
    guest_write32(HR_REG_Y, (u32)y0);
    guest_write32(HR_REG_Y + 8, (u32)y1);
    guest_write32(HR_REG_U, 0);
    guest_write32(HR_REG_U + 4, 64);
    guest_write32(HR_REG_V, 0);
    guest_write32(HR_REG_V + 8, 64);
}

/* A piece handed to the rasterizer lies where the shape lies: its x, read
 * from the 16.16 registers, inside the shape's x range (a piece whose x the
 * register cannot hold would come out 65536 pixels to the left, inside the
 * picture where nothing was drawn); at most the cells up to the register's
 * limit are cut, whatever the viewport maxima say. */
TEST_F(Hostile, PiecesNeverWrapTheXRegister)
{
    const struct {
        const char *what;
        bool rect;
        s32 x[3], y[3];
        u32 max_x, max_y;
        s32 lo, hi;   /* the shape's x range */
        bool drawn;   /* some piece lies below the register's limit */
    } cases[] = {
        {"right of the picture in one cell", false, {65600, 65700, 65650}, {10, 10, 40}, 639, 479, 65600, 65700, false},
        {"one cell past 32767", false, {40000, 40100, 40050}, {10, 10, 40}, 639, 479, 40000, 40100, false},
        {"one cell at 2^31 - 1", false, {2147483600, 2147483647, 2147483620}, {10, 10, 40}, 639, 479,
         2147483600, 2147483647, false},
        {"from the view to 70000, maxima at 2^31", false, {100, 70000, 100}, {10, 10, 200}, 0x7FFFFFFF, 479, 100,
         70000, true},
        {"from the view to 2^31 - 1, maxima at 2^31", false, {100, 2147483647, 100}, {10, 10, 200}, 0x7FFFFFFF,
         479, 100, 2147483647, true},
        {"rectangle to 70000, maxima at 2^31", true, {100, 70000, 0}, {10, 0, 200}, 0x7FFFFFFF, 479, 100, 70000,
         true},
        {"rectangle from 40000, maxima at 2^31", true, {40000, 70000, 0}, {10, 0, 200}, 0x7FFFFFFF, 479, 40000,
         70000, false},
    };
    for (auto &c : cases) {
        guest_write32(HR_VP_MAX_X, c.max_x);
        guest_write32(HR_VP_MAX_Y, c.max_y);
        if (c.rect) {
            set_rectangle(c.x[0], c.x[1], c.y[0], c.y[2]);
            run(N_rect);
            EXPECT_EQ(0, rect_routine_calls) << c.what;
        } else {
            set_triangle(c.x, c.y);
            run(N_tri);
        }
        EXPECT_EQ(c.drawn, !pieces.empty()) << c.what;
        for (auto &p : pieces)
            for (int i = 0; i < 3; i++) {
                double x = p.x[i] / 65536.0;
                EXPECT_GE(x, c.lo) << c.what;
                EXPECT_LE(x, c.hi) << c.what;
                EXPECT_LT(x, 32768.0) << c.what;
            }
        /* cells of 240 up to the register's limit: 137 columns of at most
         * a fan of five pieces, rows to 200 */
        EXPECT_LE(pieces.size(), 137u * 5) << c.what;
    }
}

/* Triangles and rectangles with any register values and viewport maxima up
 * to past the largest picture: every piece handed to the rasterizer lies in
 * the shape's box, from x 0 and below the x register's limit, with the
 * registers the game called with and its own return address; the game's
 * own routine is called only for a shape it can draw whole; esp and the
 * registers come back. */
TEST_F(Hostile, AnyShapeGivesPiecesInsideItsBox)
{
    srand(4321);
    auto any16 = []() { return (u32)((rand() << 4) ^ rand()) & 0xFFFF; };
    auto any32 = [&]() { return (any16() << 16) | any16(); };
    const s32 extremes[] = {0, -1, 1, 239, 240, 479, 480, 3455, 32767, 32768, 40000, 65535, 65536, 65600,
                            -32768, -40000, 0x7FFFFFFF, (s32)0x80000000};
    const int n_extremes = (int)(sizeof extremes / sizeof extremes[0]);
    auto coord = [&]() -> s32 {
        switch (rand() % 3) {
        case 0: return extremes[rand() % n_extremes];
        case 1: return (s32)any32();
        default: return rand() % 1400 - 200;
        }
    };
    const u32 regs_in[7] = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666, 0x77777777};
    for (int iter = 0; iter < 1000; iter++) {
        u32 scale = 1 + (u32)(rand() % 6), width = rand() & 1 ? 320 : 576;
        render_scale = scale, render_width = width;
        const u32 far_x[] = {(u32)(rand() % 4000), 40000, 0x7FFFFFFF};
        u32 max_x = rand() % 4 ? width * scale - 1 : far_x[rand() % 3];
        u32 max_y = rand() % 4 ? 240 * scale - 1 : (u32)(rand() % 2000);
        guest_write32(HR_VP_MAX_X, max_x);
        guest_write32(HR_VP_MAX_Y, max_y);
        bool rect = rand() % 3 == 0;
        double lo_x, hi_x, lo_y, hi_y;
        bool whole; /* a shape the game's own routine draws */
        if (rect) {
            s32 x0 = coord(), x1 = coord(), y0 = coord() / 8, y1 = coord() / 8;
            set_rectangle(x0, x1, y0, y1);
            lo_x = fmin(x0, x1), hi_x = fmax(x0, x1), lo_y = fmin(y0, y1), hi_y = fmax(y0, y1);
            whole = (s64)x1 - x0 <= 240 && x0 >= 0 && (s64)y1 - y0 <= 240;
        } else {
            s32 x[3], y[3];
            for (int i = 0; i < 3; i++)
                x[i] = coord(), y[i] = coord() / 8;
            if (rand() % 4 == 0) /* a small triangle anywhere */
                for (int i = 1; i < 3; i++)
                    x[i] = (s32)((u32)x[0] + (u32)(rand() % 100)), y[i] = y[0] + rand() % 100;
            set_triangle(x, y);
            if (rand() % 4 == 0) /* registers with a fraction, none in the list */
                for (u32 i = 0; i < 3; i++)
                    guest_write32(HR_REG_X + 4 * i, (any32() & ~0xFFFFu) | 0x8000u);
            bool big = false;
            lo_x = lo_y = 1e300, hi_x = hi_y = -1e300;
            for (u32 i = 0; i < 3; i++) {
                s32 reg = (s32)guest_read32(HR_REG_X + 4 * i);
                double v = reg / 65536.0;
                for (s32 k = 0; k < hr_overflow_count; k++)
                    if (hr_overflow[k].key == reg) {
                        v = hr_overflow[k].value, big = true;
                        break;
                    }
                lo_x = fmin(lo_x, v), hi_x = fmax(hi_x, v);
                lo_y = fmin(lo_y, y[i]), hi_y = fmax(hi_y, y[i]);
            }
            whole = !big && lo_x >= 0 && floor(lo_x / 240) == floor((hi_x - 0.000001) / 240) &&
                    floor(lo_y / 240) == floor((hi_y - 0.000001) / 240);
        }
        cpu.eax = regs_in[0], cpu.ecx = regs_in[1], cpu.edx = regs_in[2], cpu.ebx = regs_in[3];
        cpu.ebp = regs_in[4], cpu.esi = regs_in[5], cpu.edi = regs_in[6];
        run(rect ? N_rect : N_tri);
        const u32 regs_out[7] = {cpu.eax, cpu.ecx, cpu.edx, cpu.ebx, cpu.ebp, cpu.esi, cpu.edi};
        ASSERT_EQ(0, memcmp(regs_in, regs_out, sizeof regs_in)) << iter;
        if (whole) {
            /* the game's routine, called once by the game's own call */
            if (rect) {
                EXPECT_EQ(1, rect_routine_calls) << iter;
                EXPECT_TRUE(pieces.empty()) << iter;
            } else {
                ASSERT_EQ(1u, pieces.size()) << iter;
                EXPECT_EQ(RET, pieces[0].ret) << iter;
            }
            continue;
        }
        EXPECT_EQ(0, rect_routine_calls) << iter;
        /* a fan of at most five pieces per cell of the cut */
        double cells_x = fmax(0.0, fmin(fmin(hi_x, max_x + 1.0), 32768.0)) / 240 + 2;
        double cells_y = fmax(0.0, fmin(hi_y, max_y + 1.0)) / 240 + 2;
        if (!pieces.empty()) {
            ASSERT_LE((double)pieces.size(), cells_x * cells_y * 5) << iter;
        }
        for (auto &p : pieces) {
            ASSERT_EQ(0x44B934u, p.ret) << iter;
            ASSERT_EQ(0, memcmp(regs_in, p.regs, sizeof regs_in)) << iter;
            for (int i = 0; i < 3; i++) {
                double x = p.x[i] / 65536.0;
                ASSERT_GE(x, fmax(lo_x, 0.0) - 1.0 / 65536) << iter;
                ASSERT_LE(x, hi_x + 1.0 / 65536) << iter;
                ASSERT_LT(x, 32768.0) << iter;
                ASSERT_GE(p.y[i], lo_y) << iter;
                ASSERT_LE(p.y[i], hi_y) << iter;
            }
        }
    }
}

/* The copy samples the hi-res picture only into one of the game's two frame
 * buffers.  Any other destination word would have it write 320 x 240 pixels
 * wherever the word points (low memory, the hi-res picture it reads from,
 * past 4 GiB into low memory): nothing is written, the frame is not marked
 * for the presenter, and the game's own routine still runs. */
TEST_F(Hostile, CopyOnlyIntoTheGamesFrameBuffers)
{
    const u32 bytes = 320 * 240 * 2;
    const struct {
        u32 dest;
        bool sampled;
    } cases[] = {
        {HR_GAME_BUF0, true}, {HR_GAME_BUF1, true}, {0x00010000, false}, {0xFFFFFF00, false},
        {HR_BUFFER0 + 1000, false}, {HR_GAME_BUF0 + 2, false}, {0, false},
    };
    test_log_begin();
    for (auto &c : cases) {
        render_scale = 2, render_width = 320, hr_active = 1, hr_hud_extra = 0;
        hr_frame_running = 1;
        hr_frame_ready = 0;
        /* the hi-res picture: one colour; the destination: another */
        guest_fill(HR_BUFFER0, 0x11, 640 * 480 * 2);
        guest_fill(HR_BUFFER1, 0x11, 640 * 480 * 2);
        guest_fill(c.dest, 0x5A, bytes);
        guest_write32(HR_COPY_DEST, c.dest);
        copy_routine_calls = 0;
        call_native(N_hr_copy, RET);
        hr_frame_running = 0;
        EXPECT_EQ(STACK, cpu.esp) << std::hex << c.dest;
        EXPECT_EQ(1, copy_routine_calls) << std::hex << c.dest;
        const u16 *px = 0;
        u32 w = 0, h = 0;
        EXPECT_EQ(c.sampled ? 1 : 0, hr_frame_query(&px, &w, &h)) << std::hex << c.dest;
        u16 want = c.sampled ? 0x1111 : 0x5A5A;
        const u32 at[] = {0, 2, bytes / 2, bytes - 2};
        for (u32 a : at)
            EXPECT_EQ(want, guest_read16(c.dest + a)) << std::hex << c.dest << " +" << a;
    }
    hr_active = 0, render_scale = 1;
    EXPECT_NE(test_log_text().find("hi-res copy: 00010000 is not one of the game's frame buffers"), std::string::npos)
        << test_log_text();
}

/* Tiles with extreme fields fill exactly their part of the picture (game
 * pixels x0..x1, y0..y1 exclusive, each an s x s block) and nothing outside
 * it: not past a row's end, not before or after the picture. */
TEST_F(Hostile, TilesWithExtremeFields)
{
    const u32 s = 2, W = 426, pitch = W * s * 2, bytes = pitch * 240 * s, p = 0x560000;
    const struct {
        s16 x, y, w, h;
        s32 x0, y0, x1, y1; /* the filled part, empty when x0 == x1 */
    } cases[] = {
        {-32768, -32768, 32767, 32767, 0, 0, 0, 0},   /* ends at -1 */
        {-32768, 0, -1, 10, 0, 0, 0, 0},              /* a negative width */
        {100, 100, -50, 50, 0, 0, 0, 0},
        {100, 100, 50, -50, 0, 0, 0, 0},
        {32767, 0, 32767, 10, 0, 0, 0, 0},            /* starts past W */
        {0, 240, 10, 10, 0, 0, 0, 0},
        {10, 10, 0, 0, 0, 0, 0, 0},
        {-100, -100, 32767, 32767, 0, 0, 426, 240},   /* the whole picture, margins included */
        {425, 239, 32767, 32767, 425, 239, 426, 240}, /* the last pixel */
        {-32768, 5, 32767 , 3, 0, 0, 0, 0},
        {-10, 5, 330, 3, 0, 5, 426, 8},               /* reaches 320: whole rows */
        {-10, 5, 329, 3, 0, 5, 319, 8},
        {300, -100, 32767, 32767, 300, 0, 426, 240},   /* clipped at the top and at W */
        {300, -32768, 32767, 32767, 0, 0, 0, 0},      /* ends at -1 */
    };
    render_scale = s, render_width = W, hr_active = 1;
    for (auto &c : cases) {
        guest_fill(HR_BUFFER0 - 64, 0x77, bytes + 128);
        guest_write32(p + 4, 0x44C904);
        guest_write16(p + 8, 0x1234);
        guest_write16(p + 12, (u16)c.x);
        guest_write16(p + 14, (u16)c.y);
        guest_write16(p + 16, (u16)c.w);
        guest_write16(p + 18, (u16)c.h);
        cpu.eax = p;
        call_native(N_pk_tile, RET);
        ASSERT_EQ(STACK, cpu.esp);
        std::vector<u16> px((bytes + 128) / 2);
        guest_read_block(px.data(), HR_BUFFER0 - 64, bytes + 128);
        size_t wrong = 0;
        for (size_t k = 0; k < px.size(); k++) {
            s64 at = (s64)k * 2 - 64, r = at / pitch, col = (at % pitch) / 2;
            bool inside = at >= 0 && at < bytes && r >= c.y0 * (s64)s && r < c.y1 * (s64)s &&
                          col >= c.x0 * (s64)s && col < c.x1 * (s64)s;
            wrong += px[k] != (inside ? 0x1234 : 0x7777);
        }
        EXPECT_EQ(0u, wrong) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
    hr_active = 0, render_scale = 1, render_width = 320;
}

/* The HUD clusters are built from the game's packet list as it is: a list
 * that runs in a circle ends after 6000 packets, a packet at the top of the
 * address space is read with its fields wrapping to the bottom, and more
 * separate small boxes than 96 leave the rest out. */
TEST_F(Hostile, PacketListsOfAnyShapeEndTheClusterBuild)
{
    const u32 base = 0x580000, size = 0x40;
    auto packet = [&](u32 at, u32 next, s16 x, s16 y) {
        guest_fill(at, 0, size);
        guest_write32(at, next);
        guest_write32(at + 4, 0x44CC90); /* a sprite: box x..x + 8, y..y + 8 */
        guest_write16(at + 12, (u16)x);
        guest_write16(at + 14, (u16)y);
        guest_write16(at + 20, 8);
        guest_write16(at + 22, 8);
    };
    const struct {
        const char *what;
        int count; /* packets in the chain, 0: the special list below */
        s32 clusters;
    } cases[] = {
        {"a packet pointing at itself", 1, 1},
        {"two packets in a circle, far apart", 2, 2},
        {"200 packets on separate rows", 200, HR_MAX_CLUSTERS},
        {"a packet at the top of the address space", 0, 1},
    };
    _putenv("XQ_WIDE=426");
    _putenv("XQ_HRSCALE=1");
    for (auto &c : cases) {
        if (c.count == 1) {
            packet(base, base, 100, 100);
        } else if (c.count == 2) {
            packet(base, base + size, 10, 10);
            packet(base + size, base, 200, 200);
        } else if (c.count > 0) {
            for (int i = 0; i < c.count; i++)
                packet(base + i * size, i + 1 < c.count ? base + (i + 1) * size : 0, 100, (s16)(i * 10));
        } else {
            /* the next word, the handler and the first fields before 4 GiB,
             * the size fields after it */
            const u32 top = 0xFFFFFFF0;
            guest_write32(top, 0);
            guest_write32(top + 4, 0x44CC90);
            guest_write16(top + 12, 50);
            guest_write16(top + 14, 60);
            guest_write16(top + 20, 8); /* wraps to 4 */
            guest_write16(top + 22, 8);
        }
        hr_extra = 53, hr_gun_seen = 1, hr_frames_without_gun = 0, hr_centre_base = 160;
        hr_cluster_count = -1;
        frame_routine_calls = 0;
        cpu.eax = c.count > 0 ? base : 0xFFFFFFF0;
        call_native(N_hr_frame, RET);
        ASSERT_EQ(STACK, cpu.esp) << c.what;
        EXPECT_EQ(1, frame_routine_calls) << c.what;
        EXPECT_EQ(1u, hr_clusters_active) << c.what;
        EXPECT_EQ(c.clusters, hr_cluster_count) << c.what;
        if (c.count == 0 && hr_cluster_count == 1) {
            EXPECT_EQ(60, hr_clusters[0].y);
            EXPECT_EQ(50, hr_clusters[0].min_x);
            EXPECT_EQ(58, hr_clusters[0].max_x);
        }
    }
    guest_fill(0, 0, 16);
    _putenv("XQ_WIDE=");
    _putenv("XQ_HRSCALE=");
    hr_extra = 0, hr_centre_base = -1, hr_gun_seen = 0, hr_frames_without_gun = 1000;
    memset(patch_vars, 0, sizeof(u32) * 4);
}

} // namespace
