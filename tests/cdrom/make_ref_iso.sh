#!/bin/sh
# Images a folder of A.B (5000 bytes) and AB.C (0 bytes) with a real ISO 9660
# writer and the game's volume label, for the tests that compare the virtual
# CD's volume descriptor and directory records with it.
set -e
out=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/root"
head -c 5000 /dev/zero > "$dir/root/A.B"
: > "$dir/root/AB.C"
xorriso -as mkisofs --norock -V XANDREL_QUENDAR_PC -o "$out.tmp" "$dir/root" >/dev/null 2>&1
mv "$out.tmp" "$out"
