# Sourced by the installer's script tests: a throw-away Wine prefix for one
# test, copied from a template prefix that is made once, with HOME inside the
# build tree and the desktop integration off.
#   setup_prefix.sh is sourced with $work (a folder in the build tree) and $name set.
set -eu
# a command that stops the script (set -e) says which, so that a failure seen
# once under load leaves more than an empty output
trap 'echo "stopped: \"$BASH_COMMAND\" failed (exit $?) at line $LINENO of ${BASH_SOURCE[0]##*/}" >&2' ERR
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d" SDL_AUDIODRIVER=dummy
export HOME="$work/home"
mkdir -p "$HOME" "$work"
template="$work/template"
(
  flock 8
  if [ ! -f "$template/system.reg" ]; then
    rm -rf "$template"
    WINEPREFIX="$template" wineboot -i >/dev/null 2>&1 || true
    WINEPREFIX="$template" wineserver -w || true
  fi
) 8>"$work/template.lock"
export WINEPREFIX="$work/prefix_$name"
rm -rf "$WINEPREFIX"
cp -a "$template" "$WINEPREFIX"
# the user's folders (Desktop and others) link into HOME: make them the
# prefix's own, so that no shortcut leaks from one test into another
find "$WINEPREFIX/drive_c/users" -mindepth 2 -maxdepth 2 -type l | while read -r link; do
  rm -f "$link" && mkdir -p "$link"
done
trap 'WINEPREFIX="$WINEPREFIX" wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT

failures=0
# A failed check also shows every setup log of the prefix, where it lies and
# how it ends, so that a failure seen once can be told apart from Wine's own.
show_setup_logs() {
  find "$WINEPREFIX/drive_c" -iname 'quendar_setup*.log' 2>/dev/null | while read -r log; do
    echo "--- $log ($(stat -c '%y' "$log")), last lines:"
    tail -n 8 "$log" | tr -d '\r'
  done
}
fail() { echo "FAIL: $*"; show_setup_logs; failures=$((failures + 1)); }
check() { if "$@"; then :; else fail "$*"; fi; }
win() { winepath -w "$1"; }
c_drive() { echo "$WINEPREFIX/drive_c"; }
setup_log_file() { find "$WINEPREFIX/drive_c/users" -iname quendar_setup.log 2>/dev/null | head -1; }
# Runs a program of the prefix and waits for every process it started; prints
# its exit value.  Whatever Wine printed (nothing, when all is well) goes to the
# test's output, so that a failure of Wine itself shows why.
run_setup() {
  local rc=0 out="$work/wine_$name.out"
  wine "$@" >"$out" 2>&1 || rc=$?
  wineserver -w
  if [ -s "$out" ]; then { echo "wine $* (exit $rc) printed:"; cat "$out"; } >&2; fi
  echo $rc
}
# Starts a program of the prefix in the background, its pid in bg_pid, with
# the prefix's server already up: the probe that follows it must not start a
# second server at the same moment.  A run that started two programs at once
# with no server up saw the probe end with 1 before it ran, and nothing
# printed.  Started on its own, the server waits for its first program, and
# ends 3 s after the last one as usual.
wine_in_background() {
  local rc=0
  wineserver -p3 || rc=$?
  [ "$rc" = 0 ] || [ "$rc" = 2 ] # 2: a server is already up
  wine "$@" >/dev/null 2>&1 &
  bg_pid=$!
}
# Runs a console program of the prefix and prints its output with the line
# ends of the host, then waits until the server has stopped: a program started
# while the server is stopping after the last one's end has been seen to lose
# its connection.
run_probe() {
  wine "$@" 2>/dev/null | tr -d '\r'
  wineserver -w
}
# Runs the window probe (a console program of the prefix) against the
# installer's window: prints its output with the line ends of the host and
# returns its exit value.  Whatever Wine or the probe printed besides goes to
# the test's output, so that a failed read of the window shows why.
window_probe() {
  local err="$work/window_probe_$name.err" out="$work/window_probe_$name.out" rc tries
  for tries in 1 2; do
    rc=0
    wine "$bin/setup_window_probe.exe" "$@" >"$out" 2>"$err" || rc=$?
    # the probe never ends with 1 itself: a 1 with nothing printed is Wine
    # losing the process before it ran (seen under load), and a probe that
    # only reads the window, or sets an edit's text (a second run sets the
    # same text), may run once more
    case "$1" in controls|state|focus|where|gone|wait-done|text) ;; *) break ;; esac
    if [ "$rc" = 1 ] && [ $tries = 1 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
      echo "window probe $*: Wine ended it with 1 before it ran; once more" >&2
      continue
    fi
    break
  done
  tr -d '\r' <"$out"
  if [ "$rc" != 0 ] || [ -s "$err" ]; then
    { echo "window probe $* (exit $rc) printed:"; cat "$err"; show_setup_logs; } >&2
  fi
  return "$rc"
}
# Checks that TEXT holds each LINE whole; on a miss, shows TEXT once.
#   check_lines TEXT LINE...
check_lines() {
  local text=$1 line missed=0
  shift
  for line in "$@"; do
    grep -qxF -- "$line" <<<"$text" || { fail "no line '$line'"; missed=1; }
  done
  [ "$missed" = 0 ] || { echo "--- the text read:"; echo "$text"; }
}
finish() { if [ "$failures" -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi; echo "all checks passed"; }
