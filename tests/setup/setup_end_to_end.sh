#!/usr/bin/env bash
# The demo CD and the demo patch installed by setup.exe, then the installed
# quendar.exe runs the demo to its end (the demo walks itself through its
# parts with the tail AUTO).   setup_end_to_end.sh BIN FIXTURES WORK
bin=$1 fx=$2 work=$3 name=end_to_end
. "$(dirname "$0")/setup_prefix.sh"
C=$(c_drive)
check [ "$(run_setup "$bin/setup.exe" /silent /cd "$(win "$fx/democd.iso")" /patch "$(win "$fx/demo_patch.zip")" /dir 'C:\Games\XQ')" = 0 ]
check grep -q "QUENDAR.EXE (EU 2.0b) unpacked from the patch" "$(setup_log_file)"
dir="$C/Games/XQ"
# the patch's game program is the very file that the build translated and laid
# out in its demo installation: the game program's length, padding and all
check cmp -s "$dir/game/hd/QUENDAR.EXE" "$bin/../demo/hd/QUENDAR.EXE"
check [ "$(stat -c %s "$dir/game/hd/QUENDAR.EXE")" = 786347 ]
rc=0
(cd "$dir" && XQ_HIDDEN=1 XQ_ARGS=AUTO wine 'C:\Games\XQ\quendar.exe' >/dev/null 2>&1) || rc=$?
wineserver -w
check [ "$rc" = 0 ]
log="$dir/quendar.log"
for line in "quendar demo: start" "quendar demo: read 28 bytes from D: Welcome to the quendar demo." \
            "quendar demo: settings keys 11 1f 4b 4d 1e 20 38 1d 10 39 12 13 21 0e" \
            "quendar demo: D:\\DEMO\\CHIME.WAV 13274 bytes" \
            "plavek demo: playing 'DEMO 7'" "quendar demo: all steps done" "game finished"; do
  check grep -qF "$line" "$log"
done
check [ "$(cat "$dir/game/hd/SAVE/DEMO.SAV")" = "$(printf 'saved by the quendar demo\r\n')" ]
finish
