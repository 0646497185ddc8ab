/* frame_pixels.cpp: conversions, movie lines, the frame hash and the
 * letterbox crop of frame building. */
#include "frame_pixels.h"

#include <math.h>
#include <string.h>

uint32_t pix_dac_to_8bit(uint32_t v)
{
    v &= 0x3F;
    // Widens 6 bits to 8 by repeating the top bits: 63 gives 252 + 3 = 255, 32 gives 130 and 0
    // stays 0.
    return v * 4 + v / 16;
}

void pix_build_palette(const uint8_t dac[256][3], uint32_t out[256])
{
    for (int i = 0; i < 256; i++)
        out[i] = 0xFF000000u | pix_dac_to_8bit(dac[i][0]) << 16 | pix_dac_to_8bit(dac[i][1]) << 8 |
                 pix_dac_to_8bit(dac[i][2]);
}

void pix_convert8(const uint8_t *src, const uint32_t palette[256], uint32_t *dst, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        dst[i] = palette[src[i]];
}

// Bit replication reaches full scale: widen5(31) = 248 | 7 = 255 and widen6(63) = 252 | 3 = 255.
static inline uint32_t widen5(uint32_t x) { return x << 3 | x >> 2; }
static inline uint32_t widen6(uint32_t x) { return x << 2 | x >> 4; }

void pix_convert15(const uint16_t *src, uint32_t *dst, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        uint32_t p = src[i];
        // The layout is 5-5-5 with the top bit ignored.
        dst[i] = 0xFF000000u | widen5(p >> 10 & 31) << 16 | widen5(p >> 5 & 31) << 8 | widen5(p & 31);
    }
}

void pix_convert16(const uint16_t *src, uint32_t *dst, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        uint32_t p = src[i];
        // The layout is 5-6-5, with green keeping its sixth bit.
        dst[i] = 0xFF000000u | widen5(p >> 11 & 31) << 16 | widen6(p >> 5 & 63) << 8 | widen5(p & 31);
    }
}

static int row_is_black(const uint32_t *row, uint32_t width)
{
    for (uint32_t x = 0; x < width; x++)
        if (row[x] & 0xFFFFFFu)
            return 0;
    return 1;
}

void pix_movie_lines(uint32_t *pixels, uint32_t width, uint32_t rows)
{
    if (rows <= 1)
        return;
    // Only odd rows are filled, each from the even row above, so a black odd row under a black row
    // stays black.
    for (uint32_t y = 1; y < rows; y += 2) {
        uint32_t *row = pixels + (uint64_t)y * width;
        uint32_t *above = row - width;
        if (row_is_black(row, width) && !row_is_black(above, width))
            memcpy(row, above, (size_t)width * 4);
    }
}

uint32_t pix_frame_hash(const uint8_t *src, uint32_t bytes)
{
    // Uses FNV-1a's 32-bit offset basis and prime, sampling words 0, 7, 14 and so on; bytes past
    // the last whole word are ignored, and fewer than 4 bytes return the basis.
    uint32_t hash = 0x811C9DC5u;
    uint32_t words = bytes / 4;
    for (uint32_t i = 0; i < words; i += 7) {
        uint32_t w;
        // memcpy reads the word without assuming the source is aligned.
        memcpy(&w, src + (size_t)i * 4, 4);
        hash = (hash ^ w) * 0x01000193u;
    }
    return hash;
}

/* ---- the letterbox crop --------------------------------------------------- */

float video_crop_top = 0.0f;
float video_crop_bottom = 1.0f;
int32_t crop_first_row = 0;
int32_t crop_end_row = 200;
int32_t crop_pending_first = -1;
int32_t crop_pending_end = -1;
uint64_t crop_pending_since;
double crop_centre = -1.0;
uint8_t crop_prev_frame[CROP_PREV_WIDTH * CROP_PREV_ROWS];

void crop_none(int32_t height)
{
    video_crop_top = 0.0f;
    video_crop_bottom = 1.0f;
    crop_first_row = 0;
    crop_end_row = height;
}

/* A row holds picture when more than 2 of its even columns are brighter
 * than a sum of 36 over red, green and blue. */
static int row_has_picture(const uint8_t *row, int32_t width, const uint32_t palette[256])
{
    int bright = 0;
    for (int32_t x = 0; x < width; x += 2) {
        uint32_t c = palette[row[x]];
        // Brightness comes from the palette's 8-bit components; the third bright even column ends
        // the scan.
        if ((c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF) > 36 && ++bright > 2)
            return 1;
    }
    return 0;
}

/* Widescreen 2 follows the action: the rows where the picture changed since
 * the previous frame pull the centre towards them. */
static void crop_follow_action(const uint8_t *src, int32_t width, int32_t height, int32_t first, int32_t end,
                               double base)
{
    // Only 320-wide frames of up to 240 rows are compared with the previous frame; other sizes
    // keep the centre at base.
    if (width != CROP_PREV_WIDTH || height > CROP_PREV_ROWS) {
        crop_centre = base;
        return;
    }
    int64_t sum = 0, weighted = 0;
    for (int32_t r = first; r < end; r++) {
        const uint8_t *row = src + (size_t)r * CROP_PREV_WIDTH;
        const uint8_t *prev = crop_prev_frame + (size_t)r * CROP_PREV_WIDTH;
        int64_t changes = 0;
        for (int32_t x = 0; x < CROP_PREV_WIDTH; x += 2)
            changes += row[x] != prev[x];
        sum += changes;
        weighted += (int64_t)r * changes;
    }
    // Stored after comparing, so the next call compares against this frame.
    memcpy(crop_prev_frame, src, (size_t)height * CROP_PREV_WIDTH);
    int64_t span = end - first;
    // At most 160 columns per row are sampled, so the upper limit drops near-total change such as
    // a scene cut; otherwise the centre moves 6% of the way towards the change-weighted row, e.g.
    // base 100 and mean 150 give 103.
    if (sum > 40 && sum < span * 120)
        crop_centre = base + ((double)(weighted / sum) - base) * 0.06;
    else
        crop_centre = base;
}

static void crop_adopt(int32_t start, int32_t end)
{
    crop_first_row = start;
    crop_end_row = end;
    crop_pending_first = -1;
}

void crop_update(const uint8_t *src, int32_t width, int32_t height, const uint32_t palette[256],
                 int32_t client_w, int32_t client_h, int32_t widescreen, uint64_t now)
{
    if (height <= 0 || width <= 0 || client_w <= 0 || client_h <= 0) {
        crop_none(height > 0 ? height : 0);
        return;
    }
    // Adopted rows that are invalid for this height are reset to the full frame.
    if (crop_end_row > height || crop_first_row < 0 || crop_end_row - crop_first_row <= 0) {
        crop_first_row = 0;
        crop_end_row = height;
    }
    // The rows that fit at 4:3 in the client aspect, rounded up: 200 rows in 1920x1080 gives 150;
    // a client of 4:3 or taller gives at least height, which means no crop.
    double v = ceil(height * (4.0 / 3.0) / ((double)client_w / (double)client_h));
    int32_t visible = v >= (double)height ? height : (int32_t)v;
    if (visible >= height) {
        crop_none(height);
        return;
    }

    int32_t first = -1, last = -1;
    for (int32_t r = 0; r < height; r++) {
        if (row_has_picture(src + (size_t)r * width, width, palette)) {
            if (first < 0)
                first = r;
            last = r;
        }
    }
    int32_t end;
    // An all-dark frame keeps the adopted rows as the picture.
    if (first < 0) {
        first = crop_first_row;
        end = crop_end_row;
    } else {
        end = last + 1;
    }
    int32_t span = end - first;

    int32_t size, start;
    if (widescreen == 1) {
        // Widescreen 1 shows at least the whole picture span, centred on it, even when that is
        // taller than visible.
        size = visible > span ? visible : span;
        start = (first + end) / 2 - size / 2;
    } else {
        size = visible;
        double mid = (first + end) * 0.5;
        // The previous centre is kept while it lies inside the picture; otherwise the picture's
        // midpoint is used.
        double base = crop_centre >= 0.0 && crop_centre >= first && crop_centre <= end ? crop_centre : mid;
        crop_follow_action(src, width, height, first, end, base);
        // A picture shorter than the window is centred; otherwise the window is placed on the
        // rounded centre and clamped inside the picture.
        if (size > span) {
            start = (int32_t)(mid - size * 0.5);
        } else {
            start = (int32_t)(crop_centre - size * 0.5 + 0.5);
            if (start < first)
                start = first;
            if (start + size > end)
                start = end - size;
        }
    }
    if (start < 0)
        start = 0;
    int32_t new_end = start + size;
    if (new_end > height) {
        start = height - size;
        new_end = height;
    }

    // Growing beyond the adopted rows, or any change in Widescreen 2, is adopted at once; a
    // narrower crop must stay unchanged for more than CROP_SHRINK_DELAY_MS before it is adopted.
    if (start < crop_first_row || new_end > crop_end_row || widescreen == 2) {
        crop_adopt(start, new_end);
    } else if (start == crop_first_row && new_end == crop_end_row) {
        crop_pending_first = -1;
    } else if (start == crop_pending_first && new_end == crop_pending_end) {
        if (now - crop_pending_since > CROP_SHRINK_DELAY_MS)
            crop_adopt(start, new_end);
    } else {
        // A new candidate restarts the delay.
        crop_pending_first = start;
        crop_pending_end = new_end;
        crop_pending_since = now;
    }
    // Fractions of the adopted rows, e.g. rows 25..175 of 200 give 0.125 and 0.875.
    video_crop_top = (float)crop_first_row / (float)height;
    video_crop_bottom = (float)crop_end_row / (float)height;
}
