#!/bin/sh
# A failed commit of the first 256 MiB must end in the fatal report with
# exit code 1, not in a crash.  A data-size limit on the probe's Wine
# process (enough to start, too little for 256 MiB of writable memory) makes
# the commit fail for real.
#   commit_failure.sh PROBE_EXE
set -u
probe=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
log="$dir/probe.log"

# Start the server without the limit so it never inherits it.
wine "$probe" none >/dev/null 2>&1

# No display: a crash then ends with a text report instead of waiting at
# Wine's crash dialog; the time limit covers anything else that hangs.
winlog=$(winepath -w "$log")
(
  ulimit -d 150000
  env -u DISPLAY XQ_HIDDEN=1 XQ_LOG="$winlog" timeout 120 wine "$probe" fatal 2000 >/dev/null 2>&1
)
code=$?
expect='FATAL: cannot commit guest memory
regs: eax=00000000 ecx=00000000 edx=00000000 ebx=00000000 esp=00000000 ebp=00000000 esi=00000000 edi=00000000
'
text=$(cat "$log" 2>/dev/null; printf x)
text=${text%x}
if [ "$code" -ne 1 ]; then
  echo "exit code $code, expected 1"; printf '%s' "$text"; exit 1
fi
if [ "$text" != "$expect
" ]; then
  echo "unexpected log:"; printf '%s' "$text"; exit 1
fi
echo "ok"
