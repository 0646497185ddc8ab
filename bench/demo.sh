#!/usr/bin/env bash
# The demo under Xvfb at the smallest and at the largest window size (640x480
# and 1920x1440): setup.exe installs it from the demo CD image and patch, then
# quendar.exe runs it walking itself through its parts (AUTO) with ShowFPS and
# XQ_FPS, which log each second how many changed frames were built.  Prints,
# for each size, the highest of those rates (the parts animate for a second
# each, the movie for two, then stand still), the wall time of the whole run
# and the process's CPU time as a share of it, and the ratios between the sizes.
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
exe=$(winepath -w "$dir/XQ/quendar.exe")
for size in 640x480 1920x1440; do
  printf '[video]\r\nFullscreen=0\r\nShowFPS=1\r\n' >"$dir/XQ/quendar_pc.ini"
  (cd "$dir" && xvfb-run -a -s "-screen 0 2560x1600x24" /usr/bin/time -f '%e %U %S' -o "$dir/time_$size.txt" \
    env XQ_FPS=1 XQ_WINSIZE=$size XQ_ARGS=AUTO timeout 300 wine "$exe" >/dev/null 2>&1) || true
  wineserver -w
  cp "$dir/XQ/quendar.log" "$dir/log_$size.txt"
done
python3 - "$dir" <<'PY'
import re, sys
d = sys.argv[1]
res = {}
for size in ("640x480", "1920x1440"):
    wall, user, sys_t = (float(v) for v in open("%s/time_%s.txt" % (d, size)).read().split()[-3:])
    log = open("%s/log_%s.txt" % (d, size), errors="replace").read()
    rates = [float(m) for m in re.findall(r"^fps: ([0-9.]+)", log, re.M)]
    ended = "game finished" in log
    res[size] = (max(rates or [0]), wall, (user + sys_t) / wall if wall else 0)
    print("%-9s highest %5.1f fps, run %5.1f s%s, CPU %.1f s = %.2f of one core"
          % (size, res[size][0], wall, "" if ended else " (did not finish)", user + sys_t, res[size][2]))
a, b = res["640x480"], res["1920x1440"]
print("1920x1440 against 640x480: frame rate %.2f, run time %.2f, CPU share %.2f"
      % (b[0] / a[0] if a[0] else 0, b[1] / a[1] if a[1] else 0, b[2] / a[2] if a[2] else 0))
PY
rm -rf "$dir"
