#!/usr/bin/env bash
# The game-speed wait on the real performance counter under Wine: steps a
# second at GameSpeed 75, 100 and 125 against 25.9, 34.5 and 43.1 (ratio to
# the aimed rate) and the CPU time the wait spins.  Seconds per speed: $1
# (default 10).
set -euo pipefail
out=${QUENDAR_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}
export WINEPREFIX=${WINEPREFIX:-$out/wineprefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=" SDL_AUDIODRIVER=dummy
XQ_HIDDEN=1 wine "$out/win/bin/speed_bench.exe" "${1:-10}"
