/* slice_geom.h: the geometry of cutting a large triangle into pieces that fit
 * the game's rasterizer.  Pure arithmetic on host values, no guest memory, so
 * that it builds and is tested natively as well. */
#ifndef QUENDAR_SLICE_GEOM_H
#define QUENDAR_SLICE_GEOM_H

#include <stdint.h>

/* One polygon vertex: x and y in hi-res pixels, u and v in the rasterizer's
 * units. */
struct hr_vertex {
    double x, y, u, v;
};

/* A piece's x must stay below this: the rasterizer's x register holds 16.16
 * fixed point, so x from 32768 on would wrap 65536 pixels to the left. */
#define HR_X_LIMIT 32768.0

/* Room of every working polygon: a triangle clipped by four edges has at most
 * 7 vertices; the clippers never write more than this many. */
enum { HR_POLY_MAX = 12 };

/* 1 when the triangle lies inside one band x band cell with x not negative. */
int hr_piece_fits(const hr_vertex tri[3], double band);

/* One Sutherland-Hodgman edge against x = c (hr_clip_y: y = c), keeping the
 * side x >= c when keep_greater is set, else x <= c; the boundary counts as
 * inside.  out holds HR_POLY_MAX vertices; returns the output count. */
int hr_clip_x(const hr_vertex *in, int n, hr_vertex *out, double c, int keep_greater);
int hr_clip_y(const hr_vertex *in, int n, hr_vertex *out, double c, int keep_greater);

typedef void (*hr_piece_fn)(const hr_vertex *a, const hr_vertex *b, const hr_vertex *c, void *ctx);

/* Hands the triangle to draw whole when it fits one cell, else clips it to
 * every cell of the band grid inside 0..x_end, 0..y_end (exclusive ends; x_end
 * no further than HR_X_LIMIT) and hands each clipped polygon to draw as a fan
 * of triangles. */
void hr_slice_geometry(const hr_vertex tri[3], double band, double x_end, double y_end,
                       hr_piece_fn draw, void *ctx);

/* The rasterizer's register values of one piece, in drawing order. */
struct hr_piece_regs {
    int32_t x[3], y[3], u[3], v[3]; /* x, u, v in 16.16, y in rows */
    double xs[3];                   /* the sorted vertices' x, for the log */
};

/* Rounds half away from zero and wraps to 32 bits as the rasterizer's
 * registers do; not-a-number gives 0. */
int32_t hr_round32(double d);

/* Sorts the piece by rounded y and fills its registers; 0 when it has no
 * height, is narrower than one pixel at its middle row, or has an x that the
 * x register cannot hold (below -HR_X_LIMIT, from HR_X_LIMIT on, or not a
 * number). */
int hr_piece_setup(const hr_vertex *a, const hr_vertex *b, const hr_vertex *c, hr_piece_regs *r);

#endif
