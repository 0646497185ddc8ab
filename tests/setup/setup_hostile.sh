#!/usr/bin/env bash
# Installations that meet the user's own folders, in a throw-away Wine prefix:
# an install folder inside the CD folder (the copy would walk into its own
# output), an uninstall entry that outlived its folder (a new folder of the
# user's with that name is no installation), an install folder too long to
# resolve, read-only files of an installation, a setup.log that is not the
# setup's; and shapes that must stay harmless: a repair from the
# installation's own CD copy, an uninstall run twice.
#   setup_hostile.sh BIN FIXTURES WORK
bin=$1 fx=$2 work=$3 name=hostile
. "$(dirname "$0")/setup_prefix.sh"
setup="$bin/setup.exe" probe="$bin/setup_probe.exe"
C=$(c_drive)
iso=$(win "$fx/democd.iso") zip=$(win "$fx/demo_patch.zip")
mkdir -p "$C/tools" && cp "$setup" "$C/tools/setup.exe"
listing() { (cd "$1" && find . -printf '%p %s\n' | sort); }

# the install folder is the CD folder or lies inside it, however it is reached:
# refused before anything is written, and the CD folder stays as it was
cp -r "$fx/democd" "$C/CDF"
mkdir -p "$C/CDF/sub"
ln -s "$C/CDF" "$C/CDL"
before=$(listing "$C/CDF")
for pair in 'C:\CDF|C:\CDF\XQ' 'C:\CDF|C:\CDF\sub\deeper\XQ' 'C:\CDF|c:\cdf\SUB\XQ' \
            'C:\CDF\|C:\CDF' 'C:\CDL|C:\CDF\XQ' 'C:\CDF|C:\CDL\XQ'; do
  cd=${pair%%|*} dir=${pair#*|}
  check [ "$(run_setup "$setup" /silent /cd "$cd" /patch "$zip" /dir "$dir" /nodesktop /nostartmenu)" = 1 ]
  check grep -qF "lies inside the CD folder" "$(setup_log_file)"
  check [ "$(listing "$C/CDF")" = "$before" ]
done
check grep -qF 'ERROR: the install folder C:\CDL\XQ lies inside the CD folder C:\CDF - choose a folder outside it' "$(setup_log_file)"
# a folder beside it whose name merely begins with the CD folder's is taken
check [ "$(run_setup "$setup" /silent /cd 'C:\CDF' /patch "$zip" /dir 'C:\CDFX' /nodesktop /nostartmenu)" = 0 ]
check [ ! -e "$C/CDFX/game/cd/CDFX" ] && check cmp -s "$C/CDFX/game/cd/PLAVEK.EXE" "$fx/democd/PLAVEK.EXE"
check [ "$(listing "$C/CDF")" = "$before" ]

# the uninstall entry outlives a folder deleted by hand; a folder of the
# user's that later takes the name is not an installation: the uninstaller
# deletes nothing in it and setup refuses to install over the user's files
check [ "$(run_setup "$setup" /silent /cd "$iso" /patch "$zip" /dir 'C:\XQ' /nodesktop /nostartmenu)" = 0 ]
rm -rf "$C/XQ"
mkdir -p "$C/XQ/game/hd"
echo keys > "$C/XQ/game/hd/QUENDAR.CFG" && echo save > "$C/XQ/game/hd/SAVE1.DAT" && echo notes > "$C/XQ/quendar_pc.ini"
before=$(listing "$C/XQ")
check [ "$(run_setup "$C/tools/setup.exe" /uninstall2 'C:\XQ' /quiet)" = 0 ]
check grep -qF 'C:\XQ is not a Xandrel Quendar installation - nothing was removed.' "$(setup_log_file)"
check [ "$(listing "$C/XQ")" = "$before" ]
check [ "$(run_setup "$setup" /silent /cd "$iso" /patch "$zip" /dir 'C:\XQ' /nodesktop /nostartmenu)" = 1 ]
check grep -qF 'ERROR: C:\XQ already holds files that are not part of an installation' "$(setup_log_file)"
check [ "$(listing "$C/XQ")" = "$before" ] && check [ "$(cat "$C/XQ/game/hd/QUENDAR.CFG")" = keys ]
# an installation that lost its marker still has its entry and uninstaller: removed
rm -rf "$C/XQ"
check [ "$(run_setup "$setup" /silent /cd "$iso" /patch "$zip" /dir 'C:\XQ' /nodesktop /nostartmenu)" = 0 ]
rm "$C/XQ/quendar_setup.id"
check [ "$(run_setup "$C/XQ/uninstall.exe" /uninstall /quiet)" = 0 ]
check [ ! -e "$C/XQ" ]
check [ "$(run_probe "$probe" | head -1)" = "no key" ]

# a repair whose CD is the installation's own copy cannot copy onto itself:
# it fails, and the copy keeps every byte
check [ "$(run_setup "$setup" /silent /cd "$iso" /patch "$zip" /dir 'C:\XQ' /nodesktop /nostartmenu)" = 0 ]
before=$(cd "$C/XQ" && find . -type f -print0 | sort -z | xargs -0 md5sum)
check [ "$(run_setup "$setup" /silent /cd 'C:\XQ\game\cd' /patch "$zip" /dir 'C:\XQ' /nodesktop /nostartmenu)" = 1 ]
check grep -qF 'ERROR: copying the CD failed' "$(setup_log_file)"
check [ "$(cd "$C/XQ" && find . -type f -print0 | sort -z | xargs -0 md5sum)" = "$before" ]

# an install folder longer than the system resolves is refused as too long,
# not as a drive root, and nothing is made
long='C:'; for i in 1 2 3 4 5 6 7; do long="$long\\$(printf 'a%.0s' $(seq 60))$i"; done
check [ "$(run_setup "$setup" /silent /cd "$iso" /patch "$zip" /dir "$long\\XQ" /nodesktop /nostartmenu)" = 1 ]
check grep -qF "ERROR: the install folder $long\\XQ is too long - choose a shorter one" "$(setup_log_file)"
check [ ! -e "$C/$(printf 'a%.0s' $(seq 60))1" ]

# read-only files of the installation go like the others: nothing is left
# behind the uninstaller and its entry, which are gone after the first run
echo ini > "$C/XQ/quendar_pc.ini"
for f in quendar.exe quendar_pc.ini uninstall.exe quendar_setup.id; do wine cmd /c "attrib +r C:\\XQ\\$f"; done
wineserver -w
check [ -z "$(find "$C/XQ" -maxdepth 1 -type f -perm -u+w)" ]
check [ "$(run_setup "$C/XQ/uninstall.exe" /uninstall /quiet)" = 0 ]
check [ ! -e "$C/XQ" ]
check grep -q "Xandrel Quendar has been removed." "$(setup_log_file)"
check [ "$(run_setup "$setup" /silent /cd "$iso" /patch "$zip" /dir 'C:\XQ' /nodesktop /nostartmenu)" = 0 ]

# an uninstall run twice: the second finds no installation and deletes nothing;
# the user's file and folder beside the game folder stay, and so does a
# setup.log that another program wrote there (it is not the setup's)
echo mine > "$C/XQ/mine.txt" && echo other > "$C/XQ/setup.log"
mkdir -p "$C/XQ/mods" && echo mod > "$C/XQ/mods/a.txt"
check [ "$(run_setup "$C/XQ/uninstall.exe" /uninstall /quiet)" = 0 ]
check [ "$(ls -A "$C/XQ")" = $'mine.txt\nmods\nsetup.log' ]
check [ "$(cat "$C/XQ/setup.log")" = other ] && check [ "$(cat "$C/XQ/mods/a.txt")" = mod ]
check [ "$(run_setup "$C/tools/setup.exe" /uninstall2 'C:\XQ' /quiet)" = 0 ]
check grep -qF 'C:\XQ is not a Xandrel Quendar installation - nothing was removed.' "$(setup_log_file)"
check [ "$(cat "$C/XQ/mine.txt")" = mine ]
wineserver -k >/dev/null 2>&1 || true
finish
