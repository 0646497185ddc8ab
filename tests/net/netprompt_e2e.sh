#!/bin/sh
# End to end: the join dialog in a probe program, driven through X by
# xdotool (windowfocus needs no window manager): typing a host, blanks,
# Escape and Alt+F4, then the answer, the owner's state and the window
# rectangle as the probe saw them, the log and the settings file afterwards.
# (Without a window manager Wine's X window is only the client area, so the
# rectangle is taken from the probe, not from X.)
#   netprompt_e2e.sh PROBE_EXE
set -u
# A display and a Wine prefix of its own, so no window of a test running
# beside it can take the focus.
if [ -z "${PROMPT_E2E_OWN:-}" ]; then
  PROMPT_E2E_OWN=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" sh "$0" "$@"
fi
dir=$(mktemp -d)
export WINEPREFIX="$dir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
trap 'wineserver -k >/dev/null 2>&1; rm -rf "$dir"' EXIT
wineboot -i >/dev/null 2>&1
wineserver -w
cp "$1" "$dir/probe.exe"
ini="$dir/quendar_pc.ini"
ini_win=$(winepath -w "$ini")
fail=0
expect() { # expect CASE FILE PATTERN: a line of FILE matches PATTERN
  grep -q -- "$3" "$2" || { echo "$1: no line '$3'"; fail=1; }
}
expect_none() {
  if grep -q -- "$3" "$2"; then echo "$1: unexpected '$3'"; fail=1; fi
}
prompt_window() {
  for i in $(seq 150); do
    w=$(xdotool search --onlyvisible --name '^Join a multiplayer game$' 2>/dev/null | tail -1)
    [ -n "$w" ] && { echo "$w"; return; }
    sleep 0.2
  done
}
# run CASE OWNER INI_TEXT XDOTOOL_ARGS...: starts the probe, waits for the
# dialog, focuses it and runs each xdotool command given.
run() {
  name=$1 owner=$2
  printf "$3" >"$ini"
  shift 3
  out="$dir/$name.out"
  timeout 60 wine "$dir/probe.exe" "$ini_win" "$owner" >"$out" 2>/dev/null &
  pid=$!
  w=$(prompt_window)
  if [ -z "$w" ]; then
    echo "$name: no dialog"; fail=1
  else
    xdotool windowfocus --sync "$w" 2>/dev/null
    sleep 0.3
    for step in "$@"; do
      eval "xdotool $step"
    done
  fi
  wait $pid
  tr -d '\r' <"$out" >"$out.txt"
  out="$out.txt"
}

# 1. Over an owner: the text typed over the selected Connect, with blanks
#    around it, and Return: the trimmed text is written and resolved at once.
run typed owner '[net]\r\nConnect=old.example\r\n' 'type --delay 30 "  127.0.0.1:20000 "' 'key Return'
expect typed "$out" '^open owner_enabled=0 rect=365,323,835,577$'
expect typed "$out" '^answer 1 owner_enabled=1 hosts=1$'
expect typed "$out" "^net: host 127.0.0.1:20000$"
expect typed "$out" "^net: join address now '127.0.0.1:20000'$"
expect typed "$ini" '^Connect=127.0.0.1:20000'
[ $fail -eq 0 ] || cat "$out"

# 2. Without an owner, blanks only and Return: Connect becomes empty.
run blanks none '[net]\r\nConnect=old.example\r\n' 'type --delay 30 "   "' 'key Return'
expect blanks "$out" '^open owner_enabled=-1 rect=165,173,635,427$'
expect blanks "$out" '^answer 1 owner_enabled=-1 hosts=0$'
expect blanks "$out" "^net: join address now ''$"
expect blanks "$ini" '^Connect=.$' # the line end of an empty value
expect_none blanks "$ini" 'old.example'
[ $fail -eq 0 ] || cat "$out"

# 3. and 4. Escape and Alt+F4 after typing: nothing written, answer 0, the
#    owner enabled again.
for case in Escape alt+F4; do
  before='[net]\r\nConnect=keep.example:20001\r\n'
  run "$case" owner "$before" 'type --delay 30 "10.1.2.3"' "key $case"
  expect "$case" "$out" '^open owner_enabled=0 '
  expect "$case" "$out" '^answer 0 owner_enabled=1 hosts=0$'
  expect_none "$case" "$out" 'join address'
  printf "$before" | cmp -s - "$ini" || { echo "$case: the settings file changed"; cat "$ini"; fail=1; }
  [ $fail -eq 0 ] || cat "$out"
done
[ $fail -eq 0 ] || exit 1
echo ok
