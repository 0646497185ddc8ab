#!/usr/bin/env bash
# Translated guest code against the physical limit and against an emulator.
#
# The loop-heavy, call-heavy, callback-heavy and interpreter-style benchmark
# guests (bench/guests, gcc -m32 -O2) run translated in bench_probe.exe under Wine, the same C source built
# natively for x86-64 with mingw runs under Wine, and the guest executable
# runs in Unicorn.  Every runner times the guest's entry alone; the time of
# the guest that does nothing is subtracted.  Best of RUNS runs each.
# Prints the times and the ratios translated/native and Unicorn/translated;
# the guests that call much, also translated without call summaries (every
# call storing and reloading all registers and flags), show what the
# summaries gain.  Every checksum is compared: translated with native, the
# reference CPU with a translated run of as many repeats, and the translation
# without summaries with the one with them.
set -euo pipefail
b=${QUENDAR_BUILD:?QUENDAR_BUILD names the build folder}
bin=$b/win/bin
probe=$bin/bench_probe.exe
timer=$b/host/bin/time_guest
runs=${BENCH_RUNS:-3}
# repeat counts: native and translated run REPS, Unicorn REPS / UC_DIV (scaled back)
declare -A reps=([loops]=${BENCH_LOOPS_REPS:-400} [calls]=${BENCH_CALLS_REPS:-600}
  [callbacks]=${BENCH_CALLBACKS_REPS:-300} [interp]=${BENCH_INTERP_REPS:-1000})
uc_div=${BENCH_UC_DIV:-10}

best() { # command... : the smallest first field of RUNS runs; checks the checksums agree
  local t best="" sum="" s
  for _ in $(seq "$runs"); do
    read -r t s < <("$@" | tr -d '\r')
    [ -n "$sum" ] && [ "$s" != "$sum" ] && { echo "checksum changed between runs: $*" >&2; exit 1; }
    sum=$s
    best=$(awk -v a="$t" -v b="$best" 'BEGIN { print (b == "" || a < b) ? a : b }')
  done
  echo "$best $sum"
}

cd "$bin"
printf '%-9s %12s %12s %12s %18s %18s\n' guest native_ms translated_ms unicorn_ms translated/native unicorn/translated
full_lines=()
for g in ${BENCH_GUESTS:-loops calls callbacks interp}; do
  r=${reps[$g]}
  ur=$(( r / uc_div )); [ "$ur" -ge 1 ] || ur=1
  up=B${g^^}.EXE
  read -r n0 _ < <(best wine ./bench_native_empty.exe "$r")
  read -r t0 _ < <(best wine ./bench_probe.exe empty "$r" BEMPTY.EXE)
  read -r u0 _ < <(best "$timer" BEMPTY.EXE 400000 "$ur")
  read -r n ns < <(best wine "./bench_native_$g.exe" "$r")
  read -r t ts < <(best wine ./bench_probe.exe "$g" "$r" "$up")
  read -r u us < <(best "$timer" "$up" 400000 "$ur")
  [ "$ns" = "$ts" ] || { echo "$g: translated checksum $ts differs from native $ns" >&2; exit 1; }
  # the reference CPU ran fewer repeats: its checksum is checked against a translated run of as many
  read -r _ tus < <(wine ./bench_probe.exe "$g" "$ur" "$up" | tr -d '\r')
  [ "$us" = "$tus" ] || { echo "$g: Unicorn checksum $us differs from translated $tus" >&2; exit 1; }
  if [ "$g" != loops ]; then
    read -r f fs < <(best wine ./bench_probe.exe "$g-full" "$r" "$up")
    [ "$fs" = "$ts" ] || { echo "$g: checksum without summaries $fs differs from $ts" >&2; exit 1; }
    full_lines+=("$(awk -v g="$g" -v f="$f" -v t0="$t0" -v n="$n" -v n0="$n0" -v t="$t" \
      'BEGIN { printf "%s without summaries: %.1f ms, translated/native %.2f; summaries gain %.2f times", g, f - t0, (f - t0) / (n - n0), (f - t0) / (t - t0) }')")
  fi
  awk -v g="$g" -v n="$n" -v n0="$n0" -v t="$t" -v t0="$t0" -v u="$u" -v u0="$u0" -v k="$((r / ur))" 'BEGIN {
    nn = n - n0; tt = t - t0; uu = (u - u0) * k
    printf "%-9s %12.1f %12.1f %12.1f %18.2f %18.1f\n", g, nn, tt, uu, tt / nn, uu / tt }'
done
for l in "${full_lines[@]}"; do echo "$l"; done
