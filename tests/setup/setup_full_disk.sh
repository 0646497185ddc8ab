#!/usr/bin/env bash
# A disk that fills up while setup copies its uninstaller: the unattended
# installation ends with 1, says why, and leaves neither a part of
# uninstall.exe nor an uninstall entry (nor anything else it wrote).  The
# install folder is on a small tmpfs that Wine sees as drive X:, filled so
# that everything but half of the uninstaller fits.  Mounting needs root: the
# script then runs in a mount namespace of its own, so that the mount never
# outlives it; without root it reports a skip (77).
#   setup_full_disk.sh BIN FIXTURES WORK
if [ -z "${SETUP_FULL_DISK_NS:-}" ]; then
  if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null; then
    echo "skipped: a small disk of its own needs root (mount)"
    exit 77
  fi
  SETUP_FULL_DISK_NS=1 exec unshare --mount --propagation private bash "$0" "$@"
fi
bin=$1 fx=$2 work=$3 name=full_disk
. "$(dirname "$0")/setup_prefix.sh"
setup="$bin/setup.exe" probe="$bin/setup_probe.exe"
iso=$(win "$fx/democd.iso") zip=$(win "$fx/demo_patch.zip")
disk="$work/full_disk_mnt"
mkdir -p "$disk"
if ! mount -t tmpfs -o size=64m tmpfs "$disk"; then
  echo "skipped: cannot mount a tmpfs here"
  exit 77
fi
ln -sfn "$disk" "$WINEPREFIX/dosdevices/x:"
used() { df -B1 --output=used "$disk" | tail -1 | tr -d ' '; }
avail() { df -B1 --output=avail "$disk" | tail -1 | tr -d ' '; }

# what a whole installation takes on this disk
empty=$(used)
check [ "$(run_setup "$setup" /silent /cd "$iso" /patch "$zip" /dir 'X:\XQ' /nodesktop /nostartmenu)" = 0 ]
need=$(($(used) - empty))
size=$(stat -c %s "$disk/XQ/uninstall.exe")
check cmp -s "$disk/XQ/uninstall.exe" "$setup"
rm -rf "$disk/XQ"
wine reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\XandrelQuendar_Tesmar' /f >/dev/null 2>&1
wineserver -w
check [ "$(run_probe "$probe" | head -1)" = "no key" ]

# room for all of it but half of the uninstaller
head -c $(($(avail) - (need - size / 2))) /dev/zero > "$disk/filler"
echo "installation $need bytes, uninstaller $size bytes, room left $(avail) bytes"
check [ "$(run_setup "$setup" /silent /cd "$iso" /patch "$zip" /dir 'X:\XQ' /nodesktop /nostartmenu)" = 1 ]
log=$(setup_log_file)
cat "$log"
check grep -qF 'ERROR: cannot copy the uninstaller to X:\XQ\uninstall.exe' "$log"
check grep -qF 'Removed the files and folders that this installation made in X:\XQ.' "$log"
check [ -z "$(tr -d '\r' < "$log" | grep -x 'Done.')" ]
check [ ! -e "$disk/XQ" ]
check [ "$(ls -A "$disk")" = filler ]
check [ "$(run_probe "$probe" | head -1)" = "no key" ]

# with the room back the same installation succeeds
rm -f "$disk/filler"
check [ "$(run_setup "$setup" /silent /cd "$iso" /patch "$zip" /dir 'X:\XQ' /nodesktop /nostartmenu)" = 0 ]
check cmp -s "$disk/XQ/uninstall.exe" "$setup"
wineserver -k >/dev/null 2>&1 || true
umount "$disk" || true
finish
