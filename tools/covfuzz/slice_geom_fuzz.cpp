// Coverage-guided fuzzing of the hi-res slicing geometry (runtime/game/
// slice_geom.cpp) with its inputs built as packets.cpp builds them: the cell
// size from the text of XQ_SLICE (read as hr_band reads it), triangles from
// the rasterizer's 32-bit registers (x, u and v in 16.16, y in rows; an x
// from the overflow table as a whole number) and rectangles from the
// rectangle entry's registers (two triangles), cut inside the viewport's
// maxima.  Every piece handed out goes through hr_piece_setup as the
// drawing callback does.
//
// The input: flags(1) max_x(2) max_y(2) slice_len(1) slice text, then
// records of 24 bytes (six 32-bit words: three x, three y registers; u and v
// come from the same words turned round).  Flags bit 0: the records are
// rectangles (x0 x1 y0 y1 of the first four words); bit 1: the x words are
// overflow values (whole pixels).  The viewport is at most 8192 x 1440
// pixels, as large as the hi-res picture gets; a cell below 8 pixels is
// taken as 8 (the number of pieces grows with the square of 1 / cell, a
// cost the user chose).  Pieces must lie in the triangle's box and in the
// cells that start inside the viewport, and their area must not exceed the
// triangle's.
//
// build: runtime/game/slice_geom.cpp -Iruntime/game
// seeds: printf '\000\377\005\237\005\003240\000\000\020\000\000\000\100\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000' > "$corpus/tri"; printf '\001\377\005\237\005\00216\000\000\000\000\000\020\000\000\000\000\000\000\000\000\000\000\000\020\000\000\000\000\000\000\000\000\000\000\000' > "$corpus/rect"
#include "slice_geom.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

static double band_of(const std::string &text)
{
    double band = 240;
    char *end;
    long v = strtol(text.c_str(), &end, 10);
    if (end != text.c_str() && *end == 0 && v > 0)
        band = (double)v;
    return band < 8 ? 8 : band;
}

struct bounds {
    double xlo, xhi, ylo, yhi, x_end, y_end, band;
    double area;
    int whole;
};

static void piece(const hr_vertex *a, const hr_vertex *b, const hr_vertex *c, void *ctx)
{
    bounds *bb = (bounds *)ctx;
    const hr_vertex *v[3] = {a, b, c};
    const double eps = 1e-6 * (1 + fabs(bb->xhi) + fabs(bb->yhi) + fabs(bb->xlo) + fabs(bb->ylo));
    for (const hr_vertex *p : v) {
        if (!(p->x >= bb->xlo - eps && p->x <= bb->xhi + eps && p->y >= bb->ylo - eps && p->y <= bb->yhi + eps))
            abort();
        // the last cell of a row or column may reach past the viewport by
        // less than a cell: the rasterizer clips at the viewport's maxima
        if (!bb->whole && !(p->x >= -eps && p->x <= bb->x_end + bb->band + eps && p->y >= -eps &&
                            p->y <= bb->y_end + bb->band + eps))
            abort();
    }
    bb->area += fabs((b->x - a->x) * (c->y - a->y) - (c->x - a->x) * (b->y - a->y)) / 2;
    hr_piece_regs r;
    hr_piece_setup(a, b, c, &r);
}

static void slice(const hr_vertex tri[3], double band, double x_end, double y_end)
{
    bounds bb;
    bb.xlo = fmin(tri[0].x, fmin(tri[1].x, tri[2].x));
    bb.xhi = fmax(tri[0].x, fmax(tri[1].x, tri[2].x));
    bb.ylo = fmin(tri[0].y, fmin(tri[1].y, tri[2].y));
    bb.yhi = fmax(tri[0].y, fmax(tri[1].y, tri[2].y));
    bb.x_end = x_end < HR_X_LIMIT ? x_end : HR_X_LIMIT;
    bb.y_end = y_end;
    bb.band = band;
    bb.area = 0;
    bb.whole = hr_piece_fits(tri, band);
    hr_slice_geometry(tri, band, x_end, y_end, piece, &bb);
    double area = fabs((tri[1].x - tri[0].x) * (tri[2].y - tri[0].y) - (tri[2].x - tri[0].x) * (tri[1].y - tri[0].y)) / 2;
    if (bb.area > area * (1 + 1e-6) + 1e-3 * (1 + bb.xhi - bb.xlo + bb.yhi - bb.ylo))
        abort();
}

static uint32_t word(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

static uint32_t turned(uint32_t w) { return w >> 16 | w << 16; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 6)
        return 0;
    uint32_t flags = data[0];
    int32_t max_x = (int32_t)((data[1] | data[2] << 8) % 8192), max_y = (int32_t)((data[3] | data[4] << 8) % 1440);
    size_t slice_len = data[5];
    if (6 + slice_len > size)
        return 0;
    double band = band_of(std::string((const char *)data + 6, slice_len));
    const uint8_t *p = data + 6 + slice_len;
    size_t left = size - 6 - slice_len;
    for (int records = 0; left >= 24 && records < 16; records++, p += 24, left -= 24) {
        int32_t w[6];
        for (int i = 0; i < 6; i++)
            w[i] = (int32_t)word(p + 4 * i);
        if (flags & 1) {
            // the rectangle entry: x0 x1 y0 y1, u and v raw
            double x0 = w[0], x1 = w[1], y0 = w[2], y1 = w[3];
            double ul = (int32_t)turned((uint32_t)w[0]), ur = (int32_t)turned((uint32_t)w[1]);
            double vt = (int32_t)turned((uint32_t)w[2]), vb = (int32_t)turned((uint32_t)w[3]);
            if (y1 < 0 || y0 > max_y || x0 > max_x || x1 < 0 || x0 == x1)
                continue;
            hr_vertex a[3] = {{x0, y0, ul, vt}, {x1, y0, ur, vt}, {x0, y1, ul, vb}};
            hr_vertex b[3] = {{x1, y0, ur, vt}, {x1, y1, ur, vb}, {x0, y1, ul, vb}};
            slice(a, band, (double)max_x + 1, (double)max_y + 1);
            slice(b, band, (double)max_x + 1, (double)max_y + 1);
        } else {
            hr_vertex tri[3];
            for (int i = 0; i < 3; i++) {
                tri[i].x = flags & 2 ? (double)w[i] : w[i] / 65536.0;
                tri[i].y = (double)w[3 + i];
                tri[i].u = (int32_t)turned((uint32_t)w[i]) / 65536.0;
                tri[i].v = (int32_t)turned((uint32_t)w[3 + i]) / 65536.0;
            }
            slice(tri, band, (double)max_x + 1, (double)max_y + 1);
        }
    }
    return 0;
}
