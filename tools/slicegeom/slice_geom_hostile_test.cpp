/* The slicing geometry against x values that the rasterizer's 16.16 x
 * register cannot hold and an extent far past any picture. */
#include "slice_geom.h"

#include <gtest/gtest.h>

#include <math.h>
#include <vector>

namespace {

struct piece {
    hr_vertex v[3];
};

void collect(const hr_vertex *a, const hr_vertex *b, const hr_vertex *c, void *ctx)
{
    ((std::vector<piece> *)ctx)->push_back(piece{{*a, *b, *c}});
}

hr_vertex V(double x, double y) { return hr_vertex{x, y, 0, 0}; }

/* A piece is set up only when every x rounds to a 16.16 value inside 32
 * bits: from 32768 on the register would wrap it 65536 pixels to the left. */
TEST(SliceGeometryHostile, PieceXMustFitTheRegister)
{
    const struct {
        double x;
        int set_up;
    } cases[] = {
        {32767.0, 1}, {32767.99999, 1}, {32768.0, 0}, {40000.0, 0}, {65600.0, 0}, {2147483647.0, 0},
        {-32768.0, 1}, {-32768.00001, 0}, {-40000.0, 0}, {INFINITY, 0}, {-INFINITY, 0}, {NAN, 0},
    };
    for (auto &c : cases) {
        /* the tested x at the middle row, the other two at x 1000 */
        hr_vertex a = V(1000, 0), b = V(c.x, 10), d = V(1000, 20);
        hr_piece_regs r;
        EXPECT_EQ(c.set_up, hr_piece_setup(&a, &b, &d, &r)) << c.x;
        if (c.set_up) {
            EXPECT_EQ(lround(c.x * 65536), (long)r.x[1]) << c.x;
        }
        /* and as the top vertex */
        hr_vertex e = V(c.x, 0), f = V(c.x + 50, 10), g = V(c.x - 50, 20);
        if (isfinite(c.x)) {
            EXPECT_EQ(c.set_up && c.x + 50 < 32768 && c.x - 50 >= -32768, hr_piece_setup(&e, &f, &g, &r)) << c.x;
        }
    }
}

/* The cut goes no further right than the register's range, whatever the
 * extent says: the cells past it could only give pieces that are refused. */
TEST(SliceGeometryHostile, CutStopsAtTheRegistersRange)
{
    const double ends[] = {1e9, 2147483648.0, INFINITY};
    for (double x_end : ends) {
        hr_vertex tri[3] = {V(0, 0), V(1e6, 0), V(0, 100)};
        std::vector<piece> ps;
        hr_slice_geometry(tri, 240, x_end, 1440, collect, &ps);
        ASSERT_FALSE(ps.empty()) << x_end;
        double right = 0;
        for (const piece &p : ps)
            for (const hr_vertex &v : p.v)
                right = fmax(right, v.x);
        /* the last cell cut is the one holding x 32767 */
        EXPECT_EQ(32880.0, right) << x_end;
        EXPECT_LE(ps.size(), 137u * 5) << x_end;
    }
}

} // namespace
