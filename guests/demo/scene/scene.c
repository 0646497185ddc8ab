/* scene.c: the demo's pictures (see scene.h). */
#include "scene.h"

/* A triangle wave over a period of 2n that rises from 0 to n and falls back, so values in 0..n.
   For example, n = 240 and v = 300 gives 300 % 480 = 300, which is not below 240, so 480 − 300 =
   180. */
static uint32_t tri(uint32_t v, uint32_t n)
{
    v %= 2 * n;
    return v < n ? v : 2 * n - v;
}

static uint32_t clamp31(uint32_t v)
{
    /* rgb15 masks each channel with & 31, so an unclamped 35 would wrap to 3. Clamping keeps a
       lifted channel at full brightness instead. */
    return v > 31 ? 31 : v;
}

static void background_row(uint16_t *row, uint32_t y, uint32_t a, uint32_t scheme)
{
    /* Runs from 0 on the top row to 31 on the last row (199 * 31 / 199). */
    uint32_t grad = y * 31 / (SCENE_H - 1);
    uint32_t r, g, b;
    if (scheme == 1) {
        r = 4, g = grad, b = 31 - grad / 2;
    } else if (scheme == 2) {
        r = grad / 2, g = 31 - grad / 2, b = 6;
    } else {
        r = grad, g = 8, b = 31 - grad;
    }
    for (uint32_t x = 0; x < SCENE_W; x++) {
        /* Diagonal bands 16 pixels wide along x + 2y that move 4 pixels a tick. Every second band
           is lifted by 4. */
        uint32_t lift = ((x + 2 * y + 4 * a) >> 4) & 1 ? 4 : 0;
        row[x] = rgb15(clamp31(r + lift), clamp31(g + lift), clamp31(b + lift));
    }
    /* From row 170 down, the rows are replaced by ground stripes 8 pixels wide that scroll 2
       pixels a tick. */
    if (y >= 170)
        for (uint32_t x = 0; x < SCENE_W; x++)
            row[x] = ((x + 2 * a) >> 3) & 1 ? rgb15(6, 14, 4) : rgb15(4, 10, 3);
}

static void put(uint16_t *dst, int32_t x, int32_t y, uint16_t c)
{
    /* Clips to the picture, so the sun, ship and pointer may reach past its edges. */
    if (x >= 0 && y >= 0 && x < SCENE_W && y < SCENE_H)
        dst[y * SCENE_W + x] = c;
}

static void draw_sun(uint16_t *dst, uint32_t a)
{
    /* The centre moves between x 40..280 and y 30..140. The disc has radius 14 (196 = 14 * 14). */
    int32_t cx = 40 + (int32_t)tri(a * 4, 240), cy = 30 + (int32_t)tri(a * 3, 110);
    for (int32_t dy = -14; dy <= 14; dy++)
        for (int32_t dx = -14; dx <= 14; dx++)
            if (dx * dx + dy * dy <= 196)
                put(dst, cx + dx, cy + dy, rgb15(31, 28, 6));
}

static void draw_ship(uint16_t *dst, const scene_state *s)
{
    for (int32_t y = 0; y < SHIP_SIZE; y++)
        for (int32_t x = 0; x < SHIP_SIZE; x++) {
            /* Colour 0 is skipped as transparent. Without a ship image, a white 16 x 16 square is
               drawn. */
            uint16_t c = s->ship ? s->ship[y * SHIP_SIZE + x] : rgb15(31, 31, 31);
            if (c)
                put(dst, s->ship_x + x, s->ship_y + y, c);
        }
}

static void draw_pointer(uint16_t *dst, int32_t px, int32_t py)
{
    /* Two arms of 9 pixels each; the centre pixel is written by both. */
    for (int32_t d = -4; d <= 4; d++) {
        put(dst, px + d, py, rgb15(31, 31, 31));
        put(dst, px, py + d, rgb15(31, 31, 31));
    }
}

void scene_draw(uint16_t *dst, uint32_t t, const scene_state *s)
{
    /* Clamped tick: from SCENE_HOLD_TICK on, every frame repeats. */
    uint32_t a = t < SCENE_HOLD_TICK ? t : SCENE_HOLD_TICK;
    for (uint32_t y = 0; y < SCENE_H; y++)
        background_row(dst + y * SCENE_W, y, a, s->scheme % 3);
    draw_sun(dst, a);
    draw_ship(dst, s);
    /* The order matters: the frame covers the sun and ship, but the pointer is drawn last and
       stays visible on top of it. */
    if (s->ended)
        for (int32_t y = 0; y < SCENE_H; y++)
            for (int32_t x = 0; x < SCENE_W; x++)
                if (x < 4 || y < 4 || x >= SCENE_W - 4 || y >= SCENE_H - 4)
                    dst[y * SCENE_W + x] = rgb15(31, 31, 31);
    draw_pointer(dst, s->pointer_x, s->pointer_y);
}

void scene_palette(uint8_t *rgb, uint32_t t)
{
    uint32_t a = t < SCENE_HOLD_TICK ? t : SCENE_HOLD_TICK;
    for (uint32_t i = 0; i < 256; i++) {
        uint8_t *e = rgb + 3 * i;
        /* Entry 0 and entries 240..255 are black, except PALETTE_TEXT, which is full white (63). */
        if (i == 0 || i >= 240) {
            uint8_t v = i == PALETTE_TEXT ? 63 : 0;
            e[0] = e[1] = e[2] = v;
            continue;
        }
        uint32_t p = i * 2 + a * 3;
        /* Three phases 43 apart on a period of 128. For example, i = 1 and a = 0 give p = 2, so r
           = 2, g = 45 and b = 128 − 88 = 40. The wave can reach 64, which is one above the 6-bit
           DAC maximum, hence the clamps below. */
        uint32_t r = tri(p, 64), g = tri(p + 43, 64), b = tri(p + 86, 64);
        e[0] = (uint8_t)(r > 63 ? 63 : r);
        e[1] = (uint8_t)(g > 63 ? 63 : g);
        e[2] = (uint8_t)(b > 63 ? 63 : b);
    }
}

/* 3 x 5 glyphs, one bit a pixel, the top row in the high bits. */
static uint32_t glyph(char c)
{
    static const char chars[] = "0123456789ABCDEFKSY";
    static const uint16_t bits[] = {
        0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF,
        0x2BED, 0x6BAE, 0x7927, 0x6B6E, 0x79E7, 0x79E4, 0x5BAD, 0x79CF, 0x5A92,
    };
    /* A linear search. A character not in the list gives 0, which draws nothing but still takes a
       cell. */
    for (uint32_t i = 0; chars[i]; i++)
        if (chars[i] == c)
            return bits[i];
    return 0;
}

static void draw_text(uint8_t *dst, uint32_t x0, uint32_t y0, const char *text)
{
    for (uint32_t k = 0; text[k]; k++) {
        uint32_t g = glyph(text[k]);
        for (uint32_t row = 0; row < 5; row++)
            for (uint32_t col = 0; col < 3; col++)
                if (g >> (14 - row * 3 - col) & 1)
                    for (uint32_t dy = 0; dy < 2; dy++)
                        for (uint32_t dx = 0; dx < 2; dx++) {
                            /* Each glyph pixel becomes 2 x 2, so a glyph is 6 x 10 in a cell 8
                               pixels wide. x and y are unsigned, so only the upper bounds need
                               checking. */
                            uint32_t x = x0 + k * 8 + col * 2 + dx, y = y0 + row * 2 + dy;
                            if (x < SCENE_W && y < SCENE_H)
                                dst[y * SCENE_W + x] = PALETTE_TEXT;
                        }
    }
}

void scene_settings_text(uint8_t *dst, const uint8_t *keys, uint32_t count)
{
    static const char hex[] = "0123456789ABCDEF";
    char line[4];
    draw_text(dst, 8, 8, "KEYS");
    for (uint32_t i = 0; i < count; i++) {
        line[0] = hex[keys[i] >> 4];
        line[1] = hex[keys[i] & 15];
        line[2] = 0;
        /* Seven entries a row, 24 pixels apart, with rows 14 pixels apart. For example, entry 8
           lands at (32, 38). */
        draw_text(dst, 8 + (i % 7) * 24, 24 + (i / 7) * 14, line);
    }
}

void scene_rings(uint8_t *dst)
{
    for (int32_t y = 0; y < SCENE_H; y++)
        for (int32_t x = 0; x < SCENE_W; x++) {
            int32_t dx = x - 160, dy = y - 100;
            /* Indices 1..239, which stay off the black and text entries. For example, the corner
               (0, 0) gives 35600 / 64 = 556, 556 % 239 = 78, so index 79. */
            dst[y * SCENE_W + x] = (uint8_t)(1 + (uint32_t)(dx * dx + dy * dy) / 64 % 239);
        }
}

void movie_draw(uint16_t *dst, uint32_t n)
{
    for (uint32_t y = 0; y < SCENE_H; y++) {
        uint16_t *row = dst + y * SCENE_W;
        for (uint32_t x = 0; x < SCENE_W; x++) {
            if (y & 1) {
                row[x] = 0;
                continue;
            }
            uint32_t r = ((x + n * 4) >> 4) & 31, g = (y / 2 + n) & 31, b = (((x ^ y) + n * 2) >> 3) & 31;
            /* The | 4 keeps every channel at 4 or more, so no drawn pixel is 0. */
            row[x] = rgb15(r | 4, g | 4, b | 4);
        }
        /* A progress bar on the even rows 188..198. For example, n = 30 fills 320 * 30 / 60 = 160
           pixels. */
        if (y >= 188 && !(y & 1))
            for (uint32_t x = 0; x < SCENE_W * n / MOVIE_FRAMES; x++)
                row[x] = rgb15(31, 31, 31);
    }
}

static uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* The pixel rows of an 8-bit BMP of w x h, or 0. */
static const uint8_t *bmp_pixels(const uint8_t *bmp, uint32_t len, uint32_t w, uint32_t h)
{
    /* These are the BMP header fields at the offsets shown: width at 18, height at 22 and bits per
       pixel at 28. The height must match exactly, so only bottom-up files pass. Both sizes used
       are multiples of 4, so the rows carry no padding. */
    if (len < 54 || bmp[0] != 'B' || bmp[1] != 'M' || le32(bmp + 18) != w || le32(bmp + 22) != h ||
        bmp[28] != 8)
        return 0;
    uint32_t offset = le32(bmp + 10);
    /* The offset is checked first so that len − offset cannot wrap. The product is taken in 64
       bits. */
    if (offset > len || len - offset < (uint64_t)w * h)
        return 0;
    return bmp + offset;
}

int scene_picture_from_bmp(const uint8_t *bmp, uint32_t len, uint8_t *dst)
{
    const uint8_t *px = bmp_pixels(bmp, len, SCENE_W, SCENE_H);
    if (!px)
        return 0;
    for (uint32_t y = 0; y < SCENE_H; y++)
        for (uint32_t x = 0; x < SCENE_W; x++)
            dst[y * SCENE_W + x] = px[(SCENE_H - 1 - y) * SCENE_W + x];
    return 1;
}

int scene_ship_from_bmp(const uint8_t *bmp, uint32_t len, uint16_t *dst)
{
    const uint8_t *px = bmp_pixels(bmp, len, SHIP_SIZE, SHIP_SIZE);
    /* The palette follows the info header, whose size is at byte 14. All 256 entries of 4 bytes
       must fit within len. */
    if (!px || 14 + (uint64_t)le32(bmp + 14) + 256 * 4 > len)
        return 0;
    const uint8_t *palette = bmp + 14 + le32(bmp + 14);
    for (uint32_t y = 0; y < SHIP_SIZE; y++)
        for (uint32_t x = 0; x < SHIP_SIZE; x++) {
            uint32_t i = px[(SHIP_SIZE - 1 - y) * SHIP_SIZE + x];
            const uint8_t *bgr = palette + 4 * i;
            /* Palette entries are in blue, green, red order; each 8-bit channel is cut to 5 bits. */
            uint16_t c = rgb15(bgr[2] >> 3, bgr[1] >> 3, bgr[0] >> 3);
            /* A non-zero index whose colour is black becomes 1, so it is not taken for
               transparent. */
            dst[y * SHIP_SIZE + x] = i == 0 ? 0 : (c ? c : 1);
        }
    return 1;
}
