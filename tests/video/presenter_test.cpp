/* The presenter on this machine's device: the picture rectangle, the plain
 * or shader path as the compiler allows, black bars, the back buffer's
 * growth, and start-up without any HLSL compiler. */
#include "video_fixture.h"

#include <SDL.h>

#include <math.h>

TEST_F(Video, PictureRectangles)
{
    struct {
        s32 aspect;
        float t, b;
        double source;
        u32 mode_w, mode_h;
        s32 cw, ch, x, y, w, h;
    } cases[] = {
        {0, 0.0f, 1.0f, 0.0, 320, 200, 1280, 960, 0, 0, 1280, 960},
        {0, 0.0f, 1.0f, 0.0, 320, 200, 1920, 1080, 240, 0, 1440, 1080},
        {0, 0.125f, 0.875f, 0.0, 320, 200, 1920, 1080, 0, 0, 1920, 1080},
        {0, 0.0f, 1.0f, 0.0, 320, 200, 1000, 1000, 0, 125, 1000, 750},
        {0, 0.0f, 1.0f, 4.0 / 3.0, 320, 200, 1920, 1080, 240, 0, 1440, 1080},
        {0, 0.0f, 1.0f, 2.4, 320, 200, 1920, 1080, 0, 140, 1920, 800}, /* a 2304 x 960 frame */
        {0, 0.5f, 0.5f, 0.0, 320, 200, 1920, 1080, 240, 0, 1440, 1080}, /* no rows: taken as all */
        {1, 0.0f, 1.0f, 0.0, 320, 200, 1000, 700, 0, 0, 1000, 700},
        {2, 0.0f, 1.0f, 0.0, 320, 200, 1000, 700, 20, 50, 960, 600},
        {2, 0.0f, 1.0f, 0.0, 320, 200, 300, 150, 0, 0, 300, 150},
        {2, 0.0f, 1.0f, 0.0, 0, 0, 1000, 700, 20, 50, 960, 600}, /* no mode: 320 x 200 */
        {2, 0.0f, 1.0f, 0.0, 640, 480, 1920, 1080, 320, 60, 1280, 960},
        {0, 0.0f, 1.0f, 0.0, 320, 200, 1, 1, 0, 0, 1, 1},
    };
    for (auto &c : cases) {
        opt_aspect = c.aspect;
        video_crop_top = c.t;
        video_crop_bottom = c.b;
        video_source_aspect = c.source;
        video_width = c.mode_w;
        video_height = c.mode_h;
        s32 x, y, w, h;
        video_picture_rect(c.cw, c.ch, &x, &y, &w, &h);
        EXPECT_EQ(x, c.x) << c.aspect << " " << c.cw << "x" << c.ch;
        EXPECT_EQ(y, c.y) << c.aspect << " " << c.cw << "x" << c.ch;
        EXPECT_EQ(w, c.w) << c.aspect << " " << c.cw << "x" << c.ch;
        EXPECT_EQ(h, c.h) << c.aspect << " " << c.cw << "x" << c.ch;
    }
}

/* A crop whose top and bottom fall on the same frame row shows no whole
 * row: the plain path (no shaders) then shows every row, never an empty
 * source and so a black picture.  The frame has no black pixel. */
TEST_F(Video, PlainPathCropOfLessThanARowShowsTheFrame)
{
    std::vector<u32> frame(320 * 200);
    for (u32 y = 0; y < 200; y++)
        for (u32 x = 0; x < 320; x++)
            frame[(size_t)y * 320 + x] = 0xFF000000u | (0x40 + y) << 8 | 0x80;
    IDirect3DPixelShader9 *copy = ps_copy;
    ps_copy = 0; /* the plain path, whatever this machine's compiler built */
    opt_aspect = 1;
    set_client(640, 400);
    struct {
        float top, bottom; /* both round to frame row 101 */
    } cases[] = {{100.6f / 200, 100.9f / 200}, {0.505f, 0.505f}};
    std::vector<u32> white(320 * 200, 0xFFFFFFFFu);
    for (auto &c : cases) {
        video_crop_top = 0.0f, video_crop_bottom = 1.0f;
        present_frame(white, 320, 200); /* what an empty source would leave showing */
        video_crop_top = c.top;
        video_crop_bottom = c.bottom;
        picture p = present_frame(frame, 320, 200);
        ASSERT_EQ(p.w, 640);
        s32 black = 0; /* or white: not this frame */
        for (s32 y = 0; y < p.h; y++)
            for (s32 x = 0; x < p.w; x++)
                black += p.at(x, y) == 0xFF000000u || p.at(x, y) == 0xFFFFFFFFu;
        EXPECT_EQ(black, 0) << c.top << " " << c.bottom;
        EXPECT_EQ(p.at(320, 0), frame[0]) << "the first row at the top";
        EXPECT_EQ(p.at(320, 399), frame[199 * 320]) << "the last row at the bottom";
    }
    ps_copy = copy;
}

/* Filter 0 at whole multiples: every output pixel is its source pixel. */
TEST_F(Video, NearestIsPixelExactAtWholeMultiples)
{
    std::vector<u32> frame = pattern_frame(320, 200);
    for (s32 k : {2, 3}) {
        set_client(320 * k, 200 * k);
        picture p = present_frame(frame, 320, 200);
        ASSERT_EQ(p.w, 320 * k);
        s32 bad = 0;
        for (s32 y = 0; y < p.h; y++)
            for (s32 x = 0; x < p.w; x++)
                bad += p.at(x, y) != frame[(size_t)(y / k) * 320 + x / k];
        EXPECT_EQ(bad, 0) << "scale " << k;
    }
}

TEST_F(Video, BilinearIsWithinThreeOfTheReference)
{
    opt_filter = 1;
    std::vector<u32> frame = pattern_frame(160, 100);
    set_client(640, 400);
    picture p = present_frame(frame, 160, 100);
    ASSERT_EQ(p.w, 640);
    EXPECT_LE(worst_difference(p, frame, 160, 100), 3);
}

TEST_F(Video, BlackBarsBesideAFourThreePicture)
{
    std::vector<u32> white(320 * 200, 0xFFFFFFFFu);
    struct {
        s32 cw, ch, x, y, w, h; /* the client and the picture in it */
    } cases[] = {
        {1280, 720, 160, 0, 960, 720},  /* bars left and right */
        {1280, 1200, 0, 120, 1280, 960}, /* bars above and below */
    };
    for (auto &c : cases) {
        set_client(c.cw, c.ch);
        opt_aspect = 1; /* first a picture over the whole client */
        present_frame(white, 320, 200);
        opt_aspect = 0;
        picture p = present_frame(white, 320, 200);
        ASSERT_EQ(p.w, c.cw);
        s32 wrong = 0;
        for (s32 y = 0; y < p.h; y++)
            for (s32 x = 0; x < p.w; x++) {
                bool inside = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
                wrong += p.at(x, y) != (inside ? 0xFFFFFFFFu : 0xFF000000u);
            }
        EXPECT_EQ(wrong, 0) << c.cw << "x" << c.ch;
    }
}

TEST_F(Video, BackBufferGrowsOnceAndNeverShrinks)
{
    std::vector<u32> frame = pattern_frame(320, 200);
    set_client(640, 480);
    video_present(frame.data(), 320, 200);
    u32 resets = video_reset_count;
    u32 bw = present_params.BackBufferWidth, bh = present_params.BackBufferHeight;
    s32 w = (s32)bw + 64, h = (s32)bh > 900 ? (s32)bh : 900;
    set_client(w, h);
    video_present(frame.data(), 320, 200);
    EXPECT_EQ(video_reset_count, resets + 1);
    EXPECT_EQ(present_params.BackBufferWidth, (u32)w);
    EXPECT_EQ(present_params.BackBufferHeight, (u32)h > bh ? (u32)h : bh);
    picture p = read_back();
    EXPECT_EQ(p.w, w) << "the picture is shown after the reset";
    video_present(frame.data(), 320, 200);
    set_client(640, 480);
    video_present(frame.data(), 320, 200);
    EXPECT_EQ(video_reset_count, resets + 1);
    EXPECT_EQ(present_params.BackBufferWidth, (u32)w);
}

/* XQ_SHOTOUT: the shot is the presented picture, the client area with its
 * black bars, equal to the back buffer read back. */
TEST_F(Video, PresentedPictureShotEqualsTheReadBack)
{
    opt_aspect = 0;
    opt_filter = 1;
    set_client(900, 600);
    video_set_mode(320, 200, 8);
    for (u32 i = 0; i < 256; i++)
        video_set_dac(i, i & 0x3F, (i >> 2) & 0x3F, (i * 7) & 0x3F);
    for (u32 y = 0; y < 200; y++)
        for (u32 x = 0; x < 320; x++)
            guest_write8(VGA_WINDOW_BASE + y * 320 + x, (u8)(x * 3 + y * 5));

    std::string dir = test_temp_dir("shotout");
    char old[MAX_PATH];
    GetCurrentDirectoryA(sizeof old, old);
    SetCurrentDirectoryA(dir.c_str());
    _putenv("XQ_SHOT=1000");
    _putenv("XQ_SHOTOUT=1");
    shot_period_ms = -1;
    shot_next_ms = 0;
    shot_counter = 0;
    video_frame(1);
    _putenv("XQ_SHOT=");
    _putenv("XQ_SHOTOUT=");
    shot_period_ms = 0;
    SetCurrentDirectoryA(old);
    picture back = read_back();

    SDL_Surface *s = SDL_LoadBMP((dir + "\\shots\\shot_0000.bmp").c_str());
    ASSERT_TRUE(s) << SDL_GetError();
    SDL_Surface *shot = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(s);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->w, 900);
    EXPECT_EQ(shot->h, 600);
    ASSERT_EQ(back.w, 900);
    s32 bad = 0;
    for (s32 y = 0; y < shot->h && y < back.h; y++) {
        const u32 *row = (const u32 *)((const u8 *)shot->pixels + (size_t)y * shot->pitch);
        for (s32 x = 0; x < shot->w && x < back.w; x++)
            bad += row[x] != back.at(x, y);
    }
    EXPECT_EQ(bad, 0);
    /* a black bar (the picture is 800 x 600 at x = 50) and the picture */
    const u32 *mid = (const u32 *)((const u8 *)shot->pixels + (size_t)300 * shot->pitch);
    EXPECT_EQ(mid[10], 0xFF000000u);
    EXPECT_NE(mid[450], 0xFF000000u);
    SDL_FreeSurface(shot);
    video_load_grey_ramp(); /* as video_init left them, for the tests after */
    video_set_mode(0, 0, 0);
}

/* No mode: every built frame paints the whole client black again, also
 * after something else was drawn or the window changed size. */
TEST_F(Video, NoModePaintsBlackAtEveryFrame)
{
    video_set_mode(0, 0, 0);
    std::vector<u32> white(16, 0xFFFFFFFFu);
    struct {
        s32 cw, ch;
    } clients[] = {{640, 480}, {640, 480}, {900, 600}, {900, 600}};
    for (auto &c : clients) {
        set_client(c.cw, c.ch);
        video_present(white.data(), 4, 4); /* what the client showed before */
        video_last_frame_ms = 0;           /* an unforced frame is due */
        video_frame(0);
        picture p = read_back();
        ASSERT_EQ(c.cw, p.w);
        s32 lit = 0;
        for (u32 v : p.px)
            lit += v != 0xFF000000u;
        EXPECT_EQ(0, lit) << c.cw << "x" << c.ch;
    }
}

/* A stand-in compiler: its answer, its code and its message text. */
typedef HRESULT(WINAPI *create_blob_t)(SIZE_T, ID3DBlob **);
static HRESULT stand_in_answer;
static const char *stand_in_code, *stand_in_messages;

static ID3DBlob *text_blob(const char *text)
{
    static create_blob_t create;
    if (!create) {
        HMODULE lib = LoadLibraryA("d3dcompiler_47.dll");
        create = lib ? (create_blob_t)(void *)GetProcAddress(lib, "D3DCreateBlob") : 0;
    }
    ID3DBlob *b = 0;
    if (!text || !create || FAILED(create(strlen(text), &b)))
        return 0;
    memcpy(b->GetBufferPointer(), text, strlen(text));
    return b;
}

static HRESULT WINAPI stand_in_compile(LPCVOID, SIZE_T, LPCSTR, const void *, void *, LPCSTR, LPCSTR, UINT, UINT,
                                       ID3DBlob **code, ID3DBlob **messages)
{
    *code = text_blob(stand_in_code);
    if (messages)
        *messages = text_blob(stand_in_messages);
    return stand_in_answer;
}

/* The compiler's answer decides: success hands back its code whatever its
 * messages say (a warning that names an error included); a failure hands
 * back nothing and logs the messages. */
TEST_F(Video, CompileFollowsTheCompilersAnswer)
{
    ASSERT_TRUE(text_blob("x")) << "no blob maker";
    struct {
        HRESULT answer;
        const char *code, *messages;
        const char *want_code; /* 0: none */
        bool logged;
    } cases[] = {
        {S_OK, "CODE", 0, "CODE", false},
        {S_OK, "CODE", "post(3,1): warning X3206: implicit truncation; error-prone cast", "CODE", false},
        {S_OK, "CODE", "error", "CODE", false},
        {E_FAIL, 0, "post(1,1): error X3000: syntax error", 0, true},
        {E_FAIL, "CODE", "errors", 0, true},
        {S_OK, 0, 0, 0, false}, /* success without code: nothing to copy */
    };
    d3d_compile_t real = d3d_compile_fn;
    d3d_compile_fn = stand_in_compile;
    for (auto &c : cases) {
        stand_in_answer = c.answer;
        stand_in_code = c.code;
        stand_in_messages = c.messages;
        test_log_begin();
        u32 size = 0;
        u8 *code = video_compile_shader("float4 main() : COLOR { return 0; }", "ps_3_0", &size);
        std::string got = code ? std::string((const char *)code, size) : "<none>";
        EXPECT_EQ(c.want_code ? c.want_code : "<none>", got) << (c.messages ? c.messages : "");
        EXPECT_EQ(c.logged, test_log_text().find("video: shader error: ") != std::string::npos)
            << (c.messages ? c.messages : "");
        free(code);
    }
    d3d_compile_fn = real;
}
