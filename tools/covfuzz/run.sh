#!/bin/bash
# Coverage-guided fuzzing of one reader of outside input (not in CI).
#
#   tools/covfuzz/run.sh NAME [SECONDS] [JOBS]
#
# Builds tools/covfuzz/NAME_fuzz.cpp with clang's fuzzing engine and the
# address and undefined-behaviour sanitizers, then runs it for SECONDS
# (default 600) with JOBS processes (default 1) on its corpus.  The harness
# names what it is built from in its head comment:
#   // build: FILES AND FLAGS      (paths relative to the repository's root;
#                                   as many such lines as needed)
#   // seeds: SHELL COMMAND        (run from the root with $corpus set, once,
#                                   while the corpus is empty)
# Output goes to $COVFUZZ_OUT (default /tmp/covfuzz/NAME): the program, the
# corpus, and crash-*, leak-*, timeout-* or oom-* files for inputs that
# failed.  Exit status 0 when nothing failed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
name=${1:?usage: run.sh NAME [SECONDS] [JOBS]}
seconds=${2:-600}
jobs=${3:-1}
src=$here/${name}_fuzz.cpp
[ -f "$src" ] || { echo "run.sh: no $src" >&2; exit 2; }
out=${COVFUZZ_OUT:-/tmp/covfuzz/$name}
corpus=$out/corpus
mkdir -p "$corpus" "$out/artifacts"

build=$(sed -n 's|^// build: *||p' "$src" | tr '\n' ' ')
cd "$root"
# shellcheck disable=SC2086
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -fno-omit-frame-pointer -o "$out/$name" "$src" $build

if [ -z "$(ls -A "$corpus")" ]; then
  seeds=$(sed -n 's|^// seeds: *||p' "$src")
  [ -z "$seeds" ] || corpus=$corpus bash -c "$seeds"
fi
cd "$out"
status=0
# -rss_limit_mb: a reader must bound what it allocates by its input's size
ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1} \
  "./$name" -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" -timeout=10 -rss_limit_mb=1024 \
  -artifact_prefix="$out/artifacts/" "$corpus" > "$out/log.txt" 2>&1 || status=$?
ls "$out/artifacts" | head -20
exit $status
