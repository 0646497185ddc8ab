#!/usr/bin/env bash
# Frame building: forced frames of 320x200x8 with the Widescreen 2 crop,
# 800x600x16 and a 1920x1200 hi-res frame, each against a memcpy of the same
# ARGB bytes and against the 70 Hz budget of 14.3 ms, measured in one run.
set -euo pipefail
out=${QUENDAR_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}
wine "$out/win/bin/frame_bench.exe"
