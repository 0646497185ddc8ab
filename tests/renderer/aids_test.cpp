/* The renderer's debugging aids: the pixel probe on the packet natives'
 * entry and the comparison run of the frame routine with its per-packet
 * traces and raw pictures.  Both read their settings once per process, so
 * each probe setting runs in a child process of this program. */
#include "test_support.h"
#include "hires.h"
#include "packets.h"

#include <gtest/gtest.h>

#include <direct.h>
#include <stdlib.h>
#include <windows.h>
#include <string>
#include <vector>

namespace {

const u32 STACK = 0x00300000, RET = 0x00412340, TILE = 0x00500000, FRAME_RET = 0x00449450;

void call_native(void (*fn)(void), u32 ret)
{
    guest_push(ret);
    fn();
}

/* A tile packet: x, y, width, height and its colour. */
void put_tile(s16 x, s16 y, s16 w, s16 h, u16 colour)
{
    guest_write32(TILE, 0);
    guest_write32(TILE + 4, 0x44C904);
    guest_write16(TILE + 8, colour);
    guest_write16(TILE + 12, (u16)x);
    guest_write16(TILE + 14, (u16)y);
    guest_write16(TILE + 16, (u16)w);
    guest_write16(TILE + 18, (u16)h);
}

/* The game's tile routine at 1x: fills the tile through the frame pointer
 * and the pitch word, clipped to 320 x 240. */
int tile_routine_calls;
void fake_tile(void)
{
    tile_routine_calls++;
    u32 p = cpu.eax, fp = guest_read32(HR_FRAME_PTR), pitch = guest_read32(HR_PITCH);
    s32 x = (s16)guest_read16(p + 12), y = (s16)guest_read16(p + 14);
    s32 w = (s16)guest_read16(p + 16), h = (s16)guest_read16(p + 18);
    for (s32 r = y; r < y + h; r++)
        for (s32 c = x; c < x + w; c++)
            if (r >= 0 && r < 240 && c >= 0 && c < 320)
                guest_write16(fp + (u32)r * pitch + (u32)c * 2, guest_read16(p + 8));
    cpu.eax = 0x77; /* like real code, leaves its own values behind */
    cpu.esp += 4;
}

/* The rasterizer: notes the x registers it was handed and returns. */
std::vector<s32> raster_x;
void fake_tri(void)
{
    raster_x.push_back((s32)guest_read32(HR_REG_X));
    cpu.esp += 4;
}

int copy_calls;
void fake_copy(void) { copy_calls++; cpu.esp += 4; }

void set_triangle(s32 x0, s32 x1, s32 x2, s32 y0, s32 y1, s32 y2)
{
    const s32 x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    for (u32 i = 0; i < 3; i++) {
        guest_write32(HR_REG_X + 4 * i, (u32)(x[i] << 16));
        guest_write32(HR_REG_Y + 4 * i, (u32)y[i]);
        guest_write32(HR_REG_U + 4 * i, 0);
        guest_write32(HR_REG_V + 4 * i, 0);
    }
}

/* The game's frame routine: the full viewport, the top-left quadrant
 * painted through the frame pointer, a tile, a small and a large triangle,
 * then the copy.  Notes the state and eax it was entered with. */
struct frame_seen {
    u32 scale, active, eax, ret;
};
std::vector<frame_seen> frames;
void fake_frame(void)
{
    frames.push_back(frame_seen{render_scale, hr_active, cpu.eax, guest_read32(cpu.esp)});
    call_native(hr_viewport_full, FRAME_RET);
    u32 fp = guest_read32(HR_FRAME_PTR), pitch = guest_read32(HR_PITCH), s = render_scale;
    for (u32 y = 0; y < 120 * s; y++)
        for (u32 x = 0; x < 160 * s; x++)
            guest_write16(fp + y * pitch + x * 2, 0x1234);
    put_tile(200, 150, 20, 10, 0x03E0);
    guest_write8(HR_RAST_MODE, 0);
    set_triangle(1, 2, 3, 4, 5, 6);
    cpu.eax = TILE;
    call_native(N_pk_tile, FRAME_RET);
    guest_write8(HR_RAST_MODE, 5);
    cpu.eax = 0x600000;
    set_triangle(10, 200, 10, 10, 10, 200);
    call_native(N_tri, FRAME_RET);
    cpu.eax = 0x600100;
    set_triangle(230, 420, 230, 10, 10, 200);
    call_native(N_tri, FRAME_RET);
    guest_write32(HR_COPY_DEST, HR_GAME_BUF0);
    call_native(N_hr_copy, FRAME_RET);
    cpu.ecx = 0xDEAD; /* scribbles like real code */
    cpu.esp += 4;
}

const native_hook hooks[] = {
    {0x4493CC, fake_frame, "N_hr_frame"}, {0x44B934, fake_tri, "N_tri"},
    {0x44C904, fake_tile, "N_pk_tile"},   {0x459010, fake_copy, "N_hr_copy"},
    {0, 0, 0},
};
const code_map_entry map[] = {{0x400000, fake_copy}};

class Aids : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_guest_memory();
        test_use_program(map, 1, hooks);
        memset(&cpu, 0, sizeof cpu);
        cpu.esp = STACK;
        frames.clear();
        raster_x.clear();
        tile_routine_calls = 0;
        copy_calls = 0;
        render_width = 320, render_scale = 1, hr_active = 0;
        hr_extra = 0, hr_centre_base = -1, hr_gun_seen = 0, hr_frames_without_gun = 1000;
        memset(patch_vars, 0, sizeof(u32) * 4);
        guest_fill(HR_GAME_BUF0, 0, 320 * 240 * 2);
        guest_fill(HR_GAME_BUF1, 0, 320 * 240 * 2);
        guest_fill(0x800190, 0, 0xC0);
        guest_fill(HR_BUFFER0, 0, 320 * 6 * 240 * 6 * 2);
        guest_write8(HR_BUF_BYTE, 0);
        guest_write8(HR_REDUCED_FLAG, 0);
        guest_write16(HR_VIEW_SIZE, 0);
        guest_write32(HR_PITCH, 640);
        guest_write32(HR_FRAME_PTR, HR_GAME_BUF0);
        guest_write32(HR_VP_MAX_X, 319);
        guest_write32(HR_VP_MAX_Y, 239);
        program_name = "QUENDAR";
        test_log_begin();
    }
    /* Puts the renderer into the middle of a frame at this scale. */
    void hires(u32 s)
    {
        render_scale = s, render_width = 320, hr_active = s > 1;
        guest_write32(HR_PITCH, 320 * s * 2);
        call_native(hr_viewport_full, RET);
    }
    /* One tile through its native; the stack is as before. */
    void tile(s16 x, s16 y, s16 w, s16 h, u16 colour)
    {
        put_tile(x, y, w, h, colour);
        cpu.eax = TILE;
        for (u32 i = 0; i < 3; i++) {
            guest_write32(HR_REG_X + 4 * i, i + 1);
            guest_write32(HR_REG_Y + 4 * i, i + 4);
        }
        guest_write8(HR_RAST_MODE, 5);
        call_native(N_pk_tile, RET);
        ASSERT_EQ(STACK, cpu.esp);
    }
};

std::string own_exe(void)
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(0, path, sizeof path);
    path[n < sizeof path ? n : sizeof path - 1] = 0;
    return path;
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

} // namespace

/* Children of Aids.ProbeSettings, each run with its own XQ_PROBE. */

/* XQ_PROBE=400,300: a pixel of the hi-res picture at scale 3, outside the
 * game's 320 x 240 buffer. */
TEST_F(Aids, DISABLED_ProbeHiresPixel)
{
    hires(3);
    tile(100, 80, 50, 40, 0x7C00); /* covers hi-res 300..449 x 240..359 */
    tile(100, 80, 50, 40, 0x7C00); /* the same colour again: no change */
    tile(0, 0, 10, 10, 0x001F);    /* elsewhere */
    EXPECT_EQ("probe tile 0000->7c00 mode 5 eax 00500000 x 1 2 3 y 4 5 6\n", test_log_text());
    EXPECT_EQ(0x7C00, guest_read16(HR_BUFFER0 + (300 * 960 + 400) * 2));
    /* at 1x the position lies outside the game's buffer: the probe is off */
    render_scale = 1, hr_active = 0;
    guest_write32(HR_PITCH, 640);
    call_native(hr_viewport_full, RET);
    test_log_begin();
    tile(0, 0, 320, 240, 0x0011);
    EXPECT_EQ(1, tile_routine_calls);
    EXPECT_EQ("", test_log_text());
    /* at most 80 changes are logged */
    hires(3);
    for (int i = 0; i < 100; i++)
        tile(100, 80, 50, 40, (u16)(i + 1));
    std::string log = test_log_text();
    EXPECT_EQ(79u, count_of(log, "probe tile")); /* the 80th change of this process is the last logged */
    EXPECT_EQ(1u, count_of(log, "004e->004f"));
    EXPECT_EQ(0u, count_of(log, "004f->0050"));
    EXPECT_EQ(100, guest_read16(HR_BUFFER0 + (300 * 960 + 400) * 2));
}

/* XQ_PROBE=100,100: a pixel of the game's buffer at 1x, and of the second
 * buffer when the buffer byte selects it. */
TEST_F(Aids, DISABLED_ProbeGamePixel)
{
    tile(90, 90, 20, 20, 0x001F);
    EXPECT_EQ(1, tile_routine_calls);
    guest_write8(HR_BUF_BYTE, 1);
    guest_write32(HR_FRAME_PTR, HR_GAME_BUF1);
    tile(100, 100, 1, 1, 0x0300);
    EXPECT_EQ("probe tile 0000->001f mode 5 eax 00500000 x 1 2 3 y 4 5 6\n"
              "probe tile 0000->0300 mode 5 eax 00500000 x 1 2 3 y 4 5 6\n",
              test_log_text());
}

/* A probe that is not yet due, or names no position, logs nothing. */
TEST_F(Aids, DISABLED_ProbeQuiet)
{
    tile(90, 90, 20, 20, 0x001F);
    hires(2);
    tile(0, 0, 320, 240, 0x0300);
    EXPECT_EQ(1, tile_routine_calls);
    EXPECT_EQ("", test_log_text());
}

TEST_F(Aids, ProbeSettings)
{
    const struct {
        const char *test;
        std::vector<std::string> env;
    } runs[] = {
        {"ProbeHiresPixel", {"XQ_PROBE=400,300", "!XQ_PROBE_AT"}},
        {"ProbeGamePixel", {"XQ_PROBE=100,100", "XQ_PROBE_AT=0"}},
        {"ProbeQuiet", {"XQ_PROBE=100,100", "XQ_PROBE_AT=999999999"}},
        {"ProbeQuiet", {"XQ_PROBE=middle", "!XQ_PROBE_AT"}},
        {"ProbeQuiet", {"!XQ_PROBE", "!XQ_PROBE_AT"}},
    };
    std::string dir = test_temp_dir("probe");
    int n = 0;
    for (auto &r : runs) {
        std::string report = dir + "\\run" + std::to_string(n++) + ".xml";
        std::string args = std::string("--gtest_also_run_disabled_tests --gtest_filter=Aids.DISABLED_") + r.test +
                           " --gtest_output=xml:" + report;
        EXPECT_EQ(0, test_run_process(own_exe(), args, r.env)) << r.test << " " << r.env[0];
        std::string xml = test_read_file(report);
        EXPECT_NE(std::string::npos, xml.find("tests=\"1\" failures=\"0\"")) << r.test << " " << r.env[0];
    }
}

/* XQ_HRCMP: the first frame at scale above 1 without wide view is drawn
 * twice, at the scale and at 1x, with a trace line per packet native and
 * both pictures written raw; the hi-res state is left on. */
TEST_F(Aids, ComparisonRun)
{
    std::string dir = test_temp_dir("hrcmp");
    ASSERT_EQ(0, _chdir(dir.c_str()));
    _putenv("XQ_HRCMP=0");
    _putenv("XQ_WIDE=");
    /* 1x: not due */
    _putenv("XQ_HRSCALE=1");
    cpu.eax = 0x123400;
    call_native(N_hr_frame, RET);
    ASSERT_EQ(1u, frames.size());
    /* a wide frame at scale 3: not due either */
    _putenv("XQ_HRSCALE=3");
    _putenv("XQ_WIDE=426");
    hr_extra = 53;
    guest_write32(HR_GUN_PACKET, 0x510000);
    hr_gun_seen = 1;
    call_native(N_hr_frame, RET);
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(1u, render_scale);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("hrcmp_hr.txt"));
    /* back to 320 wide at scale 3: the comparison run */
    _putenv("XQ_WIDE=");
    hr_set_wide_offset(0);
    frames.clear();
    copy_calls = 0;
    test_log_begin();
    cpu.eax = 0x123400, cpu.ebx = 0xB0B0, cpu.edi = 0xD1D1;
    call_native(N_hr_frame, RET);
    EXPECT_EQ(STACK, cpu.esp);
    ASSERT_EQ(2u, frames.size());
    u32 hook_addr = 0;
    rt_find_hook("N_hr_frame", &hook_addr);
    EXPECT_EQ(3u, frames[0].scale);
    EXPECT_EQ(1u, frames[0].active);
    EXPECT_EQ(1u, frames[1].scale);
    EXPECT_EQ(0u, frames[1].active);
    for (auto &f : frames) {
        EXPECT_EQ(0x123400u, f.eax);
        EXPECT_EQ(hook_addr, f.ret);
    }
    EXPECT_EQ(2, copy_calls);
    EXPECT_EQ("hrcmp: 3x frame written\n", test_log_text());
    /* the hi-res state stays on and the frame is not marked */
    EXPECT_EQ(3u, render_scale);
    EXPECT_EQ(1u, hr_active);
    EXPECT_EQ(1920u, guest_read32(HR_PITCH));
    EXPECT_EQ(0u, hr_frame_ready);
    EXPECT_EQ(HR_GAME_BUF0, guest_read32(HR_FRAME_PTR)); /* the 1x run's viewport, not restored again */
    /* the traces (text files): the large triangle was sliced at 3x, drawn by the game at 1x */
    EXPECT_EQ("tile mode 0 eax 00500000 n 3 x 1 2 3 y 4 5 6 path orig\r\n"
              "tri mode 5 eax 00600000 n 3 x 10 200 10 y 10 10 200 path orig\r\n"
              "tri mode 5 eax 00600100 n 3 x 230 420 230 y 10 10 200 path slice\r\n",
              test_read_file(dir + "\\hrcmp_hr.txt"));
    EXPECT_EQ("tile mode 0 eax 00500000 n 1 x 1 2 3 y 4 5 6 path orig\r\n"
              "tri mode 5 eax 00600000 n 1 x 10 200 10 y 10 10 200 path orig\r\n"
              "tri mode 5 eax 00600100 n 1 x 230 420 230 y 10 10 200 path orig\r\n",
              test_read_file(dir + "\\hrcmp_lo.txt"));
    /* the pictures: 960 x 720 and 320 x 240 */
    std::string hr = test_read_file(dir + "\\hr.raw"), lo = test_read_file(dir + "\\lo1.raw");
    ASSERT_EQ(960u * 720 * 2, hr.size());
    ASSERT_EQ(320u * 240 * 2, lo.size());
    const u16 *hp = (const u16 *)hr.data(), *lp = (const u16 *)lo.data();
    EXPECT_EQ(0x1234, hp[0]);
    EXPECT_EQ(0x1234, hp[359 * 960 + 479]);
    EXPECT_EQ(0, hp[360 * 960 + 479]);
    EXPECT_EQ(0x03E0, hp[450 * 960 + 600]); /* the tile at 3x */
    EXPECT_EQ(0x03E0, hp[479 * 960 + 659]);
    EXPECT_EQ(0, hp[480 * 960 + 660]);
    EXPECT_EQ(0x1234, lp[119 * 320 + 159]);
    EXPECT_EQ(0, lp[120 * 320 + 159]);
    EXPECT_EQ(0x03E0, lp[150 * 320 + 200]);
    EXPECT_EQ(0, lp[160 * 320 + 220]);
    /* once: the next frame at scale 3 is an ordinary one */
    frames.clear();
    test_log_begin();
    call_native(N_hr_frame, RET);
    EXPECT_EQ(1u, frames.size());
    EXPECT_EQ(1u, render_scale);
    EXPECT_EQ(0u, hr_active);
    EXPECT_EQ("", test_log_text());
    _putenv("XQ_HRSCALE=");
    _putenv("XQ_HRCMP=");
}
