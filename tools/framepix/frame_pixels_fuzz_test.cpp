/* Random frames through the conversions, movie lines and the letterbox crop,
 * under ASan and UBSan: every frame size from 1 row up, client sizes 0 and 1
 * included, random palettes; the crop must stay inside the frame. */
#include "frame_pixels.h"

#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <vector>

namespace {

TEST(FramePixelsFuzz, CropStaysInsideTheFrame)
{
    std::mt19937 rng(20261213);
    const int widths[] = {1, 2, 3, 320, 640, 800, 1024};
    const int clients[][2] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}, {1, 1200}, {1920, 1}, {1600, 900}, {1280, 960},
                              {3840, 1600}, {7, 3}};
    uint8_t dac[256][3];
    uint32_t palette[256];
    for (int round = 0; round < 400; round++) {
        for (auto &e : dac)
            for (auto &c : e)
                c = (uint8_t)rng();
        pix_build_palette(dac, palette);
        int width = widths[rng() % 7];
        int height = 1 + (int)(rng() % 1200);
        if ((size_t)width * height > 1024 * 768)
            height = 1024 * 768 / width;
        std::vector<uint8_t> frame((size_t)width * height);
        int first = (int)(rng() % height), end = first + (int)(rng() % (height - first + 1));
        for (int r = 0; r < height; r++)
            for (int x = 0; x < width; x++)
                frame[(size_t)r * width + x] = r >= first && r < end ? (uint8_t)rng() : (uint8_t)(rng() % 4);
        if (rng() % 5 == 0) { /* a stale adopted crop from another mode */
            crop_first_row = (int32_t)(rng() % 2000) - 500;
            crop_end_row = (int32_t)(rng() % 2000) - 500;
            crop_centre = (double)(rng() % 3000) - 1000.0;
        }
        const int *client = clients[rng() % 10];
        int32_t ws = 1 + (int32_t)(rng() % 2);
        uint64_t now = (uint64_t)round * 16;
        for (int step = 0; step < 3; step++) {
            crop_update(frame.data(), width, height, palette, client[0], client[1], ws, now + (uint64_t)step * 300);
            ASSERT_GE(crop_first_row, 0);
            ASSERT_LE(crop_end_row, height);
            ASSERT_LT(crop_first_row, crop_end_row);
            ASSERT_GE(video_crop_top, 0.0f);
            ASSERT_LE(video_crop_bottom, 1.0f);
        }
        std::vector<uint32_t> argb((size_t)width * height);
        pix_convert8(frame.data(), palette, argb.data(), (uint32_t)argb.size());
        pix_movie_lines(argb.data(), (uint32_t)width, (uint32_t)height);
        std::vector<uint16_t> words(frame.size() / 2 + 1);
        for (auto &w : words)
            w = (uint16_t)rng();
        pix_convert15(words.data(), argb.data(), (uint32_t)words.size() - 1);
        pix_convert16(words.data(), argb.data(), (uint32_t)words.size() - 1);
        (void)pix_frame_hash(frame.data(), (uint32_t)frame.size());
    }
}

/* The first frame of a smaller mode with the crop of the mode before still
 * adopted (rows 500..700, a Widescreen 2 centre at 600), black or with a
 * picture: the crop is taken back inside the frame before any row is read,
 * so neither the frame nor the previous-frame copy is read past its end. */
TEST(FramePixelsFuzz, StaleCropOfABiggerModeReadsOnlyTheFrame)
{
    uint32_t palette[256];
    for (uint32_t i = 0; i < 256; i++)
        palette[i] = 0xFF000000u | i * 0x010101u;
    struct {
        int32_t width, height, first, end;
    } shapes[] = {{320, 200, 500, 700}, {320, 200, 190, 700}, {320, 240, 239, 100000}, {640, 480, 600, 768}};
    for (auto &z : shapes)
        for (int picture = 0; picture <= 1; picture++)
            for (int32_t ws = 1; ws <= 2; ws++) {
                std::vector<uint8_t> frame((size_t)z.width * z.height, 0);
                if (picture)
                    for (int32_t r = z.height / 4; r < z.height * 3 / 4; r++)
                        memset(&frame[(size_t)r * z.width], 200, (size_t)z.width);
                crop_first_row = z.first;
                crop_end_row = z.end;
                crop_pending_first = -1;
                crop_centre = (z.first + z.end) / 2.0;
                crop_update(frame.data(), z.width, z.height, palette, 1600, 900, ws, 1000);
                ASSERT_GE(crop_first_row, 0) << z.height << " " << picture << " " << ws;
                ASSERT_LE(crop_end_row, z.height) << z.height << " " << picture << " " << ws;
                ASSERT_LT(crop_first_row, crop_end_row) << z.height << " " << picture << " " << ws;
            }
}

TEST(FramePixelsFuzz, ConversionsWidenEveryValue)
{
    for (uint32_t v = 0; v < 64; v++)
        EXPECT_EQ(v * 4 + v / 16, pix_dac_to_8bit(v));
    EXPECT_EQ(0xFFu, pix_dac_to_8bit(0x3F));
    EXPECT_EQ(0x82u, pix_dac_to_8bit(0x20));
    for (uint32_t p = 0; p < 0x10000; p++) {
        uint16_t w = (uint16_t)p;
        uint32_t out15, out16;
        pix_convert15(&w, &out15, 1);
        pix_convert16(&w, &out16, 1);
        ASSERT_EQ(0xFF000000u, out15 & 0xFF000000u);
        ASSERT_EQ(out15, [&] { uint16_t x = (uint16_t)(w ^ 0x8000); uint32_t o; pix_convert15(&x, &o, 1); return o; }());
        ASSERT_EQ((p >> 11) << 3 | (p >> 11) >> 2, out16 >> 16 & 0xFF);
    }
}

} // namespace
