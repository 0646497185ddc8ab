#!/usr/bin/env bash
# Command lines and log folders the installer must not misread, in a
# throw-away Wine prefix: no display for the window (no success may be
# reported), install folders spelt with characters that the ANSI
# code page lacks (a look-alike of the code page is another folder), two
# setups at once (the second must not spoil the first one's log), and a
# temporary folder too long for the log (the log must not land in whatever
# folder is current).
#   setup_cmdline.sh BIN FIXTURES WORK
bin=$1 fx=$2 work=$3 name=cmdline
. "$(dirname "$0")/setup_prefix.sh"
setup="$bin/setup.exe"
C=$(c_drive)
iso=$(win "$fx/democd.iso") zip=$(win "$fx/demo_patch.zip")
# the arguments reach Wine in UTF-8
export LC_ALL=C.UTF-8

# without a display the window cannot be made: the run ends with 1 and says
# so in its log, never with the 0 of a window that was shown and closed
check [ "$(env -u DISPLAY -u WAYLAND_DISPLAY wine "$setup" /cd "$iso" /dir 'C:\XQN' >/dev/null 2>&1; echo $?)" = 1 ]
wineserver -w
check grep -q "^the installer window cannot be shown" "$(setup_log_file)"

# fullwidth letters and a fullwidth backslash are no plain letters or
# separators: the run fails and no look-alike folder is made
for dir in 'C:\Ｇames\XQ' 'C:\Games＼XQ' 'C:\Ｘ'; do
  check [ "$(run_setup "$setup" /silent /cd "$iso" /patch "$zip" /dir "$dir" /nodesktop /nostartmenu)" = 1 ]
done
check [ ! -e "$C/Games" ] && check [ ! -e "$C/X" ] && check [ ! -e "$C/Games＼XQ" ]
# "/dir" as the last argument leaves no install folder: the run fails and
# installs nothing into the folder it was started in
mkdir -p "$C/here"
check [ "$(cd "$C/here" && run_setup "$setup" /silent /cd "$iso" /patch "$zip" /nodesktop /nostartmenu /dir)" = 1 ]
check [ -z "$(ls -A "$C/here")" ]
# a letter that the code page has goes through as it is; switches in any
# case, the last of a repeated one counts
check [ "$(run_setup "$setup" /SILENT /Cd "$iso" /PATCH "$zip" /DIR 'C:\first' /Dir 'C:\Spiele\Qué' /NoDesktop /NOSTARTMENU)" = 0 ]
check [ -f "$C/Spiele/Qué/quendar.exe" ] && check [ ! -e "$C/first" ]

# two setups at once: the second, started while the first one's window is
# open, cannot cut or write the first one's log, which keeps its own lines
wine_in_background "$setup" /cd 'C:\first' /dir 'C:\XQA'
first=$bg_pid
window_probe controls >/dev/null
check [ "$(wine "$setup" /silent /cd 'C:\second' /dir 'C:\XQB' /nodesktop /nostartmenu >/dev/null 2>&1; echo $?)" = 1 ]
window_probe command 105
check window_probe gone
wait $first || true
wineserver -w
log=$(tr -d '\r' <"$(setup_log_file)")
check [ "$(head -1 <<<"$log")" = "setup started" ]
check grep -qxF "defaults: cd '' dir 'C:\Games\Xandrel Quendar PC'" <<<"$log"
check [ -z "$(grep -F 'XQB' <<<"$log")" ]

# a temporary folder longer than the log's path may be: the run goes on
# without a log, and writes none into the current folder; nor does the
# uninstaller put its temporary copy there
long='C:'; for i in 1 2 3 4 5; do long="$long\\$(printf 't%.0s' $(seq 60))$i"; done
mkdir -p "$C/$(echo "${long#C:\\}" | tr '\\' /)"
for var in TEMP TMP; do wine reg add 'HKCU\Environment' /v $var /d "$long" /f >/dev/null 2>&1; done
wineserver -w
rm -f "$(setup_log_file)"
check [ "$(cd "$C/here" && run_setup "$setup" /silent /cd 'C:\nothing' /dir 'C:\XQ2' /nodesktop /nostartmenu)" = 1 ]
check [ -z "$(ls -A "$C/here")" ]
check [ -z "$(find "$C" -iname quendar_setup.log)" ]
check [ ! -e "$C/XQ2" ]
# the uninstaller has no temporary folder to run its copy from: it puts no
# copy into the current folder, and the installation stays whole
check [ "$(cd "$C/here" && run_setup "$C/Spiele/Qué/uninstall.exe" /uninstall /quiet)" = 0 ]
check [ -z "$(ls -A "$C/here")" ]
check [ -f "$C/Spiele/Qué/quendar.exe" ] && check [ -f "$C/Spiele/Qué/uninstall.exe" ]
wineserver -k >/dev/null 2>&1 || true
finish
