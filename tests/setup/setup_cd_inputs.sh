#!/usr/bin/env bash
# Unattended installations with setup.exe from CD sources that must not
# install in part: a damaged folder fails the install, a file in several
# extents installs whole, a CD folder's links are never followed, a sheet's
# WAVE track is left out of the music.   setup_cd_inputs.sh BIN FIXTURES WORK
bin=$1 fx=$2 work=$3 name=cd_inputs
. "$(dirname "$0")/setup_prefix.sh"
setup="$bin/setup.exe"
C=$(c_drive)
zip=$(win "$fx/demo_patch.zip")

# DEMO's extent past the image's end: nothing of the CD is copied, exit 1
iso=$(win "$fx/democd_bad.iso")
check [ "$(run_setup "$setup" /silent /cd "$iso" /patch "$zip" /dir 'C:\XQ1' /nodesktop /nostartmenu)" = 1 ]
check grep -qF "refusing $iso: the folder \\DEMO is damaged: it lies past the end of the image" "$(setup_log_file)"
check grep -q "ERROR: copying the CD failed" "$(setup_log_file)"
check [ -z "$(grep "^Done\." "$(setup_log_file)")" ]
check [ -z "$(find "$C/XQ1/game/cd" -type f 2>/dev/null)" ]

# a 4000-byte file in four extents installs whole
check [ "$(run_setup "$setup" /silent /cd "$(win "$fx/democd_multi.iso")" /patch "$zip" /dir 'C:\XQ2' /nodesktop /nostartmenu)" = 0 ]
check cmp -s "$C/XQ2/game/cd/MULTI/WHOLE.DAT" "$fx/democd_whole.bin"
check cmp -s "$C/XQ2/game/cd/DEMO/SHIP.BMP" "$fx/democd/DEMO/SHIP.BMP"

# the CD folder with L1 -> . and L2 -> .: its own files only
folder=$(win "$fx/democd_links")
check [ "$(run_setup "$setup" /silent /cd "$folder" /patch "$zip" /dir 'C:\XQ3' /nodesktop /nostartmenu)" = 0 ]
check [ ! -e "$C/XQ3/game/cd/L1" ] && check [ ! -e "$C/XQ3/game/cd/L2" ]
check diff -r "$C/XQ3/game/cd" "$fx/democd"
check grep -qF "skipping $folder\\L1: it is a link" "$(setup_log_file)"
check grep -qF "skipping $folder\\L2: it is a link" "$(setup_log_file)"

# a sheet whose track 3 is a WAVE file: track 2 is ripped, track 3 left out
check [ "$(run_setup "$setup" /silent /cd "$(win "$fx/democd_formats.cue")" /patch "$zip" /dir 'C:\XQ4' /nodesktop /nostartmenu)" = 0 ]
check cmp -s <(tail -c +45 "$C/XQ4/game/cdaudio/track02.wav") "$fx/democd_track02.pcm"
check [ ! -e "$C/XQ4/game/cdaudio/track03.wav" ]
check grep -qF "leaving out track 3: $(win "$fx/democd_track03.wav") is a WAVE file, not raw CD sectors" "$(setup_log_file)"
finish
