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
# exit value 1 means a signal from outside stopped xorriso: tried up to three times
for attempt in 1 2 3; do
  status=0
  xorriso -as mkisofs --norock -V XANDREL_QUENDAR_PC -o "$out.tmp" "$dir/root" </dev/null >"$dir/log" 2>&1 || status=$?
  [ "$status" -eq 0 ] && break
  echo "xorriso failed (exit $status, attempt $attempt):" >&2
  cat "$dir/log" >&2
  [ "$status" -eq 1 ] || exit "$status"
done
[ "$status" -eq 0 ] || exit "$status"
mv "$out.tmp" "$out"
