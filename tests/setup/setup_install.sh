#!/usr/bin/env bash
# Unattended installations with setup.exe in a throw-away Wine prefix: from a
# folder, an ISO and a CUE/BIN; the files, the uninstall entry and the
# shortcuts; a second installation; the installed uninstaller as installer;
# failures; install folders that are refused.   setup_install.sh BIN FIXTURES WORK
bin=$1 fx=$2 work=$3 name=install
. "$(dirname "$0")/setup_prefix.sh"
setup="$bin/setup.exe" probe="$bin/setup_probe.exe"
C=$(c_drive)
zip=$(win "$fx/demo_patch.zip")

# from the CD folder, without shortcuts
check [ "$(run_setup "$setup" /silent /cd "$(win "$fx/democd")" /patch "$zip" /dir 'C:\XQ1' /nodesktop /nostartmenu)" = 0 ]
check cmp -s "$C/XQ1/quendar.exe" "$bin/quendar.exe"
check cmp -s "$C/XQ1/uninstall.exe" "$setup"
check cmp -s "$C/XQ1/game/hd/QUENDAR.EXE" "$fx/QUENDAR.EXE"
check cmp -s "$C/XQ1/game/hd/PLAVEK.EXE" "$fx/democd/PLAVEK.EXE"
check cmp -s "$C/XQ1/game/cd/DATA/INTRO.TXT" "$fx/democd/DATA/INTRO.TXT"
check [ ! -e "$C/XQ1/game/cdaudio" ]
check grep -q "QUENDAR.EXE (EU 2.0b) unpacked from the patch" "$(setup_log_file)"
out=$(run_probe "$probe")
check grep -q "^link startmenu none$" <<<"$out"
check grep -q "^link desktop none$" <<<"$out"

# from the ISO, with both shortcuts: the eight values in order with their sizes
check [ "$(run_setup "$setup" /silent /cd "$(win "$fx/democd.iso")" /patch "$zip" /dir 'C:\XQ2')" = 0 ]
check cmp -s "$C/XQ2/quendar.exe" "$bin/quendar.exe"
out=$(run_probe "$probe")
echo "$out"
# (the registry lists values sorted by name, so the writing order is not visible here)
values=$(grep '^value' <<<"$out" | grep -v EstimatedSize | sort)
expect='value DisplayName sz 25 Xandrel Quendar (Tesmar)
value UninstallString sz 34 "C:\XQ2\uninstall.exe" /uninstall
value DisplayIcon sz 21 C:\XQ2\quendar.exe,0
value InstallLocation sz 7 C:\XQ2
value Publisher sz 26 Tesmar port (fan project)
value NoModify dword 4 1
value NoRepair dword 4 1'
expect=$(sort <<<"$expect")
check [ "$values" = "$expect" ]
check grep -q "^value EstimatedSize dword 4 2[0-9][0-9][0-9][0-9]$" <<<"$out"
for which in startmenu desktop; do
  check grep -qF "link $which target=C:\\XQ2\\quendar.exe dir=C:\\XQ2 desc=Xandrel Quendar icon=C:\\XQ2\\quendar.exe,0" <<<"$out"
done

# a second installation keeps a foreign file; the installed uninstaller as installer
echo mine > "$C/XQ2/game/hd/MINE.TXT"
check [ "$(run_setup "$C/XQ2/uninstall.exe" /silent /cd "$(win "$fx/democd.iso")" /patch "$zip" /dir 'C:\xq2')" = 0 ]
check [ -f "$C/XQ2/game/hd/MINE.TXT" ]
check cmp -s "$C/XQ2/uninstall.exe" "$setup"

# from the CUE/BIN: the music tracks and their table
check [ "$(run_setup "$setup" /silent /cd "$(win "$fx/democd.cue")" /patch "$zip" /dir 'C:\XQ3')" = 0 ]
for n in 02 03; do
  check cmp -s <(tail -c +45 "$C/XQ3/game/cdaudio/track$n.wav") "$fx/democd_track$n.pcm"
done
check grep -q "^leadout " "$C/XQ3/game/cdaudio/toc.txt"

# failures end with 1: no CD given, not the game CD, no patch
check [ "$(run_setup "$setup" /silent /dir 'C:\XQ4' /cd)" = 1 ]
check grep -q "ERROR: the CD is not a readable disc, image or folder" "$(setup_log_file)"
check [ "$(run_setup "$setup" /silent /cd "$(win "$fx/cd.iso")" /dir 'C:\XQ4')" = 1 ]
check grep -q "ERROR: this is not the Xandrel Quendar CD" "$(setup_log_file)"
check [ "$(run_setup "$setup" /silent /cd "$(win "$fx/democd.iso")" /patch '' /dir 'C:\XQ4')" = 1 ]
check grep -q "ERROR: the game needs the official EU patch 2.0b" "$(setup_log_file)"
check grep -qF "defaults: cd '' dir 'C:\\Games\\Xandrel Quendar PC'" "$(setup_log_file)"
grep defaults "$(setup_log_file)"

# a failed installation leaves the disk as it found it: a new folder goes
# whole, and a folder of the user's keeps exactly what it held (a file and
# empty folders where the installation's own go)
bad=$(win "$fx/game/bad_crc.shr")
check [ "$(run_setup "$setup" /silent /cd "$(win "$fx/democd.iso")" /patch "$bad" /dir 'C:\XQ8')" = 1 ]
check grep -q "ERROR: this patch's QUENDAR.EXE is not the European 2.0b one" "$(setup_log_file)"
check grep -qF 'Removed the files and folders that this installation made in C:\XQ8.' "$(setup_log_file)"
check [ ! -e "$C/XQ8" ]
mkdir -p "$C/Mine2/game/cd/DATA" "$C/Mine2/game/hd" && echo own > "$C/Mine2/notes.txt"
before=$(cd "$C/Mine2" && find . | sort)
check [ "$(run_setup "$setup" /silent /cd "$(win "$fx/democd.iso")" /patch "$bad" /dir 'C:\Mine2')" = 1 ]
check [ "$(cd "$C/Mine2" && find . | sort)" = "$before" ]
check [ "$(cat "$C/Mine2/notes.txt")" = own ]

# a relative install folder is made full before anything uses it
mkdir -p "$C/work"
check [ "$(cd "$C/work" && run_setup "$setup" /silent /cd "$(win "$fx/democd.iso")" /patch "$zip" /dir XQrel /nodesktop /nostartmenu)" = 0 ]
check cmp -s "$C/work/XQrel/quendar.exe" "$bin/quendar.exe"
check grep -qF 'Install to C:\work\XQrel' "$(setup_log_file)"
out=$(run_probe "$probe")
check grep -qF 'value UninstallString sz 41 "C:\work\XQrel\uninstall.exe" /uninstall' <<<"$out"
check grep -qF 'value InstallLocation sz 14 C:\work\XQrel' <<<"$out"

# hostile inputs end at once with their message: an image whose records in EXTRA
# all point at its largest file, and a sheet of 300 KB beside setup.exe, which
# looks at the images beside it for its default CD
check [ "$(run_setup "$setup" /silent /cd "$(win "$fx/democd_alias.iso")" /patch "$zip" /dir 'C:\XQ6')" = 1 ]
check grep -q "refusing .*democd_alias.iso: its files add up to more than twice the image's" "$(setup_log_file)"
check grep -q "ERROR: copying the CD failed" "$(setup_log_file)"
check [ -z "$(find "$C/XQ6/game/cd" -type f 2>/dev/null)" ]
mkdir -p "$C/media2"
cp "$setup" "$C/media2/setup.exe"
cp "$fx/sheets/big.cue" "$C/media2/big.cue"
check [ "$(run_setup 'C:\media2\setup.exe' /silent /dir 'C:\XQ7' /cd)" = 1 ]
check grep -qF "not reading C:\media2\big.cue: $(stat -c %s "$fx/sheets/big.cue") bytes is too large for a CD sheet" "$(setup_log_file)"
# a drive root is no install folder, however it is spelt
for root in 'C:\' 'C:\.' 'C:\XQ9\..' '\\?\C:\' 'c:'; do
  check [ "$(run_setup "$setup" /silent /cd "$(win "$fx/democd.iso")" /patch "$zip" /dir "$root")" = 1 ]
  check grep -qF "ERROR: $root is the root of a drive - choose a folder on it for the game" "$(setup_log_file)"
  check [ ! -e "$C/quendar.exe" ] && check [ ! -e "$C/game" ] && check [ ! -e "$C/quendar_setup.id" ]
done

# a folder whose game folder or listed files are the user's is refused, and
# nothing in it changes; one with only other files of the user's is taken
mkdir -p "$C/Mine/game/mine" && echo keep > "$C/Mine/game/mine/KEEP.DAT" && echo log > "$C/Mine/quendar.log"
check [ "$(run_setup "$setup" /silent /cd "$(win "$fx/democd.iso")" /patch "$zip" /dir 'C:\Mine')" = 1 ]
check grep -qF 'ERROR: C:\Mine already holds files that are not part of an installation (C:\Mine\quendar.log) - choose another install folder' "$(setup_log_file)"
rm "$C/Mine/quendar.log"
check [ "$(run_setup "$setup" /silent /cd "$(win "$fx/democd.iso")" /patch "$zip" /dir 'C:\Mine')" = 1 ]
check grep -qF 'ERROR: C:\Mine already holds files that are not part of an installation (C:\Mine\game\mine\KEEP.DAT) - choose another install folder' "$(setup_log_file)"
check [ "$(ls -A "$C/Mine")" = game ] && check [ "$(ls -A "$C/Mine/game")" = mine ]
rm -rf "$C/Mine/game/mine" && echo own > "$C/Mine/notes.txt"
check [ "$(run_setup "$setup" /silent /cd "$(win "$fx/democd.iso")" /patch "$zip" /dir 'C:\Mine' /nodesktop /nostartmenu)" = 0 ]
check [ "$(run_setup "$C/Mine/uninstall.exe" /uninstall /quiet)" = 0 ]
check [ "$(ls -A "$C/Mine")" = notes.txt ]

# the default CD from a CD-ROM drive: E: is a Wine drive of type cdrom on the
# CD folder; the game's image beside setup.exe comes only after the drives
ln -sfn "$fx/democd" "$WINEPREFIX/dosdevices/e:"
wine reg add 'HKLM\Software\Wine\Drives' /v e: /d cdrom /f >/dev/null 2>&1
wineserver -w
mkdir -p "$C/media"
cp "$setup" "$C/media/setup.exe"
cp "$fx/democd.iso" "$C/media/democd.iso"
check [ "$(run_setup 'C:\media\setup.exe' /silent /patch "$zip" /dir 'C:\XQ5' /nodesktop /nostartmenu)" = 0 ]
check grep -qF "defaults: cd 'E:\' dir 'C:\Games\Xandrel Quendar PC'" "$(setup_log_file)"
check cmp -s "$C/XQ5/game/hd/PLAVEK.EXE" "$fx/democd/PLAVEK.EXE"
check cmp -s "$C/XQ5/game/cd/DATA/INTRO.TXT" "$fx/democd/DATA/INTRO.TXT"
grep defaults "$(setup_log_file)"
finish
