#!/bin/sh
# The test emulator ends what a test program left behind: a hung program and
# the hung child it started at the time limit (the emulator then ends with
# timeout's code), and a child still running when its program has ended.
# Either way the output, which the child held, closes at once.  The outer
# limit only keeps a failure from hanging this test itself.  The limit leaves
# Wine time to start both processes on a machine busy with other tests: a
# shorter one ended the hang run before the child had printed its line.
# usage: test_limit.sh WINE_TEST_SH HANG_PROBE_EXE
set -u
fail=0
check() { grep -q "$2" "$1" || { echo "FAIL ($3): no line '$2'"; fail=1; }; }

# run NAME ARG: the probe through the emulator, its output through a pipe
run() {
  QUENDAR_TEST_LIMIT=$limit timeout 120 sh -c '{ sh "$0" "$1" $2; echo "status $?"; } 2>&1 | cat' \
    "$emulator" "$probe" "$2" >"$1" 2>&1
  outer=$?
  cat "$1"
  [ "$outer" -eq 0 ] || { echo "FAIL ($2): the output stayed open: a process outlived its test"; fail=1; }
}

emulator=$1 probe=$2
limit=30
dir=$(mktemp -d)
run "$dir/hang" hang
check "$dir/hang" '^child hangs' hang
check "$dir/hang" '^status 124$' hang
check "$dir/hang" "wine_test: .* still ran after $limit s" hang
run "$dir/leave" leave
check "$dir/leave" '^parent ends' leave
check "$dir/leave" '^status 0$' leave
check "$dir/leave" 'wine_test: .* left processes running; ended:' leave
check "$dir/leave" 'hang_probe.exe child' leave
rm -rf "$dir"
[ $fail -eq 0 ] && echo "2 passed, 0 failed"
exit $fail
