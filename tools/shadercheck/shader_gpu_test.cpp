// The presenter's HLSL pixel shaders, compiled by glslang's HLSL front end
// to SPIR-V and run as full-screen passes on a Vulkan device (Mesa's
// software rasteriser), with the presenter's constants c1/c2 and sampler
// states, on small synthetic frames: sharp bilinear, bicubic and CAS against
// CPU references of their formulas; FXAA and xBR for flat input, range,
// mirror symmetry and one edge each.  Wine's HLSL compiler builds none of
// these, so this is where their pixels are proven.
#include "fuzz_mutate.h"
#include "vk_pass.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

static std::string spv_dir;

typedef std::vector<uint32_t> frame;

static frame run(const char *shader, const frame &in, uint32_t iw, uint32_t ih, uint32_t ow, uint32_t oh,
                 bool linear, float c2x = 0, float c2y = 0)
{
    float c2[4] = {c2x, c2y, 0, 0};
    return vk_run_pass(spv_dir + "/quad.vert.spv", spv_dir + "/" + shader + ".spv", in, iw, ih, ow, oh, linear, c2);
}

class Gpu : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::string why;
        if (!vk_open(&why))
            GTEST_SKIP() << why;
    }
};

static fuzz_rng rng = {4242};

static frame random_frame(uint32_t w, uint32_t h)
{
    frame f((size_t)w * h);
    for (uint32_t &p : f)
        p = 0xFF000000u | (fuzz_next(&rng) & 0xFFFFFF);
    return f;
}

static double ch(uint32_t p, int c) { return (double)((p >> (8 * c)) & 0xFF) / 255.0; }

static uint32_t texel(const frame &f, int w, int h, int x, int y)
{
    x = x < 0 ? 0 : x >= w ? w - 1 : x;
    y = y < 0 ? 0 : y >= h ? h - 1 : y;
    return f[(size_t)y * w + x];
}

/* Bilinear at texture coordinates (u, v) in texels, texel centres at +0.5. */
static void bilinear(const frame &f, int w, int h, double u, double v, double out[3])
{
    double x = u - 0.5, y = v - 0.5;
    int x0 = (int)floor(x), y0 = (int)floor(y);
    double ax = x - x0, ay = y - y0;
    for (int c = 0; c < 3; c++)
        out[c] = (1 - ax) * (1 - ay) * ch(texel(f, w, h, x0, y0), c) + ax * (1 - ay) * ch(texel(f, w, h, x0 + 1, y0), c) +
                 (1 - ax) * ay * ch(texel(f, w, h, x0, y0 + 1), c) + ax * ay * ch(texel(f, w, h, x0 + 1, y0 + 1), c);
}

/* The largest channel difference, in 8-bit steps. */
static int worst(const frame &got, int w, int h, void (*ref)(int x, int y, double out[3]))
{
    int worst = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double want[3];
            ref(x, y, want);
            for (int c = 0; c < 3; c++) {
                int d = abs((int)((got[(size_t)y * w + x] >> (8 * c)) & 0xFF) - (int)lround(want[c] * 255));
                worst = std::max(worst, d);
            }
        }
    return worst;
}

static frame g_in;
static int g_iw, g_ih, g_ow, g_oh;
static double g_k;

static void sharp_ref(int x, int y, double out[3])
{
    double t[2] = {(x + 0.5) / g_ow * g_iw, (y + 0.5) / g_oh * g_ih}, s[2];
    for (int a = 0; a < 2; a++) {
        double fl = floor(t[a]), c = t[a] - fl - 0.5, r = 0.5 - 0.5 / g_k;
        double f = (c - std::min(std::max(c, -r), r)) * g_k + 0.5;
        s[a] = fl + f;
    }
    bilinear(g_in, g_iw, g_ih, s[0], s[1], out);
}

TEST_F(Gpu, SharpBilinearMatchesItsFormula)
{
    for (double k : {3.0, 4.5}) {
        g_iw = 20, g_ih = 12, g_k = k, g_ow = (int)(g_iw * k), g_oh = (int)(g_ih * k);
        g_in = random_frame(g_iw, g_ih);
        frame out = run("ps_sharp_bilinear", g_in, g_iw, g_ih, g_ow, g_oh, true, (float)k, (float)k);
        ASSERT_EQ(out.size(), (size_t)g_ow * g_oh);
        EXPECT_LE(worst(out, g_ow, g_oh, sharp_ref), 2) << k;
        /* the middle of each source pixel is flat: its own colour */
        int px = (int)(5.5 * k), py = (int)(7.5 * k);
        EXPECT_EQ(out[(size_t)py * g_ow + px] & 0xFFFFFF, g_in[7 * g_iw + 5] & 0xFFFFFF);
    }
}

static double cubic(double x)
{
    x = fabs(x);
    if (x < 1)
        return 1.5 * x * x * x - 2.5 * x * x + 1;
    if (x < 2)
        return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
    return 0;
}

static void bicubic_ref(int x, int y, double out[3])
{
    double u = (x + 0.5) / g_ow * g_iw - 0.5, v = (y + 0.5) / g_oh * g_ih - 0.5;
    int x0 = (int)floor(u), y0 = (int)floor(v);
    for (int c = 0; c < 3; c++) {
        double sum = 0;
        for (int j = -1; j <= 2; j++)
            for (int i = -1; i <= 2; i++)
                sum += cubic(u - (x0 + i)) * cubic(v - (y0 + j)) * ch(texel(g_in, g_iw, g_ih, x0 + i, y0 + j), c);
        out[c] = std::min(std::max(sum, 0.0), 1.0);
    }
}

TEST_F(Gpu, BicubicIsCatmullRom)
{
    g_iw = 16, g_ih = 10, g_ow = 64, g_oh = 40;
    /* smooth content: the merged fetches are exact only up to the sampler's own precision */
    g_in.assign((size_t)g_iw * g_ih, 0);
    for (int y = 0; y < g_ih; y++)
        for (int x = 0; x < g_iw; x++)
            g_in[(size_t)y * g_iw + x] = 0xFF000000u | (uint32_t)(x * 15) << 16 | (uint32_t)(y * 25) << 8 |
                                         (uint32_t)((x * y * 3) & 0xFF);
    frame out = run("ps_bicubic", g_in, g_iw, g_ih, g_ow, g_oh, true);
    EXPECT_LE(worst(out, g_ow, g_oh, bicubic_ref), 3);
    /* sharp content too, within the sampler's weight precision */
    g_in = random_frame(g_iw, g_ih);
    out = run("ps_bicubic", g_in, g_iw, g_ih, g_ow, g_oh, true);
    EXPECT_LE(worst(out, g_ow, g_oh, bicubic_ref), 3);
}

static double g_strength;

static void cas_ref(int x, int y, double out[3])
{
    for (int c = 0; c < 3; c++) {
        double n[5] = {ch(texel(g_in, g_iw, g_ih, x, y - 1), c), ch(texel(g_in, g_iw, g_ih, x - 1, y), c),
                       ch(texel(g_in, g_iw, g_ih, x, y), c), ch(texel(g_in, g_iw, g_ih, x + 1, y), c),
                       ch(texel(g_in, g_iw, g_ih, x, y + 1), c)};
        double mn = *std::min_element(n, n + 5), mx = *std::max_element(n, n + 5);
        double amp = sqrt(std::min(std::max(std::min(mn, 2 - mx) / std::max(mx, 0.00001), 0.0), 1.0));
        double w = -amp / (8 + (5 - 8) * g_strength);
        double r = (n[2] + w * (n[0] + n[1] + n[3] + n[4])) / (1 + 4 * w);
        out[c] = std::min(std::max(r, 0.0), 1.0);
    }
}

TEST_F(Gpu, CasMatchesItsFormula)
{
    g_iw = g_ow = 24, g_ih = g_oh = 16;
    g_in = random_frame(g_iw, g_ih);
    for (double s : {0.3, 0.6, 1.0}) {
        g_strength = s;
        frame out = run("ps_cas", g_in, g_iw, g_ih, g_ow, g_oh, false, (float)s);
        EXPECT_LE(worst(out, g_ow, g_oh, cas_ref), 2) << s;
    }
}

static frame mirror(const frame &f, int w, int h)
{
    frame m(f.size());
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            m[(size_t)y * w + x] = f[(size_t)y * w + (w - 1 - x)];
    return m;
}

/* Flat stays flat, the output stays in the input's range, and a mirrored
 * input gives the mirrored output. */
static void check_properties(const char *shader, int iw, int ih, int ow, int oh, bool linear, float c2x,
                             int mirror_tolerance)
{
    frame flat((size_t)iw * ih, 0xFF3C78B4u);
    frame out = run(shader, flat, iw, ih, ow, oh, linear, c2x, c2x);
    for (uint32_t p : out)
        ASSERT_EQ(p & 0xFFFFFF, 0x3C78B4u) << shader;

    frame in((size_t)iw * ih);
    for (int y = 0; y < ih; y++)
        for (int x = 0; x < iw; x++)
            in[(size_t)y * iw + x] = ((x / 3 + y / 2) % 3 == 0) ? 0xFF204060u : (x * 7 + y) % 5 == 0 ? 0xFFC0A080u : 0xFF80C040u;
    out = run(shader, in, iw, ih, ow, oh, linear, c2x, c2x);
    for (uint32_t p : out)
        for (int c = 0; c < 3; c++) {
            int v = (p >> (8 * c)) & 0xFF, lo = 255, hi = 0;
            for (uint32_t q : {0xFF204060u, 0xFFC0A080u, 0xFF80C040u}) {
                lo = std::min(lo, (int)((q >> (8 * c)) & 0xFF));
                hi = std::max(hi, (int)((q >> (8 * c)) & 0xFF));
            }
            ASSERT_GE(v, lo - 1) << shader;
            ASSERT_LE(v, hi + 1) << shader;
        }
    frame mirrored = run(shader, mirror(in, iw, ih), iw, ih, ow, oh, linear, c2x, c2x);
    frame back = mirror(mirrored, ow, oh);
    int worst_diff = 0;
    for (size_t i = 0; i < out.size(); i++)
        for (int c = 0; c < 3; c++)
            worst_diff = std::max(worst_diff, abs((int)((out[i] >> (8 * c)) & 0xFF) - (int)((back[i] >> (8 * c)) & 0xFF)));
    EXPECT_LE(worst_diff, mirror_tolerance) << shader;
}

TEST_F(Gpu, FxaaProperties)
{
    check_properties("ps_fxaa", 24, 16, 24, 16, true, 0, 2);
    /* a diagonal edge is blended, a flat area beside it is not */
    int w = 24, h = 16;
    frame in((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            in[(size_t)y * w + x] = x > y ? 0xFFFFFFFFu : 0xFF000000u;
    frame out = run("ps_fxaa", in, w, h, w, h, true);
    int blended = 0;
    for (int y = 1; y < h - 1; y++)
        for (int x = 1; x < w - 1; x++) {
            uint32_t g = (out[(size_t)y * w + x] >> 8) & 0xFF;
            if (abs(x - y) <= 1 && g > 8 && g < 247)
                blended++;
        }
    EXPECT_GT(blended, 5);
    EXPECT_EQ(out[(size_t)2 * w + 20] & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(out[(size_t)14 * w + 3] & 0xFFFFFF, 0u);
}

TEST_F(Gpu, XbrProperties)
{
    check_properties("ps_xbr", 16, 12, 64, 48, false, 4.0f, 2);
    /* a straight vertical edge stays sharp; a 45-degree staircase gets its
     * corners filled, which the nearest upscale would not */
    int w = 16, h = 12, k = 4;
    frame in((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            in[(size_t)y * w + x] = x >= 8 ? 0xFFFFFFFFu : 0xFF000000u;
    frame out = run("ps_xbr", in, w, h, w * k, h * k, false, (float)k, (float)k);
    for (int y = 0; y < h * k; y++)
        for (int x = 0; x < w * k; x++)
            ASSERT_EQ(out[(size_t)y * w * k + x] & 0xFFFFFF, x >= 8 * k ? 0xFFFFFFu : 0u) << x << "," << y;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            in[(size_t)y * w + x] = x > y ? 0xFFFFFFFFu : 0xFF000000u;
    out = run("ps_xbr", in, w, h, w * k, h * k, false, (float)k, (float)k);
    int changed = 0;
    for (int y = 0; y < h * k; y++)
        for (int x = 0; x < w * k; x++)
            changed += (out[(size_t)y * w * k + x] & 0xFFFFFF) != (in[(size_t)(y / k) * w + x / k] & 0xFFFFFF);
    EXPECT_GT(changed, 2 * h);
}

/* Frames one texel wide or high, a single texel, and a picture smaller than
 * the frame (k below 1), as a window shrunk below the mode's size gives
 * them, with the constants the presenter hands each shader for that size:
 * the edge-keeping shaders keep a flat frame flat and the output inside the
 * input's range; bicubic and CAS, which overshoot by design, match their
 * formulas there as well. */
TEST_F(Gpu, DegenerateSizes)
{
    struct {
        const char *shader;
        bool linear;
        int iw, ih, ow, oh;
        float c2x;
    } kept[] = {
        {"ps_xbr", false, 1, 1, 8, 8, 8.0f},           {"ps_xbr", false, 1, 12, 4, 48, 4.0f},
        {"ps_xbr", false, 12, 1, 48, 4, 4.0f},         {"ps_xbr", false, 16, 12, 4, 3, 0.25f},
        {"ps_sharp_bilinear", true, 1, 1, 8, 8, 8.0f}, {"ps_sharp_bilinear", true, 1, 12, 4, 48, 4.0f},
        {"ps_sharp_bilinear", true, 12, 1, 48, 4, 4.0f}, {"ps_sharp_bilinear", true, 16, 12, 4, 3, 0.25f},
        {"ps_fxaa", true, 1, 1, 1, 1, 0.0f},           {"ps_fxaa", true, 1, 12, 1, 12, 0.0f},
        {"ps_fxaa", true, 12, 1, 12, 1, 0.0f},         {"ps_copy", true, 1, 1, 8, 8, 0.0f},
        {"ps_copy", false, 16, 12, 4, 3, 0.0f},
    };
    for (auto &c : kept) {
        SCOPED_TRACE(std::string(c.shader) + " " + std::to_string(c.iw) + "x" + std::to_string(c.ih) + " to " +
                     std::to_string(c.ow) + "x" + std::to_string(c.oh));
        check_properties(c.shader, c.iw, c.ih, c.ow, c.oh, c.linear, c.c2x, 255);
    }
    struct {
        int iw, ih, ow, oh;
    } sizes[] = {{1, 1, 8, 8}, {1, 12, 4, 48}, {12, 1, 48, 4}, {16, 12, 4, 3}};
    for (auto &z : sizes) {
        g_iw = z.iw, g_ih = z.ih, g_ow = z.ow, g_oh = z.oh;
        g_in = random_frame(g_iw, g_ih);
        frame out = run("ps_bicubic", g_in, g_iw, g_ih, g_ow, g_oh, true);
        EXPECT_LE(worst(out, g_ow, g_oh, bicubic_ref), 3) << z.iw << "x" << z.ih << " to " << z.ow << "x" << z.oh;
        g_ow = g_iw, g_oh = g_ih, g_strength = 1.0;
        out = run("ps_cas", g_in, g_iw, g_ih, g_ow, g_oh, false, 1.0f);
        EXPECT_LE(worst(out, g_ow, g_oh, cas_ref), 2) << z.iw << "x" << z.ih;
    }
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    spv_dir = argc > 1 ? argv[1] : ".";
    return RUN_ALL_TESTS();
}
