#!/usr/bin/env bash
# Uninstalling in a throw-away Wine prefix: the whole installation goes; a
# user's file keeps the folder; nothing is deleted for a folder that is not an
# installation or for a drive root, nor through a linked game folder; the second stage waits for the process it
# is given; a file held open is reported as a leftover.
#   setup_uninstall.sh BIN FIXTURES WORK
bin=$1 fx=$2 work=$3 name=uninstall
. "$(dirname "$0")/setup_prefix.sh"
setup="$bin/setup.exe" probe="$bin/setup_probe.exe"
C=$(c_drive)
iso=$(win "$fx/democd.iso") zip=$(win "$fx/demo_patch.zip")

check [ "$(run_setup "$setup" /silent /cd "$iso" /patch "$zip" /dir 'C:\XQ')" = 0 ]
check [ "$(run_setup "$C/XQ/uninstall.exe" /uninstall /quiet)" = 0 ]
check [ ! -e "$C/XQ" ]
# stage 2's temporary copy is marked for deletion at the next start of the
# system, which Wine may carry out when its next session starts: look first
check grep -qi "quendar_uninstall.exe" "$WINEPREFIX/system.reg"
out=$(run_probe "$probe")
check grep -q "^no key$" <<<"$out"
check grep -q "^link startmenu none$" <<<"$out"
check grep -q "^link desktop none$" <<<"$out"
check grep -q "Xandrel Quendar has been removed." "$(setup_log_file)"

# a user's file keeps the folder, and only that file is left
check [ "$(run_setup "$setup" /silent /cd "$iso" /patch "$zip" /dir 'C:\XQ')" = 0 ]
echo mine > "$C/XQ/user.txt"
check [ "$(run_setup "$C/XQ/uninstall.exe" /uninstall /quiet)" = 0 ]
check [ "$(ls "$C/XQ")" = user.txt ]

# not an installation: uninstall.exe beside a user's own game tree
check [ "$(run_setup "$setup" /silent /cd "$iso" /patch "$zip" /dir 'C:\XQ')" = 0 ]
mkdir -p "$C/Mine/game/hd"
echo keep > "$C/Mine/game/hd/SAVE.DAT"
cp "$setup" "$C/Mine/uninstall.exe"
check [ "$(run_setup "$C/Mine/uninstall.exe" /uninstall /quiet)" = 0 ]
check [ -f "$C/Mine/game/hd/SAVE.DAT" ] && check [ -f "$C/Mine/uninstall.exe" ]
check grep -q 'C:\\Mine is not a Xandrel Quendar installation - nothing was removed.' "$(setup_log_file)"
# stage 2 started directly (not from its temporary copy) never marks itself for deletion
mkdir -p "$C/tools" && cp "$setup" "$C/tools/setup.exe"
check [ "$(run_setup "$C/tools/setup.exe" /uninstall2 'C:\Mine\' /quiet)" = 0 ]
check [ -f "$C/Mine/game/hd/SAVE.DAT" ]
# a drive root is refused even with the installer's marker and files in it,
# in every spelling that resolves to one
mkdir -p "$C/game/hd" && echo keep > "$C/game/hd/KEEP.DAT"
echo x > "$C/quendar_setup.id"
for root in 'C:\' 'C:\.' 'C:\\' 'C:\game\..' 'c:/' '\\?\C:\' '\\?\C:\.' '\\.\C:\'; do
  check [ "$(run_setup "$C/tools/setup.exe" /uninstall2 "$root" /quiet)" = 0 ]
  check [ -f "$C/game/hd/KEEP.DAT" ]
  check [ -f "$C/quendar_setup.id" ]
done
check grep -qF 'C:\. is not a Xandrel Quendar installation - nothing was removed.' "$(setup_log_file)"
rm -f "$C/quendar_setup.id"
# the real installation is still there and still registered
check [ -f "$C/XQ/quendar.exe" ]
out=$(run_probe "$probe")
check grep -qF 'value InstallLocation sz 6 C:\XQ' <<<"$out"
check [ -f "$C/tools/setup.exe" ]
check [ -f "$setup" ]

# stage 2 waits for the process it is given before deleting: a helper holds a
# file of the tree for 6 s, longer than the deletion retries last, and long
# enough that stage 2 starts while the helper still keeps the Wine server up
holder() { # FILE SECONDS: starts the helper, waits until it holds the file
  rm -f "$C/holder.pid"
  wine "$bin/setup_holder.exe" "$1" "$2" 'C:\holder.pid' >/dev/null 2>&1 &
  for _ in $(seq 100); do [ -s "$C/holder.pid" ] && break; sleep 0.1; done
  tr -d '\r\n' < "$C/holder.pid"
}
pid=$(holder 'C:\XQ\game\hd\QUENDAR.EXE' 6)
check [ -n "$pid" ]
check [ "$(run_setup "$C/tools/setup.exe" /uninstall2 'C:\XQ' /quiet /pid "$pid")" = 0 ]
check [ "$(ls "$C/XQ")" = user.txt ]
check grep -q "Xandrel Quendar has been removed." "$(setup_log_file)"

# a file held open without delete sharing: the leftover is reported honestly
check [ "$(run_setup "$setup" /silent /cd "$iso" /patch "$zip" /dir 'C:\XQ')" = 0 ]
pid=$(holder 'C:\XQ\game\hd\QUENDAR.EXE' 20)
check [ "$(wine "$C/tools/setup.exe" /uninstall2 'C:\XQ' /quiet >/dev/null 2>&1; echo $?)" = 0 ]
check grep -q "Xandrel Quendar was not removed completely - close the game and run the uninstaller again." "$(setup_log_file)"
check [ -f "$C/XQ/game/hd/QUENDAR.EXE" ]
check [ -f "$C/XQ/quendar_setup.id" ]

# a game folder that is a link to the user's own folder: only the link may go
# (Wine cannot remove a host link, so it stays), never what it leads to
check [ "$(run_setup "$setup" /silent /cd "$iso" /patch "$zip" /dir 'C:\XL')" = 0 ]
mkdir -p "$C/Docs/letters" && echo dear > "$C/Docs/letters/a.txt" && echo own > "$C/Docs/b.txt"
rm -rf "$C/XL/game"
ln -s "$C/Docs" "$C/XL/game"
check [ "$(run_setup "$C/XL/uninstall.exe" /uninstall /quiet)" = 0 ]
check [ -f "$C/Docs/letters/a.txt" ] && check [ -f "$C/Docs/b.txt" ]
check [ ! -e "$C/XL/quendar.exe" ]
# two installations share the shortcut names and the entry: uninstalling
# the first leaves the second's, which the second's uninstall then removes
check [ "$(run_setup "$setup" /silent /cd "$iso" /patch "$zip" /dir 'C:\A')" = 0 ]
check [ "$(run_setup "$setup" /silent /cd "$iso" /patch "$zip" /dir 'C:\B')" = 0 ]
check [ "$(run_setup "$C/A/uninstall.exe" /uninstall /quiet)" = 0 ]
check [ ! -e "$C/A" ]
out=$(run_probe "$probe")
check grep -qF 'value InstallLocation sz 5 C:\B' <<<"$out"
for which in startmenu desktop; do
  check grep -qF "link $which target=C:\B\quendar.exe dir=C:\B" <<<"$out"
done
check [ "$(run_setup "$C/B/uninstall.exe" /uninstall /quiet)" = 0 ]
check [ ! -e "$C/B" ]
out=$(run_probe "$probe")
check grep -q "^no key$" <<<"$out"
check grep -q "^link startmenu none$" <<<"$out"
check grep -q "^link desktop none$" <<<"$out"
wineserver -k >/dev/null 2>&1 || true
finish
