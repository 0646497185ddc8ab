#!/usr/bin/env bash
# The demo end to end: setup.exe installs it unattended from the demo CD
# image (with its CD audio tracks) and the demo patch, then the installed
# quendar.exe runs it with the scripted keys and clicks, on an X display and
# in a Wine prefix of its own.
#   demo_e2e.sh BIN FIXTURES WORK INPUT_SCRIPT
if [ -z "${DEMO_E2E_OWN:-}" ]; then
  DEMO_E2E_OWN=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
bin=$1 fx=$2 work=$3 script=$4 name=demo_end_to_end
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../setup/setup_prefix.sh"
C=$(c_drive)

# The scripted input that walks the demo to its end (none when the demo has
# no script file).
script_value() { if [ -f "$script" ]; then sed -n "s/^$1=//p" "$script" | tr -d "\r" | head -1; fi; }
keys=$(script_value XQ_KEYS)
clicks=$(script_value XQ_CLICK)

# 1. The installation, from the CUE image so that the CD audio tracks are ripped.
check [ "$(run_setup "$bin/setup.exe" /silent /cd "$(win "$fx/democd.cue")" \
  /patch "$(win "$fx/demo_patch.zip")" /dir 'C:\Games\XQ' /nodesktop /nostartmenu)" = 0 ]
dir="$C/Games/XQ"
for f in quendar.exe game/hd/QUENDAR.EXE game/hd/PLAVEK.EXE game/cdaudio/toc.txt \
         game/cdaudio/track02.wav game/cdaudio/track03.wav; do
  check [ -f "$dir/$f" ]
done

# 2. The demo run, windowed (a fresh settings file would start in desktop
#    fullscreen), with screenshots and the mixer's capture in a folder of its own.
play() { # play FOLDER [ENV...]: runs the installed program in FOLDER, prints its exit code
  local folder=$1 rc=0; shift
  mkdir -p "$folder"
  printf '[video]\r\nFullscreen=0\r\n' >"$dir/quendar_pc.ini"
  rm -f "$dir/quendar.log"
  (cd "$folder" && env "$@" timeout 120 wine 'C:\Games\XQ\quendar.exe' >/dev/null 2>&1) || rc=$?
  wineserver -w
  echo $rc
}
run="$C/run"
set -- XQ_SHOT=100 XQ_WAVOUT='C:\run\digital.raw' XQ_MIDILOG=1
[ -n "$keys" ] && set -- "$@" XQ_KEYS="$keys"
[ -n "$clicks" ] && set -- "$@" XQ_CLICK="$clicks"
check [ "$(play "$run" "$@")" = 0 ]
log="$run/quendar.log"
cp "$dir/quendar.log" "$log" 2>/dev/null || : >"$log"
has() { grep -qF -- "$1" "$log" || fail "no '$1' in the log"; }
has "root: C:\\Games\\XQ\\game"
has "quendar demo: start"
has "quendar demo: read 28 bytes from D: Welcome to the quendar demo."
has "plavek demo: playing 'INTRO 7'"
has "==== exec PLAVEK INTRO 7 (from QUENDAR)"
has "==== QUENDAR exit 0"
has "game finished"
check [ "$(cat "$dir/game/hd/SAVE/DEMO.SAV")" = "$(printf 'saved by the quendar demo\r\n')" ]

[ "$failures" -eq 0 ] || { echo "---- quendar.log"; cat "$log"; }
finish
