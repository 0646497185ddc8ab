#!/bin/sh
# End to end: the whole program with the bindings' stand-ins of the game and
# the movie player as its two programs.  With the tail "wait" (XQ_ARGS) the
# game's intro loop waits three timer ticks a pass, 260 passes at most; a
# mouse button or a key held down in the window by xdotool must end it early.
# The game's keyboard handler keeps the key-down bytes that the intro skip
# reads.  Before the loop the game runs the player twice ("psp tail [ 114]").
#   look_movie_e2e.sh PROGRAM_EXE GAME_EXE PLAYER_EXE
set -u
# A display and a Wine prefix of its own, so that windowed tests running
# beside it cannot take the focus.
if [ -z "${LOOK_E2E_OWN:-}" ]; then
  LOOK_E2E_OWN=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" sh "$0" "$@"
fi
dir=$(mktemp -d)
export WINEPREFIX="$dir/prefix"
trap 'wineserver -k >/dev/null 2>&1; rm -rf "$dir"' EXIT
wineboot -i >/dev/null 2>&1
wineserver -w
cp "$1" "$dir/look_movie_run.exe"
exe="$dir/look_movie_run.exe"
mkdir -p "$dir/root/hd"
cp "$2" "$dir/root/hd/QUENDAR.EXE"
cp "$3" "$dir/root/hd/PLAVEK.EXE"
root=$(winepath -w "$dir/root")
fail=0

window_of() {
  for i in $(seq 100); do
    w=$(xdotool search --onlyvisible --name '^Xandrel Quendar$' 2>/dev/null | tail -1)
    [ -n "$w" ] && { echo "$w"; return; }
    sleep 0.2
  done
}
start() { # start LOG: the program in the background, windowed, in its "wait" mode
  log=$1
  printf '[video]\r\nFullscreen=0\r\n' >"$dir/quendar_pc.ini"
  XQ_ARGS=wait XQ_LOG="$(winepath -w "$log")" SDL_AUDIODRIVER=dummy timeout 120 wine "$exe" --root "$root" \
    >/dev/null 2>&1 &
  pid=$!
}
# Repeats the input (a shell command) until the program has ended: an input
# sent before the window is mapped is lost.
until_exit() {
  for i in 1 2 3 4 5 6 7 8; do
    w=$(window_of)
    [ -n "$w" ] || break
    xdotool windowfocus --sync "$w" 2>/dev/null
    sh -c "$1" 2>/dev/null
    for j in $(seq 30); do kill -0 $pid 2>/dev/null || return 0; sleep 0.1; done
  done
}
check() { # check NAME LOG
  wait $pid
  code=$?
  [ "$code" -eq 0 ] || { echo "$1: exit code $code"; fail=1; }
  n=$(grep -c '^psp tail \[ 114\]$' "$2")
  [ "$n" -eq 2 ] || { echo "$1: the player's tail '114' $n times, expected 2"; fail=1; }
  passes=$(sed -n 's/^intro passes \([0-9a-f]*\)$/\1/p' "$2")
  [ -n "$passes" ] || { echo "$1: the intro loop did not end"; fail=1; return; }
  passes=$((0x$passes))
  [ "$passes" -ge 1 ] && [ "$passes" -lt 260 ] ||
    { echo "$1: the intro loop ran $passes passes, the input did not end it"; fail=1; }
  echo "$1: the intro loop ended after $passes passes"
  [ $fail -eq 0 ] || cat "$2"
}

# 1. The left button held down in the window for half a second (the intro
#    loop looks at the buttons once a pass: a press and release delivered
#    together between two looks would not be seen, neither by the game).
log1="$dir/click.log"
start "$log1"
w=$(window_of)
[ -n "$w" ] || { echo "no window"; cat "$log1"; exit 1; }
sleep 1
until_exit "xdotool mousemove --window $w 100 100 mousedown 1; sleep 0.5; xdotool mouseup 1"
check click "$log1"

# 2. Enter held for half a second: the game's keyboard handler sets its byte.
log2="$dir/key.log"
start "$log2"
sleep 1
until_exit "xdotool keydown Return; sleep 0.5; xdotool keyup Return"
check key "$log2"
[ $fail -eq 0 ] || exit 1
echo ok
