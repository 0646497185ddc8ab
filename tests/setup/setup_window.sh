#!/usr/bin/env bash
# The installer window under the X display, in a throw-away Wine prefix: the
# control table, the empty-folder warning, the refused install folders, a
# successful installation and Play, a failed one, and the defaults found
# beside setup.exe.
#   setup_window.sh BIN FIXTURES WORK
bin=$1 fx=$2 work=$3 name=window
. "$(dirname "$0")/setup_prefix.sh"
export XQ_HIDDEN=1
export XQ_ARGS=AUTO # the game that Play starts walks itself to its end
setup="$bin/setup.exe"
probe() { window_probe "$@"; }
C=$(c_drive)
iso=$(win "$fx/democd.iso") zip=$(win "$fx/demo_patch.zip")

wine_in_background "$setup" /cd "$iso" /patch "$zip" /dir 'C:\XQW' /nodesktop /nostartmenu
setup_pid=$bg_pid
controls=$(probe controls)
expect="Static|Install Xandrel Quendar as a native Windows game.~You need your Xandrel Quendar CD (the disc, an ISO / BIN+CUE / CCD+IMG / NRG image, or a copied folder).|16,14,600,36|0|-1
Static|CD:|16,66,90,20|0|-1
Edit|$iso|110,62,360,24|0|-1
Button|Image...|478,62,66,24|101|0
Button|Folder...|548,62,66,24|102|0
Static|Patch:|16,98,90,20|0|-1
Edit|$zip|110,94,360,24|0|-1
Button|File...|478,94,66,24|106|0
Button|Folder...|548,94,66,24|107|0
Static|Official EU patch 2.0b: the \"Fixes\" zip, its XQUPDEU1 folder or Q16P.SHR|110,120,504,20|0|-1
Static|Install to:|16,150,90,20|0|-1
Edit|C:\\XQW|110,146,360,24|0|-1
Button|Browse...|478,146,136,24|103|0
Button|Start menu shortcut|16,186,200,22|0|1
Button|Desktop shortcut|230,186,200,22|0|1
msctls_progress32||16,220,598,18|0|-1
Static|Ready. About 500 MB of free space is needed.|16,244,598,20|0|-1
ListBox||16,268,598,110|0|-1
Button|Install|418,388,96,30|104|0
Button|Cancel|518,388,96,30|105|0"
check [ "$controls" = "$expect" ]
[ "$controls" = "$expect" ] || diff <(echo "$controls") <(echo "$expect") || true

# folders that are refused: the warning box, and nothing starts
refused() { # FOLDER TEXT
  probe text 2 "$1"
  probe command 104
  check [ "$(probe box)" = "Xandrel Quendar setup|$2" ]
  state=$(probe state)
  check grep -qx "status|Ready. About 500 MB of free space is needed." <<<"$state"
  check grep -qx "install|Install|1" <<<"$state"
}
refused "" "Please choose the CD and the install folder."
check [ ! -e "$C/XQW" ]
# a drive root, and a folder whose game folder holds the user's files: the
# warning asks for another folder
mkdir -p "$C/Mine/game/mine" && echo keep > "$C/Mine/game/mine/KEEP.DAT"
refused 'C:\.' 'C:\. is the root of a drive - choose a folder on it for the game'
refused 'C:\Mine' 'C:\Mine already holds files that are not part of an installation (C:\Mine\game\mine\KEEP.DAT) - choose another install folder'
check [ "$(ls -A "$C/Mine")" = game ] && check [ ! -e "$C/quendar.exe" ]

# the installation: every line in the list, the bar full, Play and Close
probe text 2 'C:\XQW'
probe command 104
check probe wait-done
state=$(probe state)
echo "$state"
check grep -qx "status|Xandrel Quendar is installed." <<<"$state"
check grep -qx "progress|1000" <<<"$state"
check grep -qx "install|Play|1" <<<"$state"
check grep -qx "close|Close" <<<"$state"
check grep -qxF 'line|Install to C:\XQW' <<<"$state"
check grep -qx "line|QUENDAR.EXE (EU 2.0b) unpacked from the patch" <<<"$state"
check grep -qx "line|Done." <<<"$state"
check grep -qx "selected|$(( $(grep -c '^line|' <<<"$state") - 1 ))" <<<"$state"
# the window ignores /nodesktop and /nostartmenu: both links are made
check [ -n "$(find "$C/users" -name 'Xandrel Quendar.lnk' | head -1)" ]
# Play starts the installed game and closes the installer with 0
probe command 104
check probe gone
rc=0; wait $setup_pid || rc=$?
check [ "$rc" = 0 ]
wineserver -w
check grep -q "game finished" "$C/XQW/quendar.log"

# not the game CD: the failure state, then Close ends with 0
wine_in_background "$setup" /cd "$(win "$fx/cd.iso")" /patch "$zip" /dir 'C:\XQX'
setup_pid=$bg_pid
probe command 104
check probe wait-done
state=$(probe state)
check grep -qx "status|The installation did not finish - see the messages above." <<<"$state"
check grep -qx "install|Install|1" <<<"$state"
check grep -qx "line|ERROR: this is not the Xandrel Quendar CD" <<<"$state"
probe command 105
check probe gone
rc=0; wait $setup_pid || rc=$?
check [ "$rc" = 0 ]

# the stop question (a test build whose worker waits at a gate): No lets the
# installation finish, Yes ends the installer with 1
gated="$bin/setup_gated.exe"
wine_in_background "$gated" /cd "$iso" /patch "$zip" /dir 'C:\XQS'
setup_pid=$bg_pid
probe command 104
probe command 105
check [ "$(probe box-no)" = "Xandrel Quendar setup|Stop the installation?" ]
probe gate
check probe wait-done
check grep -qx "install|Play|1" <<<"$(probe state)"
probe command 105
check probe gone
rc=0; wait $setup_pid || rc=$?
check [ "$rc" = 0 ]
wine_in_background "$gated" /cd "$iso" /patch "$zip" /dir 'C:\XQT'
setup_pid=$bg_pid
probe command 104
probe command 105
check [ "$(probe box)" = "Xandrel Quendar setup|Stop the installation?" ]
rc=0; wait $setup_pid || rc=$?
check [ "$rc" = 1 ]
check grep -q "^installation stopped by the user" "$(setup_log_file)"
check [ ! -e "$C/XQT/quendar.exe" ]

# defaults beside setup.exe: an image of the game and a "*fix*.zip";
# "/uninstall2" without a folder starts the installer normally
mkdir -p "$C/media"
cp "$setup" "$C/media/setup.exe"
cp "$fx/cd.iso" "$C/media/aaa_other.iso"
cp "$fx/democd.iso" "$C/media/democd.iso"
cp "$fx/demo_patch.zip" "$C/media/XQ_fix.zip"
wine_in_background 'C:\media\setup.exe' /uninstall2
setup_pid=$bg_pid
controls=$(probe controls)
check grep -qxF 'Edit|C:\media\democd.iso|110,62,360,24|0|-1' <<<"$controls"
check grep -qxF 'Edit|C:\media\XQ_fix.zip|110,94,360,24|0|-1' <<<"$controls"
check grep -qxF 'Edit|C:\Games\Xandrel Quendar PC|110,146,360,24|0|-1' <<<"$controls"
probe command 105
check probe gone
wait $setup_pid || true
finish
