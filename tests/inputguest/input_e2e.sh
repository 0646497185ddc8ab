#!/bin/sh
# End to end: the whole program with the translated input guest, driven
# through its window by xdotool (windowfocus needs no window manager), then
# by the scripted inputs.  The guest logs every keystroke it takes through
# int 16h ("key"), every scancode its keyboard handler reads from port 60h
# ("scan") and every call of its int 33h event handler ("mous").
#   input_e2e.sh KEYMOUSE_EXE GUEST_EXE
set -u
# A display and a Wine prefix of its own: other windowed tests running beside
# it would otherwise share the X display and the Wine foreground window, and
# take the focus (or the window title) away from the program under test.
if [ -z "${INPUT_E2E_OWN:-}" ]; then
  INPUT_E2E_OWN=1 exec xvfb-run -a -s "-screen 0 2560x1600x24" sh "$0" "$@"
fi
guest=$2
dir=$(mktemp -d)
export WINEPREFIX="$dir/prefix"
trap 'wineserver -k >/dev/null 2>&1; rm -rf "$dir"' EXIT
wineboot -i >/dev/null 2>&1
wineserver -w
# A private copy of the program: its settings file (which Alt+Enter writes)
# and log live beside it, so no run sees another's fullscreen setting.
cp "$1" "$dir/keymouse.exe"
exe="$dir/keymouse.exe"
mkdir -p "$dir/root/hd"
cp "$guest" "$dir/root/hd/QUENDAR.EXE"
root=$(winepath -w "$dir/root")
fail=0
check() { # check NAME LOG PATTERN [COUNT]
  n=$(grep -c -- "$3" "$2")
  if [ "${4:-}" != "" ]; then
    [ "$n" -eq "$4" ] || { echo "$1: '$3' $n times, expected $4"; fail=1; }
  else
    [ "$n" -ge 1 ] || { echo "$1: no '$3'"; fail=1; }
  fi
}
wait_line() { # wait_line LOG PATTERN: until the program logged it (at most 20 s)
  for i in $(seq 100); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.2
  done
  return 1
}
pointer() { # the X pointer as "X Y"
  xdotool getmouselocation | sed 's/^x:\([0-9-]*\) y:\([0-9-]*\).*/\1 \2/'
}
window_of() { # the program's window, once it is there
  for i in $(seq 100); do
    w=$(xdotool search --onlyvisible --name '^Xandrel Quendar$' 2>/dev/null | tail -1)
    [ -n "$w" ] && { echo "$w"; return; }
    sleep 0.2
  done
}
# Sends a key to the program's window until the program ends: on a busy
# machine the window may not be mapped yet, or a fullscreen switch may have
# made a new one, and a key sent then is lost.  Sent again only after a pause
# and only while the program still runs.
press_until_exit() {
  for i in 1 2 3 4 5 6 7 8; do
    w=$(window_of)
    xdotool windowfocus --sync "$w" 2>/dev/null
    xdotool key "$1" 2>/dev/null
    for j in $(seq 30); do kill -0 $pid 2>/dev/null || return 0; sleep 0.1; done
  done
}
start() { # start LOG [ENV...]: runs the program in the background, windowed
  log=$1; shift
  # a fresh settings file would start it in desktop fullscreen
  printf '[video]\r\nFullscreen=0\r\n' >"$dir/quendar_pc.ini"
  env "$@" XQ_LOG="$(winepath -w "$log")" SDL_AUDIODRIVER=dummy timeout 120 wine "$exe" --root "$root" \
    >/dev/null 2>&1 &
  pid=$!
}

# 1. Keys typed into the focused window; Alt+Enter switches fullscreen and
#    sends nothing; Esc ends the guest.
log1="$dir/typed.log"
start "$log1"
w=$(window_of)
[ -n "$w" ] || { echo "no window"; cat "$log1"; exit 1; }
sleep 1
xdotool windowfocus --sync "$w"
full=$(xdotool getwindowgeometry "$w" | grep Geometry)
xdotool key a
xdotool key shift+a
xdotool key Return
xdotool key alt+Return
# a loaded machine may take a while to switch: wait for the geometry to change
windowed=$full
for i in $(seq 20); do
  sleep 0.5
  windowed=$(xdotool getwindowgeometry "$w" | grep Geometry)
  [ "$windowed" != "$full" ] && break
done
press_until_exit Escape
wait $pid
code=$?
[ "$code" -eq 0 ] || { echo "typed: exit code $code"; fail=1; }
check typed "$log1" '^key  1e61$' 1
check typed "$log1" '^key  1e41$' 1
check typed "$log1" '^key  2a00$'
check typed "$log1" '^key  1c0d$' 1
check typed "$log1" '^key  011b$'
check typed "$log1" '^scan 001e$' 2
check typed "$log1" '^scan 009e$' 2
check typed "$log1" '^scan 002a$' 1
check typed "$log1" '^scan 001c$' 1 # the Return under Alt went nowhere
grep -q '^Fullscreen=1' "$dir/quendar_pc.ini" || {
  echo "Alt+Enter did not save Fullscreen=1:"; cat "$dir/quendar_pc.ini"; fail=1; }
[ "$full" != "$windowed" ] || { echo "Alt+Enter left the window as it was: $full"; fail=1; }
[ $fail -eq 0 ] || cat "$log1"

# 2. Alt+F4 closes the window and ends the program with exit code 0.
log2="$dir/closed.log"
start "$log2"
sleep 1
press_until_exit alt+F4
wait $pid
code=$?
[ "$code" -eq 0 ] || { echo "Alt+F4: exit code $code"; fail=1; }
check closed "$log2" '^window closed$' 1

# 3. int 33h function 04h moves the X pointer: after w the guest sets mode
#    13h and the middle of its range (320, 240: game pixel 160, 100, client
#    pixel 640, 480 of the 1280 x 960 picture), after q the corner (0, 0).
log4="$dir/warp.log"
start "$log4"
w=$(window_of)
sleep 1
xdotool windowfocus --sync "$w"
xdotool mousemove 5 5
xdotool key w
wait_line "$log4" '^warp 0140$' || { echo "warp: no 'warp 0140'"; fail=1; }
middle=$(pointer)
xdotool key q
wait_line "$log4" '^warp 0000$' || { echo "warp: no 'warp 0000'"; fail=1; }
corner=$(pointer)
eval "$(xdotool getwindowgeometry --shell "$w")"
press_until_exit Escape
wait $pid
mx=${middle% *}; my=${middle#* }; cx=${corner% *}; cy=${corner#* }
if [ $((mx - cx)) -ne 640 ] || [ $((my - cy)) -ne 480 ]; then
  echo "warp: pointer at $middle after 320,240 and at $corner after 0,0 (want 640,480 apart)"; fail=1
fi
if [ "$cx" -lt "$X" ] || [ "$cy" -lt "$Y" ] || [ "$cx" -ge $((X + WIDTH)) ] || [ "$cy" -ge $((Y + HEIGHT)) ]; then
  echo "warp: corner $corner outside the window at $X,$Y size ${WIDTH}x$HEIGHT"; fail=1
fi
[ $fail -eq 0 ] || cat "$log4"

# 4. The scripted inputs, in a hidden window.
log3="$dir/scripted.log"
start "$log3" XQ_HIDDEN=1 XQ_KEYS="1000:1c:50;3000:01:50" XQ_CLICK="160,100,1200;10,10,2000" \
  XQ_MOUSE="1100:8:0;1150:-4:4"
wait $pid
code=$?
[ "$code" -eq 0 ] || { echo "scripted: exit code $code"; fail=1; }
check scripted "$log3" '^test: key 1c$' 1
check scripted "$log3" '^key  1c0d$' 1
check scripted "$log3" '^scan 001c$' 1
check scripted "$log3" '^scan 009c$' 1
check scripted "$log3" '^test: click 160,100$' 1
check scripted "$log3" '^test: click 10,10$' 1
check scripted "$log3" '^mous 0002$' 2
check scripted "$log3" '^mous 0004$' 2
check scripted "$log3" '^test: mouse 8,0$' 1
check scripted "$log3" '^test: mouse -4,4$' 1
[ $fail -eq 0 ] || { cat "$log2"; cat "$log3"; exit 1; }
echo ok
