#!/bin/sh
# CTest runs every Windows test program through this script (the cross
# build's emulator): the program runs under Wine with a time limit that
# ends before CTest's own (QUENDAR_TEST_LIMIT seconds, 280 by default, for
# CTest's 300).
#
# CTest's timeout ends only the processes it can see as the test's
# descendants, but Wine starts a program's child processes apart from their
# parent, and such a child, hung, outlives its test, and while it holds the
# test's output CTest waits for it even after the test program has ended.
# So the program's output goes through a file, and timeout(1) runs the
# program in a process group of its own, which Wine's children stay in: at
# the limit the whole group is ended (SIGTERM, then SIGKILL 10 s later) and
# the test fails with exit code 124 or 137; processes of the group still
# running after the program ended are ended too, and named.  Wine's server
# and services run in sessions of their own and are never in the group; the
# desktop process (explorer.exe /desktop) is left alone, since the first
# program of a prefix starts it for every program that follows.
limit=${QUENDAR_TEST_LIMIT:-280}
out=$(mktemp) || exit 1
# timeout takes the shell's process id (exec) and makes it its group's id
sh -c 'echo $$ >"$0.group"; exec timeout --kill-after=10 "$@"' "$out" "$limit" wine "$@" >"$out" 2>&1
status=$?
group=$(cat "$out.group")
cat "$out"
rm -f "$out" "$out.group"
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "wine_test: $1 still ran after $limit s; it and the processes it started were ended" >&2
fi
left=$(ps -e -o pid=,pgid=,stat=,args= | awk -v g="$group" \
  '$2 == g && $3 !~ /^Z/ && $0 !~ /explorer\.exe \/desktop/ { print $1 }')
if [ -n "$left" ]; then
  echo "wine_test: $1 left processes running; ended:" >&2
  ps -o pid=,args= -p "$(echo $left | tr ' ' ',')" >&2
  kill -KILL $left 2>/dev/null
fi
exit $status
