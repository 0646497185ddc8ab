#!/bin/sh
# CTest runs every Windows test program through this script (the cross
# build's emulator): the program runs under Wine with a time limit that
# ends before CTest's own (QUENDAR_TEST_LIMIT seconds, 280 by default, for
# CTest's 300).
#
# CTest's timeout ends only the processes it can see as the test's
# descendants, but Wine starts a program's child processes apart from their
# parent, and such a child, hung, keeps the test's output open and outlives
# its test.  timeout(1) runs the program in a process group of its own,
# which Wine's children stay in, and at the limit ends that whole group
# (SIGTERM, then SIGKILL 10 s later): a hang becomes a failed test with exit
# code 124 or 137.  The Wine server runs in a session of its own and is
# never part of the group, so the other tests sharing it run on.
limit=${QUENDAR_TEST_LIMIT:-280}
timeout --kill-after=10 "$limit" wine "$@"
status=$?
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "wine_test: $1 still ran after $limit s; it and the processes it started were ended" >&2
fi
exit $status
