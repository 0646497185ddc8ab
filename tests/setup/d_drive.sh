#!/usr/bin/env bash
# Runs the drive-root test in a throw-away Wine prefix of its own whose D: is a
# CD-ROM drive holding the fixture tree.
#   d_drive.sh WORK_FOLDER TEST_EXE FIXTURE_TREE
set -euo pipefail
work=$1 exe=$2 tree=$3
prefix=$work/dprefix
rm -rf "$prefix"
mkdir -p "$prefix"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
wineboot -i >/dev/null 2>&1 || true
wineserver -w || true
ln -sfn "$tree" "$prefix/dosdevices/d:"
wine reg add 'HKLM\Software\Wine\Drives' /v d: /d cdrom /f >/dev/null 2>&1
wineserver -w || true
status=0
SETUP_D_DRIVE=1 wine "$exe" --gtest_filter='setup_cdsrc.d_drive*' || status=$?
wineserver -k >/dev/null 2>&1 || true
rm -rf "$prefix"
exit $status
