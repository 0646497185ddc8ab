/* The slicing geometry: the cell test, one clipping edge, the cut into cells
 * and the setup of one piece; properties over seeded random triangles; and
 * extreme triangles under the sanitizers. */
#include "slice_geom.h"

#include <gtest/gtest.h>

#include <math.h>
#include <random>
#include <vector>

namespace {

struct piece {
    hr_vertex v[3];
};

void collect(const hr_vertex *a, const hr_vertex *b, const hr_vertex *c, void *ctx)
{
    ((std::vector<piece> *)ctx)->push_back(piece{{*a, *b, *c}});
}

std::vector<piece> slice(hr_vertex t0, hr_vertex t1, hr_vertex t2, double band = 240,
                         double x_end = 3456, double y_end = 1440)
{
    hr_vertex tri[3] = {t0, t1, t2};
    std::vector<piece> out;
    hr_slice_geometry(tri, band, x_end, y_end, collect, &out);
    return out;
}

double area(const hr_vertex *p, int n)
{
    double s = 0;
    for (int i = 0; i < n; i++) {
        const hr_vertex &a = p[i], &b = p[(i + 1) % n];
        s += a.x * b.y - b.x * a.y;
    }
    return fabs(s) / 2;
}

double pieces_area(const std::vector<piece> &ps)
{
    double s = 0;
    for (const piece &p : ps)
        s += area(p.v, 3);
    return s;
}

hr_vertex V(double x, double y, double u = 0, double v = 0) { return hr_vertex{x, y, u, v}; }

TEST(SliceGeometry, CellTest)
{
    struct {
        hr_vertex t[3];
        double band;
        int fits;
    } cases[] = {
        {{V(10, 10), V(200, 10), V(10, 200)}, 240, 1},
        {{V(230, 10), V(420, 10), V(230, 200)}, 240, 0},
        {{V(-5, 10), V(20, 10), V(10, 20)}, 240, 0},
        {{V(0, 0), V(240, 0), V(0, 240)}, 240, 1},      /* the far edge belongs to the cell */
        {{V(0, 0), V(240.5, 0), V(0, 10)}, 240, 0},
        {{V(10, -200), V(20, -10), V(30, -100)}, 240, 1}, /* y may be negative */
        {{V(10, -10), V(20, 10), V(30, 0)}, 240, 0},
        {{V(NAN, 0), V(1, 1), V(2, 2)}, 240, 0},
        {{V(10, 10), V(20, 10), V(15, 20)}, 8, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.fits, hr_piece_fits(c.t, c.band)) << c.t[0].x << "," << c.t[1].x << " band " << c.band;
}

TEST(SliceGeometry, ClipEdgeKeepsBoundaryAndPutsIntersectionOnTheLine)
{
    hr_vertex tri[3] = {V(0, 0, 0, 0), V(100, 0, 10, 20), V(0, 100, 30, 40)};
    hr_vertex out[HR_POLY_MAX];
    int n = hr_clip_x(tri, 3, out, 40, 1);
    ASSERT_EQ(3, n);
    for (int i = 0; i < n; i++)
        EXPECT_GE(out[i].x, 40.0);
    EXPECT_EQ(40.0, out[0].x); /* exactly c */
    EXPECT_DOUBLE_EQ(0.0, out[0].y);
    EXPECT_DOUBLE_EQ(4.0, out[0].u);
    EXPECT_DOUBLE_EQ(8.0, out[0].v);
    /* a vertex on the boundary is inside for both sides */
    EXPECT_EQ(3, hr_clip_x(tri, 3, out, 0, 1));
    EXPECT_EQ(3, hr_clip_y(tri, 3, out, 100, 0));
    EXPECT_EQ(4, hr_clip_y(tri, 3, out, 50, 0));
    for (int i = 0; i < 4; i++)
        EXPECT_LE(out[i].y, 50.0);
    EXPECT_EQ(0, hr_clip_x(tri, 3, out, 200, 1));
}

TEST(SliceGeometry, EdgeCases)
{
    /* drawn directly */
    std::vector<piece> p = slice(V(10, 10), V(200, 10), V(10, 200));
    ASSERT_EQ(1u, p.size());
    EXPECT_EQ(200.0, p[0].v[1].x);
    /* moved to 230..420: cut at 240 into two cells */
    p = slice(V(230, 10), V(420, 10), V(230, 200));
    ASSERT_GE(p.size(), 2u);
    int left = 0, right = 0;
    for (const piece &q : p) {
        double cx = (q.v[0].x + q.v[1].x + q.v[2].x) / 3;
        (cx < 240 ? left : right)++;
        for (const hr_vertex &v : q.v)
            EXPECT_TRUE(cx < 240 ? v.x <= 240 : v.x >= 240);
    }
    EXPECT_GT(left, 0);
    EXPECT_GT(right, 0);
    EXPECT_NEAR(190.0 * 190.0 / 2, pieces_area(p), 1e-6);
    /* x -5 goes through the slicer and is clipped at 0 */
    p = slice(V(-5, 10), V(100, 10), V(50, 100));
    ASSERT_GE(p.size(), 1u);
    for (const piece &q : p)
        for (const hr_vertex &v : q.v)
            EXPECT_GE(v.x, 0.0);
    /* far outside the extent: nothing */
    EXPECT_EQ(0u, slice(V(4000, 10), V(5000, 10), V(4500, 100)).size());
    /* one row: whatever is handed on has no height and sets up nothing */
    p = slice(V(10, 50), V(600, 50), V(300, 50));
    for (const piece &q : p) {
        hr_piece_regs r;
        EXPECT_EQ(0, hr_piece_setup(&q.v[0], &q.v[1], &q.v[2], &r));
    }
}

TEST(SliceGeometry, PieceSetup)
{
    hr_piece_regs r;
    /* three vertices rounding to one row: no height */
    hr_vertex r0 = V(0, 10.2), r1 = V(50, 9.6), r2 = V(20, 10.4);
    EXPECT_EQ(0, hr_piece_setup(&r0, &r1, &r2, &r));
    hr_vertex a = V(10, 0), b = V(10.5, 10), c = V(11, 20);
    EXPECT_EQ(0, hr_piece_setup(&a, &b, &c, &r)); /* middle-row width 0 */
    hr_vertex d = V(10, 0), e = V(10, 10), f = V(11, 20);
    EXPECT_EQ(0, hr_piece_setup(&d, &e, &f, &r)); /* 0.5 wide at the middle row */
    /* sorted by rounded y, 16.16 registers, halves away from zero */
    hr_vertex g = V(100.5, 30.5, 1.5, -2.25), h = V(0, -0.5, 0, 0), k = V(40, 10, 3, 4);
    ASSERT_EQ(1, hr_piece_setup(&g, &h, &k, &r));
    EXPECT_EQ(-1, r.y[0]);
    EXPECT_EQ(10, r.y[1]);
    EXPECT_EQ(31, r.y[2]);
    EXPECT_EQ(100 * 65536 + 32768, r.x[2]);
    EXPECT_EQ(98304, r.u[2]);
    EXPECT_EQ(-147456, r.v[2]);
    EXPECT_EQ(40 * 65536, r.x[1]);
    /* 16.16 of x beyond 32767 wraps at 32 bits like the register */
    EXPECT_EQ((int32_t)(uint32_t)(40000u << 16), hr_round32(40000.0 * 65536));
    EXPECT_EQ(0, hr_round32(NAN));
    EXPECT_EQ(-3, hr_round32(-2.5));
    EXPECT_EQ(3, hr_round32(2.5));
}

/* Seeded random triangles: every piece in one cell, the areas adding up to
 * the triangle's part inside the extent, u and v the same plane as the
 * triangle's. */
TEST(SliceGeometry, PropertiesOverRandomTriangles)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> coord(-400, 1800), uv(-50, 50);
    const double bands[] = {240, 100, 37};
    for (int iter = 0; iter < 1500; iter++) {
        double band = bands[iter % 3];
        double x_end = 1500, y_end = 900;
        hr_vertex t[3];
        for (hr_vertex &v : t)
            v = V(coord(rng), coord(rng) * 0.6, uv(rng), uv(rng));
        double det = (t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[2].x - t[0].x) * (t[1].y - t[0].y);
        std::vector<piece> ps = slice(t[0], t[1], t[2], band, x_end, y_end);
        if (hr_piece_fits(t, band)) {
            ASSERT_EQ(1u, ps.size());
            continue;
        }
        /* the reference: the triangle clipped to the cells that meet the
         * extent (whole cells: the rasterizer clips at the viewport) */
        double xlo = fmax(0, fmin(t[0].x, fmin(t[1].x, t[2].x)));
        double xhi = fmin(x_end, fmax(t[0].x, fmax(t[1].x, t[2].x)));
        double ylo = fmax(0, fmin(t[0].y, fmin(t[1].y, t[2].y)));
        double yhi = fmin(y_end, fmax(t[0].y, fmax(t[1].y, t[2].y)));
        double x0 = floor(xlo / band) * band, x1 = x0, y0 = floor(ylo / band) * band, y1 = y0;
        while (x1 < xhi) x1 += band;
        while (y1 < yhi) y1 += band;
        hr_vertex a[HR_POLY_MAX], b[HR_POLY_MAX];
        int n = hr_clip_x(t, 3, a, x0, 1);
        n = hr_clip_x(a, n, b, x1, 0);
        n = hr_clip_y(b, n, a, y0, 1);
        n = hr_clip_y(a, n, b, y1, 0);
        double want = n > 2 ? area(b, n) : 0;
        ASSERT_NEAR(want, pieces_area(ps), 1e-6 * (1 + want)) << iter;
        if (fabs(det) < 1e-3)
            continue;
        for (const piece &p : ps) {
            double cx = (p.v[0].x + p.v[1].x + p.v[2].x) / 3, cy = (p.v[0].y + p.v[1].y + p.v[2].y) / 3;
            double xb = floor(cx / band) * band, yb = floor(cy / band) * band;
            for (const hr_vertex &v : p.v) {
                ASSERT_GE(v.x, xb - 1e-6);
                ASSERT_LE(v.x, xb + band + 1e-6);
                ASSERT_GE(v.y, yb - 1e-6);
                ASSERT_LE(v.y, yb + band + 1e-6);
                /* barycentric weights of v in the triangle give back u and v */
                double l1 = ((v.x - t[0].x) * (t[2].y - t[0].y) - (t[2].x - t[0].x) * (v.y - t[0].y)) / det;
                double l2 = ((t[1].x - t[0].x) * (v.y - t[0].y) - (v.x - t[0].x) * (t[1].y - t[0].y)) / det;
                double u = t[0].u + l1 * (t[1].u - t[0].u) + l2 * (t[2].u - t[0].u);
                double w = t[0].v + l1 * (t[1].v - t[0].v) + l2 * (t[2].v - t[0].v);
                ASSERT_NEAR(u, v.u, 1e-6 * (1 + fabs(u)) + 1e-6) << iter;
                ASSERT_NEAR(w, v.v, 1e-6 * (1 + fabs(w)) + 1e-6) << iter;
            }
        }
    }
}

/* Extreme triangles (x from the overflow list up to +-2^31, zero area,
 * collinear, one row, not-a-number): no fault under the sanitizers, pieces
 * stay in their arrays and inside the extent, every piece sets up. */
TEST(SliceGeometry, ExtremeTrianglesUnderSanitizers)
{
    std::mt19937 rng(99);
    const double extremes[] = {0, -1, 1, 239.999999, 240, 2147483647.0, -2147483648.0, 40000, -40000,
                               1e300, -1e300, INFINITY, -INFINITY, NAN, 3455, 1439, 0.5};
    std::uniform_int_distribution<int> pick(0, (int)(sizeof extremes / sizeof extremes[0]) - 1);
    std::uniform_real_distribution<double> any(-70000, 70000);
    long total = 0;
    for (int iter = 0; iter < 4000; iter++) {
        hr_vertex t[3];
        for (hr_vertex &v : t) {
            v.x = rng() & 1 ? extremes[pick(rng)] : any(rng);
            v.y = rng() & 1 ? extremes[pick(rng)] : any(rng) / 40;
            v.u = rng() & 3 ? any(rng) : extremes[pick(rng)];
            v.v = rng() & 3 ? any(rng) : extremes[pick(rng)];
        }
        switch (iter % 5) {
        case 1: t[2] = t[0]; break;                          /* zero area */
        case 2: t[1].y = t[0].y; t[2].y = t[0].y; break;     /* one row */
        case 3: t[2].x = 2 * t[1].x - t[0].x; t[2].y = 2 * t[1].y - t[0].y; break; /* collinear */
        default: break;
        }
        double band = iter % 50 == 0 ? 60 : 240;
        std::vector<piece> ps = slice(t[0], t[1], t[2], band);
        int finite = 1;
        for (const hr_vertex &v : t)
            finite &= isfinite(v.x) && isfinite(v.y);
        if (ps.size() == 1 && hr_piece_fits(t, band))
            continue;
        /* at most a fan of 5 per cell of the extent */
        ASSERT_LE(ps.size(), (size_t)((3456 / band + 1) * (1440 / band + 1) * 5));
        for (const piece &p : ps) {
            hr_piece_regs r;
            if (finite)
                for (const hr_vertex &v : p.v) {
                    ASSERT_GE(v.x, 0.0);
                    ASSERT_LE(v.x, 3456.0 + band);
                }
            total += hr_piece_setup(&p.v[0], &p.v[1], &p.v[2], &r);
        }
    }
    EXPECT_GT(total, 0);
}

} // namespace
