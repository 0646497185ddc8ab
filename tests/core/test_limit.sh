#!/bin/sh
# The test emulator's limit ends a hung test program and the hung child it
# started: the emulator ends with timeout's code, and the output pipe, which
# both held, closes.  The outer limit only keeps a failure from hanging this
# test itself.
# usage: test_limit.sh WINE_TEST_SH HANG_PROBE_EXE
set -u
out=$(mktemp)
QUENDAR_TEST_LIMIT=5 timeout 120 sh -c '{ sh "$0" "$1"; echo "status $?"; } 2>&1 | cat' "$1" "$2" >"$out" 2>&1
outer=$?
cat "$out"
fail=0
grep -q '^child hangs' "$out" || { echo "FAIL: the child never ran"; fail=1; }
grep -q '^status 124$' "$out" || { echo "FAIL: the emulator did not end with timeout's 124"; fail=1; }
grep -q 'wine_test: .* still ran after 5 s' "$out" || { echo "FAIL: no line about the limit"; fail=1; }
[ "$outer" -eq 0 ] || { echo "FAIL: the output stayed open: a process outlived the limit"; fail=1; }
rm -f "$out"
[ $fail -eq 0 ] && echo "1 passed, 0 failed"
exit $fail
