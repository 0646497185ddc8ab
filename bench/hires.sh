#!/usr/bin/env bash
# The hi-res renderer: one synthetic 3D frame (2000 triangles of mixed sizes,
# 40 sprites, a whole-screen sprite, 20 tiles, 10 lines) through the frame
# native at scale 6 and 576 game pixels wide, and the same frame at 1x, as
# ratios to the 70 Hz frame budget of 14.29 ms, the fake game routines'
# share apart.  Runs under Wine.
set -euo pipefail
out=${QUENDAR_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}
XQ_HIDDEN=1 wine "$out/win/bin/hires_bench.exe"
