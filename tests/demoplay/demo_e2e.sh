#!/usr/bin/env bash
# The demo end to end: setup.exe installs it unattended from the demo CD
# image (with its CD audio tracks) and the demo patch, then the installed
# quendar.exe runs it, on an X display and in a Wine prefix of its own:
#   1. with the demo's scripted keys and clicks: its exit code and log, the
#      screenshots against the pictures computed from the demo's scene code,
#      the mixer's capture against the sample file, the music, the movie
#      skipped with Esc;
#   2. without digital sound, with SDL's disk writer capturing the CD audio
#      device (SDL's dummy and disk drivers open one device at a time, so the
#      mixer must not have one in that run), ended by Esc in the first part:
#      the capture against the track and the exit code of that ending.
#   demo_e2e.sh BIN FIXTURES WORK INPUT_SCRIPT [EXPECT_TOOL]
if [ -z "${DEMO_E2E_OWN:-}" ]; then
  DEMO_E2E_OWN=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
bin=$1 fx=$2 work=$3 script=$4 expect=${5:-} name=demo_end_to_end
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../setup/setup_prefix.sh"
C=$(c_drive)
kept="$work/${name}_failed"
rm -rf "$kept"

# The scripted input that walks the demo to its end and the exit code it
# then gives (none and 0 when the demo has no script file).
script_value() { if [ -f "$script" ]; then sed -n "s/^$1=//p" "$script" | tr -d "\r" | head -1; fi; }
keys=$(script_value XQ_KEYS)
clicks=$(script_value XQ_CLICK)
code=$(script_value EXIT)
code=${code:-0}

# 1. The installation, from the CUE image so that the CD audio tracks are ripped.
check [ "$(run_setup "$bin/setup.exe" /silent /cd "$(win "$fx/democd.cue")" \
  /patch "$(win "$fx/demo_patch.zip")" /dir 'C:\Games\XQ' /nodesktop /nostartmenu)" = 0 ]
dir="$C/Games/XQ"
for f in quendar.exe game/hd/QUENDAR.EXE game/hd/PLAVEK.EXE game/cdaudio/toc.txt \
         game/cdaudio/track02.wav game/cdaudio/track03.wav; do
  check [ -f "$dir/$f" ]
done

# Runs the installed program windowed (a fresh settings file would start in
# desktop fullscreen) in FOLDER, which receives its screenshots and a copy of
# its log; prints the exit code.
play() { # play FOLDER [ENV...]
  local folder=$1 rc=0; shift
  mkdir -p "$folder"
  printf '[video]\r\nFullscreen=0\r\n' >"$dir/quendar_pc.ini"
  rm -f "$dir/quendar.log"
  (cd "$folder" && env "$@" timeout 120 wine 'C:\Games\XQ\quendar.exe' >/dev/null 2>&1) || rc=$?
  wineserver -w
  cp "$dir/quendar.log" "$folder/quendar.log" 2>/dev/null || : >"$folder/quendar.log"
  echo $rc
}
has() { grep -qF -- "$2" "$1" || fail "no '$2' in $(basename "$(dirname "$1")")'s log"; }

# 2. The scripted run.
run="$C/run"
set -- XQ_SHOT=200 XQ_WAVOUT='C:\run\digital.raw' XQ_MIDILOG=1
[ -n "$keys" ] && set -- "$@" XQ_KEYS="$keys"
[ -n "$clicks" ] && set -- "$@" XQ_CLICK="$clicks"
check [ "$(play "$run" "$@")" = 0 ]
log="$run/quendar.log"
has "$log" "root: C:\\Games\\XQ\\game"
has "$log" "quendar demo: start"
has "$log" "quendar demo: read 28 bytes from D: Welcome to the quendar demo."
has "$log" "==== QUENDAR exit $code"
has "$log" "game finished"
check [ "$(cat "$dir/game/hd/SAVE/DEMO.SAV")" = "$(printf 'saved by the quendar demo\r\n')" ]
cd_demo="$dir/game/cd/DEMO"
if [ -n "$expect" ] && [ -x "$expect" ]; then
  python3 "$here/demo_check.py" pictures "$expect" "$log" "$run/shots" "$dir/game/cd" "$dir/game/hd" "$run" \
    || fail "screenshots"
  has "$log" "plavek demo: playing 'DEMO 7'"
  has "$log" "plavek demo: skipped at frame"
  has "$log" "quendar demo: movie player exit code 107 (skipped)"
else
  has "$log" "plavek demo: playing 'INTRO 7'"
fi
if [ -f "$cd_demo/CHIME.WAV" ]; then
  python3 "$here/demo_check.py" samples "$log" "$run/digital.raw" "$cd_demo/CHIME.WAV" "$clicks" \
    || fail "samples"
fi
if [ -f "$cd_demo/TUNE.XMI" ]; then
  has "$log" "quendar demo: sound chime ready, music playing"
  grep -qE '^music: (no MIDI output|Windows MIDI synthesizer)' "$log" || fail "no MIDI output line"
  grep -qE '^music: [1-9][0-9]* MIDI messages so far' "$log" || fail "no MIDI messages counted"
fi

# 3. The CD audio run.
if grep -q "quendar demo: CD audio track" "$log"; then
  run2="$C/run2"
  # Esc well after the track (about a second from the start of the first
  # part) has ended: the first part begins before the script's first key
  first=$(printf '%s' "$keys" | sed -n 's/^\([0-9]*\):.*/\1/p')
  check [ "$(play "$run2" XQ_NODIG=1 SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='C:\run2\cdaudio.raw' \
    XQ_KEYS="$((${first:-7000} + 2000)):01:60")" = 0 ]
  log2="$run2/quendar.log"
  has "$log2" "quendar demo: Esc in part 1"
  has "$log2" "==== QUENDAR exit 21"
  grep -qE '^quendar demo: CD audio track 2 from [0-9]+, 80 sectors, playing' "$log2" || fail "track 2 not played"
  grep -qE '^cdaudio: play lba [0-9]+\.\.[0-9]+ \(track 2\)' "$log2" || fail "no CD audio play line"
  python3 "$here/demo_check.py" cdaudio "$run2/cdaudio.raw" "$dir/game/cdaudio/track02.wav" || fail "CD audio"
fi

if [ "$failures" -ne 0 ]; then
  # the runs' logs, screenshots and captures stay for a look
  mkdir -p "$kept" && cp -a "$run" "${run2:-$run}" "$kept/"
  echo "---- quendar.log (this run's files are in $kept)"; cat "$log"
  [ -z "${log2:-}" ] || { echo "---- CD audio run"; cat "$log2"; }
fi
finish
