#!/usr/bin/env bash
# The installer window used the way a person uses it, on an X display of its
# own: xdotool clicks into the three path boxes and types the CD image, the
# patch and the install folder, clicks the desktop shortcut off, clicks
# Install and then Play.  The driver program only reads the window (and
# tells where each control is on the screen).
#   setup_window_typed.sh BIN FIXTURES WORK
if [ -z "${SETUP_TYPED_OWN:-}" ]; then
  SETUP_TYPED_OWN=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
bin=$1 fx=$2 work=$3 name=window_typed
. "$(dirname "$0")/setup_prefix.sh"
export XQ_HIDDEN=1 XQ_ARGS=AUTO # the demo walks itself to its end after Play
setup="$bin/setup.exe"
probe() { window_probe "$@"; }
C=$(c_drive)
iso=$(win "$fx/democd.iso") zip=$(win "$fx/demo_patch.zip")

# A left click in the middle of the N-th control (in the order of creation:
# 2 CD box, 6 patch box, 11 folder box, 14 desktop shortcut, 18 Install).
click() {
  local at
  at=$(probe where "$1") || true
  [ -n "$at" ] || { fail "no control $1"; return; }
  # shellcheck disable=SC2086
  xdotool mousemove --sync $at click 1
  sleep 0.3
}
# Clicks into an edit box, empties it with the keyboard and types the text.
type_into() {
  click "$1"
  xdotool key --delay 30 End shift+Home BackSpace
  xdotool type --delay 30 "$2"
  sleep 0.3
}

wine_in_background "$setup"
setup_pid=$bg_pid
probe controls >/dev/null # waits until the window is shown
w=$(xdotool search --onlyvisible --name '^Xandrel Quendar - Tesmar Setup$' | tail -1)
check [ -n "$w" ]
xdotool windowfocus --sync "$w"

type_into 2 "$iso"
type_into 6 "$zip"
type_into 11 'C:\Games\XQ Typed'
check [ "$(probe focus)" = 'Edit|C:\Games\XQ Typed' ]
click 14
controls=$(probe controls)
check_lines "$controls" "Edit|$iso|110,62,360,24|0|-1" "Edit|$zip|110,94,360,24|0|-1" \
  'Button|Start menu shortcut|16,186,200,22|0|1' 'Button|Desktop shortcut|230,186,200,22|0|0'

click 18
check probe wait-done
state=$(probe state)
check grep -qx "status|Xandrel Quendar is installed." <<<"$state"
check grep -qxF 'line|Install to C:\Games\XQ Typed' <<<"$state"
check grep -qx "line|QUENDAR.EXE (EU 2.0b) unpacked from the patch" <<<"$state"
check grep -qx "install|Play|1" <<<"$state"
dir="$C/Games/XQ Typed"
check cmp -s "$dir/quendar.exe" "$bin/quendar.exe"
check cmp -s "$dir/game/hd/QUENDAR.EXE" "$fx/QUENDAR.EXE"
# the start menu link only: the desktop box was clicked off
check [ -n "$(find "$C/users" -path '*Start Menu*' -name 'Xandrel Quendar.lnk' | head -1)" ]
check [ -z "$(find "$C/users" -path '*Desktop*' -name 'Xandrel Quendar.lnk' | head -1)" ]

# Play: the installed game runs and the installer ends with 0
click 18
check probe gone
rc=0; wait $setup_pid || rc=$?
check [ "$rc" = 0 ]
wineserver -w
check grep -q "game finished" "$dir/quendar.log"
[ "$failures" -eq 0 ] || echo "$state"
finish
