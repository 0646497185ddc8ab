#!/usr/bin/env bash
# The sampling profiler's cost: the spin guest runs for a fixed time with and
# without XQ_PROF, alternately, and counts its loop passes; the ratio of the
# passes without to the passes with the profiler is its slowdown (target at
# most 1.15).  Needs the Windows build (build.sh bench sets up Wine).
set -euo pipefail
out=${QUENDAR_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}
bin=$out/win/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/game/hd" "$work/build"
cp "$bin/SPIN.EXE" "$work/game/hd/QUENDAR.EXE"
root=$(winepath -w "$work/game")

passes() { # $1: extra environment ("" or XQ_PROF=1)
  ( cd "$work" && env $1 XQ_HIDDEN=1 XQ_ARGS=3 XQ_LOG="$(winepath -w "$work/log.txt")" \
      wine "$bin/debug_probe.exe" --root "$root" >/dev/null 2>&1 ) || true
  printf '%d\n' "0x$(sed -n 's/^count \([0-9a-f]*\).*/\1/p' "$work/log.txt" | tr -d '\r')"
}

ratios=()
for i in 1 2 3; do
  plain=$(passes "")
  prof=$(passes "XQ_PROF=1")
  ratios+=("$(awk -v a="$plain" -v b="$prof" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')")
  echo "run $i: passes without $plain, with XQ_PROF $prof"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | sed -n 2p)
echo "profiler slowdown (passes without / with XQ_PROF), median of 3: $median (target <= 1.15)"
