#!/usr/bin/env bash
# The sound mixer against real time and against a plain summing loop, both
# measured in this one run.
set -euo pipefail
build=${QUENDAR_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}
wine "$build/win/bin/sound_bench.exe"
