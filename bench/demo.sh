#!/usr/bin/env bash
# The demo at the largest window size (1920x1440) under Xvfb: setup.exe
# installs it from the demo CD image and patch, then quendar.exe runs it with
# the demo's scripted input.  Prints the frame rates the program logs
# (XQ_FPS: changed frames a second, every 5 s) and the process's CPU time as a
# share of the wall time of the whole run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${QUENDAR_BUILD:-$here/build}
fx="$out/win/bin/setup_fixtures"
[ -f "$fx/democd.cue" ] || { echo "no demo CD image (a build of your own game files): skipped"; exit 0; }
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d" SDL_AUDIODRIVER=dummy
export WINEPREFIX=${WINEPREFIX:-$out/wineprefix}
dir="$out/bench_demo"
rm -rf "$dir"
wine "$out/win/bin/setup.exe" /silent /cd "$(winepath -w "$fx/democd.cue")" \
  /patch "$(winepath -w "$fx/demo_patch.zip")" /dir "$(winepath -w "$dir/XQ")" \
  /nodesktop /nostartmenu >/dev/null 2>&1
wineserver -w
printf '[video]\r\nFullscreen=0\r\n' >"$dir/XQ/quendar_pc.ini"
script="$here/guests/demo/input_script.txt"
value() { [ -f "$script" ] && sed -n "s/^$1=//p" "$script" | tr -d '\r' | head -1 || true; }
set -- XQ_FPS=1 XQ_WINSIZE=1920x1440
keys=$(value XQ_KEYS) clicks=$(value XQ_CLICK)
[ -n "$keys" ] && set -- "$@" XQ_KEYS="$keys"
[ -n "$clicks" ] && set -- "$@" XQ_CLICK="$clicks"
exe=$(winepath -w "$dir/XQ/quendar.exe")
(cd "$dir" && xvfb-run -a -s "-screen 0 2560x1600x24" \
  /usr/bin/time -f '%e %U %S' -o "$dir/time.txt" env "$@" timeout 300 wine "$exe" >/dev/null 2>&1) || true
wineserver -w
log="$dir/XQ/quendar.log"
grep -E '^fps: |^video|window' "$log" || true
read -r wall user sys <"$dir/time.txt"
python3 - "$wall" "$user" "$sys" "$log" <<'PY'
import re, sys
wall, user, sys_t, log = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
rates = [float(m) for m in re.findall(r'^fps: ([0-9.]+)', open(log, errors='replace').read(), re.M)]
busy = [r for r in rates if r > 0]
print("demo at 1920x1440 under Xvfb: %d fps reports, highest %.1f, median of the non-zero ones %.1f"
      % (len(rates), max(rates or [0]), sorted(busy)[len(busy) // 2] if busy else 0))
print("CPU time %.1f s (user %.1f, system %.1f) over %.1f s wall: share %.2f of one core"
      % (user + sys_t, user, sys_t, wall, (user + sys_t) / wall if wall else 0))
PY
rm -rf "$dir"
