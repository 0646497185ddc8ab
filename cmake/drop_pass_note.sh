#!/bin/sh
# Runs a compile command and passes on its diagnostics except the note that
# gcc prints for every -fdisable-tree-bswap ("disable pass tree-bswap for
# functions in the range of ..."): gcc has no option that keeps the pass off
# without it, and a build that prints it once per translated file hides the
# messages that matter.  The exit status is the compiler's.
err=$(mktemp) || exec "$@"
"$@" 2>"$err"
status=$?
grep -v '^cc1plus: note: disable pass tree-bswap for functions in the range of ' "$err" >&2
rm -f "$err"
exit $status
