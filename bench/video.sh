#!/usr/bin/env bash
# The presenter: median video_present time of a 320x200 frame at 1280x960
# and 1920x1440 clients, on the plain-stretch path and on the pass chain
# with stand-in shaders, as ratios to the 70 Hz frame budget (14.3 ms).
# Runs under Wine (and Xvfb when there is no display).
set -euo pipefail
out=${QUENDAR_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}
XQ_HIDDEN=1 wine "$out/win/bin/video_bench.exe"
