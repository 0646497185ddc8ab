#!/bin/sh
# With both HLSL compilers switched off, start-up logs the missing compiler
# once for each of the seven shaders, never a shader error, and goes on
# with plain scaling.
#   no_compiler.sh QUENDAR_EXE
set -u
exe=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
log="$dir/q.log"
winlog=$(winepath -w "$log")
winroot=$(winepath -w "$dir")
WINEDLLOVERRIDES="d3dcompiler_47=d;d3dcompiler_43=d;mscoree=;mshtml=" XQ_HIDDEN=1 XQ_LOG="$winlog" \
  SDL_AUDIODRIVER=dummy timeout 120 wine "$exe" --root "$winroot" >/dev/null 2>&1
text=$(cat "$log" 2>/dev/null)
count=$(printf '%s\n' "$text" | grep -c '^video: no HLSL compiler (d3dcompiler_47.dll)$')
fail=0
[ "$count" -eq 7 ] || { echo "missing-compiler lines: $count, expected 7"; fail=1; }
printf '%s\n' "$text" | grep -q '^video: post shaders unavailable, plain scaling only$' ||
  { echo "no plain-scaling line"; fail=1; }
if printf '%s\n' "$text" | grep -q 'shader error'; then echo "a shader error was logged"; fail=1; fi
printf '%s\n' "$text" | grep -q '^video: Direct3D 9, back buffer ' || { echo "no device line"; fail=1; }
[ "$fail" -eq 0 ] || { printf '%s\n' "$text"; exit 1; }
echo ok
