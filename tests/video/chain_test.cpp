/* The shader chain with assembled stand-ins in the shader slots: the real
 * draw passes, targets, viewports and constants, checked through the
 * read-back.  This machine's HLSL compiler cannot build the pixel shaders,
 * and the vertex shader it does build keeps its uniform in c6 and fills c0
 * with its own literals (its disassembly shows "def c0"), so the quad's
 * vertex shader is the assembled equivalent of the HLSL text: the position
 * moved by c0.xy. */
#include "chain_fixture.h"

#include <d3dcommon.h>
#include <math.h>
#include <stdlib.h>

/* c2 scaled by 1/8 (k of the upscale pass) or as it is (the strength). */
static const char c2_eighth_text[] = "ps_3_0\n"
                                     "def c10, 0.125, 0.125, 0, 1\n"
                                     "mul r0, c2, c10\n"
                                     "mov oC0.xy, r0\n"
                                     "mov oC0.zw, c10.zw\n";
static const char c2_text[] = "ps_3_0\n"
                              "def c10, 0, 0, 0, 1\n"
                              "mov oC0.xyz, c2\n"
                              "mov oC0.w, c10.w\n";
/* c1.xy / 1024: the size of the pass's input. */
static const char c1_size_text[] = "ps_3_0\n"
                                   "def c10, 0.0009765625, 0.0009765625, 0, 1\n"
                                   "mul r0, c1, c10\n"
                                   "mov oC0.xy, r0\n"
                                   "mov oC0.zw, c10.zw\n";
/* A flat marker colour. */
static const char marker_text[] = "ps_3_0\n"
                                  "def c10, 0.25, 0.5, 0.75, 1\n"
                                  "mov oC0, c10\n";

TEST_F(Chain, NearestThroughTheChainIsPixelExact)
{
    std::vector<u32> frame = pattern_frame(320, 200);
    set_client(640, 400);
    picture p = present_frame(frame, 320, 200);
    ASSERT_EQ(p.w, 640);
    s32 bad = 0;
    for (s32 y = 0; y < p.h; y++)
        for (s32 x = 0; x < p.w; x++)
            bad += p.at(x, y) != frame[(size_t)(y / 2) * 320 + x / 2];
    EXPECT_EQ(bad, 0) << "texel centres meet pixel centres only with the half-pixel shift";
}

/* The crop rows 25..175 fill a 16:9 client with only those rows. */
TEST_F(Chain, CropFillsTheClientWithItsRows)
{
    opt_aspect = 0;
    video_crop_top = 0.125f;
    video_crop_bottom = 0.875f;
    std::vector<u32> frame(320 * 200);
    for (u32 y = 0; y < 200; y++)
        for (u32 x = 0; x < 320; x++)
            frame[y * 320 + x] = 0xFF000000u | y << 8 | (x & 0xFF);
    set_client(1280, 720);
    picture p = present_frame(frame, 320, 200);
    ASSERT_EQ(p.w, 1280);
    EXPECT_EQ(p.at(0, 0), frame[25 * 320]) << "no black bar: the picture fills the client";
    EXPECT_EQ(p.at(1279, 719), frame[174 * 320 + 319]);
    for (s32 y = 0; y < 720; y += 7) {
        u32 row = (p.at(640, y) >> 8) & 0xFF;
        EXPECT_EQ(row, 25 + (u32)((y + 0.5) * 150 / 720)) << y;
    }
}

TEST_F(Chain, BilinearThroughTheChain)
{
    opt_filter = 1;
    std::vector<u32> frame = pattern_frame(160, 100);
    set_client(640, 400);
    picture p = present_frame(frame, 160, 100);
    ASSERT_EQ(p.w, 640);
    /* the upscale is the bilinear step; the final copy is 1:1 */
    EXPECT_LE(worst_difference(p, frame, 160, 100), 3);
}

static u32 centre_pixel(void)
{
    picture p = read_back();
    return p.px.empty() ? 0 : p.at(p.w / 2, p.h / 2);
}

/* k, the output pixels per source pixel, reaches xBR and sharp bilinear;
 * bicubic is chosen for Filter 2. */
TEST_F(Chain, UpscaleConstantsPerFilter)
{
    IDirect3DPixelShader9 *k_out = assemble(c2_eighth_text), *marker = assemble(marker_text);
    ASSERT_TRUE(k_out && marker);
    std::vector<u32> frame = pattern_frame(320, 200);
    set_client(1280, 1000); /* Aspect 1: k = (4, 5) */
    ps_xbr = ps_sharp_bilinear = k_out;
    ps_bicubic = marker;
    for (s32 filter : {4, 3}) {
        opt_filter = filter;
        video_present(frame.data(), 320, 200);
        u32 c = centre_pixel();
        EXPECT_NEAR((double)((c >> 16) & 0xFF), 4 * 0.125 * 255, 1.5) << filter;
        EXPECT_NEAR((double)((c >> 8) & 0xFF), 5 * 0.125 * 255 > 255 ? 255 : 5 * 0.125 * 255, 1.5) << filter;
    }
    /* a lower client: k.y = 400 / 200 */
    opt_filter = 4;
    set_client(1280, 400);
    video_present(frame.data(), 320, 200);
    EXPECT_NEAR((double)((centre_pixel() >> 8) & 0xFF), 2 * 0.125 * 255, 1.5);
    opt_filter = 2;
    video_present(frame.data(), 320, 200);
    EXPECT_EQ(centre_pixel() & 0xFFFFFF, 0x4080BFu);
    /* a missing filter falls back to the copy with linear sampling */
    opt_filter = 1;
    video_present(frame.data(), 320, 200);
    u32 linear = centre_pixel();
    ps_xbr = 0;
    opt_filter = 4;
    video_present(frame.data(), 320, 200);
    EXPECT_EQ(centre_pixel(), linear);
    k_out->Release();
    marker->Release();
}

TEST_F(Chain, SharpeningStrengths)
{
    IDirect3DPixelShader9 *strength = assemble(c2_text);
    ASSERT_TRUE(strength);
    ps_cas = strength;
    std::vector<u32> frame = pattern_frame(320, 200);
    set_client(640, 400);
    const double want[4] = {-1, 0.3, 0.6, 1.0};
    for (s32 s = 1; s <= 3; s++) {
        opt_sharpen = s;
        video_present(frame.data(), 320, 200);
        EXPECT_NEAR((double)((centre_pixel() >> 16) & 0xFF), want[s] * 255, 1.5) << s;
    }
    opt_sharpen = 0;
    video_present(frame.data(), 320, 200);
    EXPECT_EQ(centre_pixel(), frame[100 * 320 + 160]);
    strength->Release();
}

/* FXAA runs at the frame's size, before the upscale. */
TEST_F(Chain, FxaaAtTheFrameSize)
{
    IDirect3DPixelShader9 *size = assemble(c1_size_text);
    ASSERT_TRUE(size);
    ps_fxaa = size;
    opt_fxaa = 1;
    std::vector<u32> frame = pattern_frame(320, 200);
    set_client(1280, 800);
    video_present(frame.data(), 320, 200);
    u32 c = centre_pixel();
    EXPECT_NEAR((double)((c >> 16) & 0xFF), 320.0 / 1024 * 255, 1.5);
    EXPECT_NEAR((double)((c >> 8) & 0xFF), 200.0 / 1024 * 255, 1.5);
    opt_fxaa = 0;
    video_present(frame.data(), 320, 200);
    EXPECT_EQ(centre_pixel(), frame[100 * 320 + 160]);
    size->Release();
}

/* A letterboxed 8-bit screen: the rows first..end-1 hold picture, each row
 * its own palette colour (index 1 + row), the rest black (index 0). */
static void letterboxed_screen(u32 first, u32 end)
{
    video_set_mode(320, 200, 8);
    video_set_dac(0, 0, 0, 0);
    for (u32 i = 1; i < 256; i++)
        video_set_dac(i, i & 0x3F, 20 + (i >> 6) * 10, 40);
    for (u32 y = first; y < end; y++)
        for (u32 x = 0; x < 320; x++)
            guest_write8(VGA_WINDOW_BASE + y * 320 + x, (u8)(1 + y));
}

/* The frame row a presented pixel shows, -1 for black. */
static s32 row_of(u32 colour)
{
    for (u32 i = 1; i < 256; i++)
        if (argb_palette[i] == colour)
            return (s32)i - 1;
    return -1;
}

/* The plain path (StretchRect) cuts the same rows as the chain and draws
 * them into the same rectangle, and the mouse maps every client row onto
 * the frame row drawn there. */
TEST_F(Chain, PlainPathShowsTheCropLikeTheChain)
{
    struct {
        s32 widescreen, cw, ch;
        u32 first, end;     /* picture rows of the frame */
        s32 top, bottom;    /* the frame rows the crop shows, end exclusive */
    } cases[] = {
        {1, 1600, 900, 25, 175, 25, 175},  /* zoom to the picture: 16:9 client */
        {1, 1600, 900, 15, 190, 15, 190},  /* a taller picture than 16:9 shows */
        {2, 1600, 900, 0, 200, 25, 175},   /* fill the screen: the middle 150 rows */
        {2, 1280, 800, 10, 190, 17, 184},  /* 16:10: 167 rows round the centre */
    };
    opt_aspect = 0;
    opt_filter = 0;
    for (auto &c : cases) {
        opt_widescreen = c.widescreen;
        set_client(c.cw, c.ch);
        letterboxed_screen(c.first, c.end);
        /* a fresh crop: any proposal is wider and adopted at once, and a
         * still scene keeps the fill centred on the picture */
        crop_first_row = 100, crop_end_row = 101, crop_pending_first = -1, crop_centre = -1.0;
        memcpy(crop_prev_frame, guest_ptr(VGA_WINDOW_BASE), 320 * 200);
        ps_copy = copy;
        video_frame(1);
        picture chain = read_back();
        ASSERT_EQ(c.top, crop_first_row) << c.widescreen << " " << c.first;
        ASSERT_EQ(c.bottom, crop_end_row) << c.widescreen << " " << c.first;
        ps_copy = 0;
        video_frame(1);
        picture plain = read_back();
        ASSERT_EQ(c.cw, plain.w);
        s32 px, py, pw, ph;
        video_picture_rect(c.cw, c.ch, &px, &py, &pw, &ph);
        s32 mid = px + pw / 2;
        if (px > 0) {
            EXPECT_EQ(0xFF000000u, plain.at(px - 1, c.ch / 2)) << "the bar left of the picture";
        }
        EXPECT_EQ(c.top, row_of(plain.at(mid, py))) << c.widescreen << " " << c.first;
        EXPECT_EQ(c.bottom - 1, row_of(plain.at(mid, py + ph - 1))) << c.widescreen << " " << c.first;
        s32 differ = 0, unmapped = 0;
        for (s32 y = py; y < py + ph; y++) {
            s32 shown = row_of(plain.at(mid, y));
            differ += shown != row_of(chain.at(mid, y));
            s32 gx, at_y, below_y;
            video_window_to_game(mid, y, &gx, &at_y);
            video_window_to_game(mid, y + 1, &gx, &below_y);
            unmapped += shown < at_y || shown > below_y; /* the pixel's row lies between its edges' rows */
        }
        EXPECT_EQ(0, differ) << c.widescreen << " " << c.first << ": rows unlike the chain";
        EXPECT_EQ(0, unmapped) << c.widescreen << " " << c.first << ": rows the mouse does not map to";
    }
    opt_widescreen = 0;
    video_load_grey_ramp();
    video_set_mode(0, 0, 0);
}
