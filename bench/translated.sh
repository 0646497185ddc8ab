#!/usr/bin/env bash
# Translated guest code against the physical limit and against an emulator.
#
# The benchmark guests (bench/guests: loop-heavy, call-heavy, callback-heavy,
# interpreter-style with a dispatch switch, a threaded interpreter dispatching
# through a table of label addresses, routines entering unrolled loops through
# a jump table), each built with gcc -O2, gcc -O3, gcc -Os and clang -O2
# (where clang is installed), run translated in bench_probe.exe under Wine
# and in bench_probe_moved.exe (the same code linked in the reverse order, so
# every routine lies at another address);
# each build's source built natively for x86-64 by the same compiler at the
# same level runs under Wine, and the guest executable runs in Unicorn (timed
# for the gcc -O2 build; for the others, a run that checks the checksum).
# Every runner times the guest's entry alone; the time of the guest that does
# nothing is subtracted.  Best of RUNS runs each, the native and the two
# translated runs of a build taken in turn, every run on one processor.
# Where code lies moves its time by up to a fifth with the code unchanged, so
# a build's translated time is that of its slower layout; both layouts' ratios
# are printed too. Prints the times and the ratios translated/native and
# Unicorn/translated, and the worst build of each guest. The gcc -O2 builds of
# the guests that call much, also translated without call summaries (every
# call storing and reloading all registers and flags), show what the summaries
# gain; those of the guests that jump through tables of labels, also
# translated with every such jump through the code map, show what keeping
# those jumps inside their routine gains; the gcc -O2 and -Os builds of the
# loop guest, also translated with every word of a frame in guest memory, show
# what frame slots gain (each pair in the first layout). Every checksum is
# compared: translated with native, the reference CPU with a translated run of
# as many repeats, and each second translation with the first.
set -euo pipefail
b=${QUENDAR_BUILD:?QUENDAR_BUILD names the build folder}
bin=$b/win/bin
timer=$b/host/bin/time_guest
runs=${BENCH_RUNS:-3}
# repeat counts: native and translated run REPS, Unicorn REPS / UC_DIV (scaled back)
declare -A reps=([loops]=${BENCH_LOOPS_REPS:-400} [calls]=${BENCH_CALLS_REPS:-600}
  [callbacks]=${BENCH_CALLBACKS_REPS:-300} [interp]=${BENCH_INTERP_REPS:-1000}
  [threaded]=${BENCH_THREADED_REPS:-3000} [duff]=${BENCH_DUFF_REPS:-100000})
declare -A build_names=([o2]="gcc -O2" [o3]="gcc -O3" [os]="gcc -Os" [cl]="clang -O2")
uc_div=${BENCH_UC_DIV:-10}

# Every timed run goes to one processor (BENCH_CPU, default 0): this machine's
# processors differ in speed by up to half, and a native run on a fast one
# against a translated run on a slow one would say nothing of the code.
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "${BENCH_CPU:-0}"); fi

smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }

# One more timed run of a command, folded into the best time and checksum so
# far: prints "best_ms sum"; stops when the checksum differs from the one before.
fold_run() { # best_ms sum command...
  local best=$1 sum=$2 t s
  shift 2
  read -r t s < <("${pin[@]}" "$@" | tr -d '\r')
  [ -n "$sum" ] && [ "$s" != "$sum" ] && { echo "checksum changed between runs: $*" >&2; exit 1; }
  echo "$(smaller "$t" "$best") $s"
}

best() { # command... : the smallest first field of RUNS runs and their checksum
  local b="" s=""
  for _ in $(seq "$runs"); do
    read -r b s < <(fold_run "$b" "$s" "$@")
  done
  echo "$b $s"
}

# The native run of one build and its translated runs in both layouts, taken in
# turn RUNS times, so that a change of the machine's load meets all three:
# prints the best time and the checksum of each ("native_ms native_sum
# translated_ms translated_sum moved_ms moved_sum").
best_pair() { # native_command translated_args...
  local native=$1 bn="" bt="" bm="" sn="" st="" sm=""
  shift
  for _ in $(seq "$runs"); do
    read -r bn sn < <(fold_run "$bn" "$sn" wine "$native" "$r")
    read -r bt st < <(fold_run "$bt" "$st" wine ./bench_probe.exe "$@")
    read -r bm sm < <(fold_run "$bm" "$sm" wine ./bench_probe_moved.exe "$@")
  done
  echo "$bn $sn $bt $st $bm $sm"
}

# One Wine server for the whole run: a server that stops after each program's
# end and starts again has been seen to lose a program that started while it
# was stopping.
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

cd "$bin"
printf '%-9s %-9s %12s %12s %12s %18s %18s %12s\n' guest build native_ms translated_ms unicorn_ms translated/native unicorn/translated layouts
extra_lines=() worst_lines=()
for g in ${BENCH_GUESTS:-loops calls callbacks interp threaded duff}; do
  r=${reps[$g]}
  ur=$(( r / uc_div )); [ "$ur" -ge 1 ] || ur=1
  read -r n0 _ < <(best wine ./bench_native_empty.exe "$r")
  read -r t0 _ < <(best wine ./bench_probe.exe empty "$r" BEMPTY.EXE)
  read -r m0 _ < <(best wine ./bench_probe_moved.exe empty "$r" BEMPTY.EXE)
  read -r u0 _ < <(best "$timer" BEMPTY.EXE 400000 "$ur")
  worst="" worst_build=""
  for bl in ${BENCH_BUILDS:-o2 o3 os cl}; do
    if [ "$bl" = o2 ]; then name=$g; sfx=""; else name=$g-$bl; sfx=$bl; fi
    up=B${g^^}${sfx^^}.EXE
    [ -f "$up" ] || continue # no clang on this machine
    read -r n ns t ts m ms < <(best_pair "./bench_native_$g$sfx.exe" "$name" "$r" "$up")
    [ "$ns" = "$ts" ] || { echo "$name: translated checksum $ts differs from native $ns" >&2; exit 1; }
    [ "$ms" = "$ts" ] || { echo "$name: checksum $ms of the moved layout differs from $ts" >&2; exit 1; }
    # both layouts' ratios; the slower layout's time counts
    layouts=$(awk -v n="$n" -v n0="$n0" -v t="$t" -v t0="$t0" -v m="$m" -v m0="$m0" \
      'BEGIN { printf "%.2f/%.2f", (t - t0) / (n - n0), (m - m0) / (n - n0) }')
    tw=$t tw0=$t0
    if awk -v t="$t" -v t0="$t0" -v m="$m" -v m0="$m0" 'BEGIN { exit !(m - m0 > t - t0) }'; then
      tw=$m tw0=$m0
    fi
    if [ "$bl" = o2 ]; then
      read -r u us < <(best "$timer" "$up" 400000 "$ur")
    else
      read -r u us < <("$timer" "$up" 400000 "$ur"); u=""
    fi
    # the reference CPU ran fewer repeats: its checksum is checked against a translated run of as many
    read -r _ tus < <(wine ./bench_probe.exe "$name" "$ur" "$up" | tr -d '\r')
    [ "$us" = "$tus" ] || { echo "$name: Unicorn checksum $us differs from translated $tus" >&2; exit 1; }
    ratio=$(awk -v n="$n" -v n0="$n0" -v t="$tw" -v t0="$tw0" 'BEGIN { printf "%.2f", (t - t0) / (n - n0) }')
    if [ -z "$worst" ] || awk -v a="$ratio" -v b="$worst" 'BEGIN { exit !(a > b) }'; then
      worst=$ratio worst_build=${build_names[$bl]}
    fi
    awk -v g="$g" -v bn="${build_names[$bl]}" -v n="$n" -v n0="$n0" -v t="$tw" -v t0="$tw0" -v u="$u" -v u0="$u0" \
      -v k="$((r / ur))" -v lay="$layouts" 'BEGIN {
      nn = n - n0; tt = t - t0
      if (u == "") printf "%-9s %-9s %12.1f %12.1f %12s %18.2f %18s %12s\n", g, bn, nn, tt, "-", tt / nn, "-", lay
      else { uu = (u - u0) * k; printf "%-9s %-9s %12.1f %12.1f %12.1f %18.2f %18.1f %12s\n", g, bn, nn, tt, uu, tt / nn, uu / tt, lay } }'
    second=""
    if [ "$bl" = o2 ]; then
      case $g in
        calls|callbacks|interp) second=$g-full what="without summaries" gain="summaries gain" ;;
        threaded|duff) second=$g-map what="jumps through the map" gain="inner jumps gain" ;;
        loops) second=$g-mem what="frames in guest memory" gain="frame slots gain" ;;
      esac
    elif [ "$bl" = os ] && [ "$g" = loops ]; then
      second=$g-os-mem what="frames in guest memory" gain="frame slots gain"
    elif [ "$bl" = os ] && [[ $g =~ ^(calls|callbacks|interp|threaded)$ ]]; then
      second=$g-os-nochk what="without call checks" gain="call checks gain"
    fi
    if [ -n "$second" ]; then
      read -r f fs < <(best wine ./bench_probe.exe "$second" "$r" "$up")
      [ "$fs" = "$ts" ] || { echo "$second: checksum $fs differs from $ts" >&2; exit 1; }
      extra_lines+=("$(awk -v g="$g" -v bn="${build_names[$bl]}" -v w="$what" -v gn="$gain" -v f="$f" -v t0="$t0" -v n="$n" -v n0="$n0" -v t="$t" \
        'BEGIN { printf "%s (%s) %s: %.1f ms, translated/native %.2f; %s %.2f times", g, bn, w, f - t0, (f - t0) / (n - n0), gn, (f - t0) / (t - t0) }')")
    fi
  done
  worst_lines+=("$(printf '%-9s worst translated/native %s (%s)' "$g" "$worst" "$worst_build")")
done
for l in "${worst_lines[@]}"; do echo "$l"; done
for l in "${extra_lines[@]}"; do echo "$l"; done
