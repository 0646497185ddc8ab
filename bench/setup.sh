#!/usr/bin/env bash
# The installer's decoders against their references, natively on this machine:
# inflate against zlib (48 MiB, levels 6 and 9), explode against libstorm
# (8 MiB, binary and ASCII, 4096-byte dictionary).  Ratios are our time over
# theirs, measured in this one run.
set -euo pipefail
out=${QUENDAR_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}
"$out/host/bin/setup_bench"
