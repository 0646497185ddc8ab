#!/usr/bin/env bash
# A long reference-CPU run (not part of CI or of ./build.sh bench): TOTAL
# generated cases (default 1,000,000) in batches of BATCH cases, each batch
# with a seed of its own (FIRST_SEED, FIRST_SEED + 1, ...).
#
#   tools/refcpu/million.sh [host|translated|both]     (default both)
#
# host:        every batch (at most about 3000 cases: Unicorn refuses more
#              memory windows in one image) runs on this processor (the 64-bit variant) and in
#              Unicorn, and the two must agree (refcpu_native64, refcpu_run --compare).
# translated:  every batch (as large) is built as the Windows reference comparison in a
#              build folder of its own (build/refcpu-million; only refcpu_tests
#              is built), translated, compiled and run under Wine against the
#              Unicorn record.
# Environment: TOTAL, BATCH (host) and TBATCH (translated), 3000 each by default,
# FIRST_SEED (default 1001), QUENDAR_BUILD, QUENDAR_JOBS.  Needs the host
# tools of a finished ./build.sh build.  Prints one line a batch and a total;
# the exit status is 1 when any case differs.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
b=${QUENDAR_BUILD:-$here/build}
jobs=${QUENDAR_JOBS:-3}
total=${TOTAL:-1000000}
batch=${BATCH:-3000}
tbatch=${TBATCH:-3000}
seed0=${FIRST_SEED:-1001}
what=${1:-both}
host=$b/host/bin
work=$b/refcpu-million
mkdir -p "$work"
failed=0

run_host() {
  local done=0 seed=$seed0 n
  while [ "$done" -lt "$total" ]; do
    n=$(( total - done < batch ? total - done : batch ))
    local d=$work/host-$seed
    mkdir -p "$d"
    "$host/refcpu_gen" --out "$d/cases.asm" --out64 "$d/cases64.asm" --count "$n" --seed "$seed"
    nasm -f elf32 -o "$d/cases.o" "$d/cases.asm"
    ld -m elf_i386 -q -e 0x10000000 -Ttext=0x10000000 -Tdata=0x20000000 -o "$d/cases.elf" "$d/cases.o"
    nasm -f elf64 -o "$d/cases64.o" "$d/cases64.asm"
    ld -m elf_x86_64 -e 0x30000000 -Ttext=0x30000000 -Tdata=0x20000000 -o "$d/cases64.elf" "$d/cases64.o"
    if (cd "$d" && "$host/refcpu_native64" cases64.elf native64.txt && "$host/refcpu_run" --elf cases.elf --compare native64.txt) \
        > "$d/log.txt" 2>&1; then
      echo "host seed $seed: $n cases agree"
    else
      echo "host seed $seed: $n cases, DIFFERENCES (see $d/log.txt)"
      failed=1
    fi
    if [ "$failed" = 0 ]; then rm -rf "$d"; else rm -f "$d"/*.o "$d"/*.asm; fi
    done=$(( done + n ))
    seed=$(( seed + 1 ))
  done
  echo "host: $done cases in batches of $batch from seed $seed0"
}

run_translated() {
  local done=0 seed=$seed0 n d=$work/win
  export WINEPREFIX=$b/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=" SDL_AUDIODRIVER=dummy
  while [ "$done" -lt "$total" ]; do
    n=$(( total - done < tbatch ? total - done : tbatch ))
    cmake -S "$here" -B "$d" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw64.cmake" \
      -DQUENDAR_HOST_TOOLS="$b/host" -DQUENDAR_SDL_PREFIX="$(bash "$here/tools/setup/deps.sh" --sdl-prefix)" \
      -DREFCPU_CASES="$n" -DREFCPU_SEED="$seed" > /dev/null
    cmake --build "$d" -j "$jobs" --target refcpu_tests > "$work/build-$seed.log" 2>&1
    if (cd "$d/bin" && wine ./refcpu_tests.exe) > "$work/win-$seed.log" 2>&1; then
      echo "translated seed $seed: $n cases (and the edge cases) agree with the reference CPU"
    else
      echo "translated seed $seed: $n cases, DIFFERENCES (see $work/win-$seed.log)"
      failed=1
    fi
    done=$(( done + n ))
    seed=$(( seed + 1 ))
  done
  echo "translated: $done cases in batches of $tbatch from seed $seed0"
}

case "$what" in
  host) run_host ;;
  translated) run_translated ;;
  both) run_host; run_translated ;;
  *) echo "usage: $0 [host|translated|both]" >&2; exit 2 ;;
esac
exit $failed
