// Coverage-guided fuzzing of frame building's pixel work (runtime/video/
// frame_pixels.cpp): a run of frames of one video mode as the frame builder
// hands them over, with the palette the game set, the client size the user
// dragged the window to and the Widescreen setting; the letterbox crop
// carries its state from frame to frame (and, when the input says so, a
// stale crop from another mode).
//
// The input: mode(1) client_w(2) client_h(2) flags(1) frames(1) a(1) b(1)
// c(1) step_ms(2) stale_first(2) stale_end(2) stale_centre(2), then the
// bytes P the palette and the pictures are made of: the 6-bit DAC is P's
// first 768 bytes (P repeated); rows above a * height / 256 and from
// height - b * height / 256 on are colour 0 (a letterbox), and row r of
// frame k between them is P read on from (7 * r + k * c) % |P| (P
// repeated).  Flags bit 0: Widescreen 2 (else 1);
// bit 1: a stale crop; bit 2: the CRT's double scan (rows halved from 400
// on); bit 3: movie lines.  After each frame the crop lies inside the frame.
//
// build: runtime/video/frame_pixels.cpp -Iruntime/video
// seeds: for m in 0 1 2 5 6; do printf "\\00$m\\200\\007\\070\\004\\00$m\\005\\001\\003\\007\\020\\000\\000\\000\\000\\000\\000\\000" > "$corpus/mode$m"; head -c 2000 /dev/zero | tr '\0' '\077' >> "$corpus/mode$m"; printf '\000\001\002\003' >> "$corpus/mode$m"; done
#include "frame_pixels.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

struct mode {
    uint32_t width, height, bpp;
};

// The modes the video BIOS sets.
static const mode modes[] = {
    {320, 200, 8}, {640, 400, 8}, {640, 480, 8}, {800, 600, 8}, {1024, 768, 8},
    {320, 200, 15}, {320, 200, 16}, {640, 480, 15}, {640, 480, 16}, {800, 600, 15}, {800, 600, 16},
};

static uint32_t take(const uint8_t **p, size_t *left, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++) {
        if (*left) {
            v |= (uint32_t)**p << (8 * i);
            (*p)++, (*left)--;
        }
    }
    return v;
}

static void check_crop(int32_t height)
{
    if (crop_first_row < 0 || crop_end_row > height || crop_first_row >= crop_end_row)
        abort();
    if (!(video_crop_top >= 0.0f) || !(video_crop_bottom <= 1.0f) || !(video_crop_top < video_crop_bottom))
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const uint8_t *p = data;
    size_t left = size;
    const mode m = modes[take(&p, &left, 1) % (sizeof modes / sizeof *modes)];
    int32_t client_w = (int16_t)take(&p, &left, 2), client_h = (int16_t)take(&p, &left, 2);
    uint32_t flags = take(&p, &left, 1);
    uint32_t frames = 1 + take(&p, &left, 1) % 6;
    uint32_t a = take(&p, &left, 1), b = take(&p, &left, 1), c = take(&p, &left, 1);
    uint32_t step_ms = take(&p, &left, 2);
    int32_t stale_first = (int16_t)take(&p, &left, 2), stale_end = (int16_t)take(&p, &left, 2);
    double stale_centre = (int16_t)take(&p, &left, 2);
    if (left == 0)
        return 0;
    const uint8_t *P = p;
    size_t n = left;

    uint8_t dac[256][3];
    for (size_t i = 0; i < 768; i++)
        dac[i / 3][i % 3] = P[i % n];
    uint32_t palette[256];
    pix_build_palette(dac, palette);

    crop_none(200);
    crop_centre = -1.0;
    crop_pending_first = -1;
    if (flags & 2) {
        crop_first_row = stale_first;
        crop_end_row = stale_end;
        crop_centre = stale_centre;
    }
    int32_t widescreen = flags & 1 ? 2 : 1;
    uint32_t bytes_per = m.bpp == 8 ? 1 : 2;
    size_t frame_bytes = (size_t)m.width * m.height * bytes_per;
    std::vector<uint8_t> frame(frame_bytes);
    std::vector<uint32_t> argb((size_t)m.width * m.height);
    // P repeated to a row's length past any starting offset
    size_t row_bytes = (size_t)m.width * bytes_per;
    std::vector<uint8_t> tiled(n + row_bytes);
    for (size_t i = 0; i < tiled.size(); i++)
        tiled[i] = P[i % n];
    uint32_t top = a * m.height / 256, bottom = m.height - b * m.height / 256;
    uint64_t now = 1000;
    for (uint32_t k = 0; k < frames; k++, now += step_ms) {
        for (uint32_t r = 0; r < m.height; r++) {
            uint8_t *row = &frame[(size_t)r * row_bytes];
            if (r < top || r >= bottom)
                memset(row, 0, row_bytes);
            else
                memcpy(row, &tiled[((size_t)r * 7 + (size_t)k * c) % n], row_bytes);
        }
        pix_frame_hash(frame.data(), (uint32_t)frame_bytes);
        if (m.bpp == 8) {
            if (client_w > 0 && client_h > 0)
                crop_update(frame.data(), (int32_t)m.width, (int32_t)m.height, palette, client_w, client_h,
                            widescreen, now);
            else
                crop_none((int32_t)m.height);
            check_crop((int32_t)m.height);
            pix_convert8(frame.data(), palette, argb.data(), m.width * m.height);
        } else {
            uint32_t rows = (flags & 4) && m.height > 399 ? m.height / 2 : m.height;
            // a 16-bit copy: the frame builder reads the store as words
            std::vector<uint16_t> words((size_t)rows * m.width);
            memcpy(words.data(), frame.data(), words.size() * 2);
            if (m.bpp == 15)
                pix_convert15(words.data(), argb.data(), rows * m.width);
            else
                pix_convert16(words.data(), argb.data(), rows * m.width);
            if ((flags & 8) && rows > 1)
                pix_movie_lines(argb.data(), m.width, rows);
            for (size_t i = 0; i < (size_t)rows * m.width; i++)
                if ((argb[i] >> 24) != 0xFF)
                    abort();
        }
    }
    return 0;
}
