/* slice_geom.cpp: clipping a triangle to a grid of cells and setting up one
 * piece for the game's rasterizer, in double precision. */
#include "slice_geom.h"

#include <math.h>

int hr_piece_fits(const hr_vertex tri[3], double band)
{
    double xmin = tri[0].x, xmax = tri[0].x, ymin = tri[0].y, ymax = tri[0].y;
    for (int i = 1; i < 3; i++) {
        if (!(tri[i].x >= xmin)) xmin = tri[i].x;
        if (tri[i].x > xmax) xmax = tri[i].x;
        if (!(tri[i].y >= ymin)) ymin = tri[i].y;
        if (tri[i].y > ymax) ymax = tri[i].y;
    }
    if (!(xmin >= 0.0))
        return 0;
    return floor(xmin / band) == floor((xmax - 0.000001) / band) &&
           floor(ymin / band) == floor((ymax - 0.000001) / band);
}

/* One clipping edge along the coordinate at offset axis (0 = x, 1 = y). */
static int hr_clip(const hr_vertex *in, int n, hr_vertex *out, double c, int keep_greater, int axis)
{
    int count = 0;
    for (int i = 0; i < n; i++) {
        const hr_vertex *p = &in[i];
        const hr_vertex *q = &in[(i + 1) % n];
        double pa = axis ? p->y : p->x;
        double qa = axis ? q->y : q->x;
        int p_in = keep_greater ? pa >= c : pa <= c;
        int q_in = keep_greater ? qa >= c : qa <= c;
        if (p_in && count < HR_POLY_MAX)
            out[count++] = *p;
        if (p_in != q_in && count < HR_POLY_MAX) {
            double t = (c - pa) / (qa - pa);
            hr_vertex m;
            m.x = axis ? p->x + (q->x - p->x) * t : c;
            m.y = axis ? c : p->y + (q->y - p->y) * t;
            m.u = p->u + (q->u - p->u) * t;
            m.v = p->v + (q->v - p->v) * t;
            out[count++] = m;
        }
    }
    return count;
}

int hr_clip_x(const hr_vertex *in, int n, hr_vertex *out, double c, int keep_greater)
{
    return hr_clip(in, n, out, c, keep_greater, 0);
}

int hr_clip_y(const hr_vertex *in, int n, hr_vertex *out, double c, int keep_greater)
{
    return hr_clip(in, n, out, c, keep_greater, 1);
}

static double hr_min3(double a, double b, double c)
{
    double m = a < b ? a : b;
    return m < c ? m : c;
}

static double hr_max3(double a, double b, double c)
{
    double m = a > b ? a : b;
    return m > c ? m : c;
}

void hr_slice_geometry(const hr_vertex tri[3], double band, double x_end, double y_end,
                       hr_piece_fn draw, void *ctx)
{
    if (hr_piece_fits(tri, band)) {
        draw(&tri[0], &tri[1], &tri[2], ctx);
        return;
    }
    double ylo = hr_min3(tri[0].y, tri[1].y, tri[2].y);
    double yhi = hr_max3(tri[0].y, tri[1].y, tri[2].y);
    double xlo = hr_min3(tri[0].x, tri[1].x, tri[2].x);
    double xhi = hr_max3(tri[0].x, tri[1].x, tri[2].x);
    if (!(ylo > 0.0)) ylo = 0.0;
    if (!(xlo > 0.0)) xlo = 0.0;
    if (!(yhi < y_end)) yhi = y_end;
    /* cells past the x register's range could only give pieces that
     * hr_piece_setup refuses: they are not cut at all */
    if (!(x_end < HR_X_LIMIT)) x_end = HR_X_LIMIT;
    if (!(xhi < x_end)) xhi = x_end;
    hr_vertex p1[HR_POLY_MAX], p2[HR_POLY_MAX], q1[HR_POLY_MAX], q2[HR_POLY_MAX];
    for (double yb = floor(ylo / band) * band; yb < yhi; yb += band) {
        int n1 = hr_clip_y(tri, 3, p1, yb, 1);
        int n2 = hr_clip_y(p1, n1, p2, yb + band, 0);
        if (n2 <= 2)
            continue;
        for (double xb = floor(xlo / band) * band; xb < xhi; xb += band) {
            int m1 = hr_clip_x(p2, n2, q1, xb, 1);
            int m2 = hr_clip_x(q1, m1, q2, xb + band, 0);
            for (int k = 1; k + 1 < m2; k++)
                draw(&q2[0], &q2[k], &q2[k + 1], ctx);
        }
    }
}

int32_t hr_round32(double d)
{
    if (d != d)
        return 0;
    /* beyond 2^62 the low 32 bits are all zero anyway; keep llround defined */
    if (d > 4.0e18) d = 4.0e18;
    if (d < -4.0e18) d = -4.0e18;
    return (int32_t)(uint32_t)(uint64_t)llround(d);
}

/* 1 when x rounds to a 16.16 value that the x register holds. */
static int hr_x_fits_register(double x)
{
    double fixed = x * 65536.0;
    return fixed > -2147483648.5 && fixed < 2147483647.5;
}

int hr_piece_setup(const hr_vertex *a, const hr_vertex *b, const hr_vertex *c, hr_piece_regs *r)
{
    const hr_vertex *v[3] = {a, b, c};
    /* drawn with a wrapped x the piece would come out 65536 pixels to the
     * left, inside the picture, where the game never drew it */
    if (!hr_x_fits_register(a->x) || !hr_x_fits_register(b->x) || !hr_x_fits_register(c->x))
        return 0;
    int32_t ry[3] = {hr_round32(a->y), hr_round32(b->y), hr_round32(c->y)};
    for (int i = 1; i < 3; i++) {
        for (int j = i; j > 0 && ry[j - 1] > ry[j]; j--) {
            int32_t ty = ry[j]; ry[j] = ry[j - 1]; ry[j - 1] = ty;
            const hr_vertex *tv = v[j]; v[j] = v[j - 1]; v[j - 1] = tv;
        }
    }
    double ya = ry[0], yb = ry[1], yc = ry[2];
    if (ry[0] == ry[2])
        return 0;
    double width;
    if (ry[0] == ry[1])
        width = v[1]->x - v[0]->x;
    else if (ry[1] == ry[2])
        width = v[2]->x - v[1]->x;
    else
        width = (v[0]->x + (v[2]->x - v[0]->x) * (yb - ya) / (yc - ya)) - v[1]->x;
    if (fabs(width) < 1.0)
        return 0;
    for (int i = 0; i < 3; i++) {
        r->x[i] = hr_round32(v[i]->x * 65536.0);
        r->y[i] = ry[i];
        r->u[i] = hr_round32(v[i]->u * 65536.0);
        r->v[i] = hr_round32(v[i]->v * 65536.0);
        r->xs[i] = v[i]->x;
    }
    return 1;
}
