#!/usr/bin/env bash
# Translation at the game's size, and what doubling the guest does.
#
# bench/bigguest/gen.py writes a C guest of ROUTINES routines (jump tables,
# loops, direct calls, calls through pointers, shared epilogues, as gcc -m32
# -O2 emits them); for each size in BENCH_SIZE_ROUTINES (default 3000 and
# 6000) this builds it into an LE executable, translates it as the game
# (timed), measures the generated C++, compiles it with the project's flags for
# the translated code (timed, QUENDAR_JOBS compilers at once), links it into a
# quendar.exe in place of the demo game and measures that.  Prints one line a
# size and the ratio of each figure between the last size and the first.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
b=${QUENDAR_BUILD:?QUENDAR_BUILD names the build folder}
jobs=${QUENDAR_JOBS:-3}
sizes=${BENCH_SIZE_ROUTINES:-"3000 6000"}
work=$b/bench-size
cxx=x86_64-w64-mingw32-g++-posix
sdl=/var/cache/quendar/sdl2-2.26.5-mingw64
export GUEST_CFLAGS="-m32 -ffreestanding -fno-pic -fno-pie -fno-stack-protector -mno-sse -mno-mmx -march=i486 -O2
  -fno-asynchronous-unwind-tables -fno-tree-loop-distribute-patterns"
# the project's flags and those of translated code (cmake/translate.cmake)
export GEN_CXXFLAGS="-O3 -DNDEBUG -Wall -Wextra -Wno-unused-parameter -fno-exceptions -fno-strict-aliasing
  $(cat "$b/win/translated_options.txt") -std=gnu++17 -DSDL_MAIN_HANDLED -I$root/runtime/core
  -I$sdl/include/SDL2"
export CXX=$cxx
now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

printf '%-8s %10s %12s %12s %14s %12s %14s\n' routines code_KiB translate_s cpp_MiB compile_s exe_MiB cpp_per_code
first=""
for n in $sizes; do
  d=$work/$n
  rm -rf "$d"
  mkdir -p "$d/obj" "$d/gen" "$d/cobj"
  files=$(( n / 200 > 1 ? n / 200 : 1 ))
  python3 "$here/bigguest/gen.py" "$n" "$files" "$d/src"
  ls "$d"/src/*.c | xargs -P "$jobs" -I{} sh -c 'gcc $GUEST_CFLAGS -c "$1" -o "$2/obj/$(basename "$1" .c).o"' _ {} "$d"
  ld -m elf_i386 -q -Ttext=0x410000 -e run --build-id=none -z noexecstack -o "$d/big.elf" "$d"/obj/*.o
  "$b/host/bin/lewriter" --base 0x400000 -o "$d/BIG.EXE" "$d/big.elf"
  code=$(size -A "$d/big.elf" | awk '$1 == ".text" { print $2 }')
  parts=$(( n / 100 > 64 ? 64 : (n / 100 > 1 ? n / 100 : 1) ))
  t0=$(now)
  "$b/host/bin/translator" --prefix game --base 400000 --parts "$parts" --out "$d/gen" "$d/BIG.EXE" > /dev/null
  t1=$(now)
  cpp=$(cat "$d"/gen/*.cpp "$d"/gen/*.h | wc -c)
  t2=$(now)
  ls "$d"/gen/*.cpp | xargs -P "$jobs" -I{} sh -c '$CXX $GEN_CXXFLAGS -I"$2/gen" -c "$1" -o "$2/cobj/$(basename "$1" .cpp).obj"' _ {} "$d"
  t3=$(now)
  "$cxx" -O3 -mwindows -static -o "$d/quendar.exe" "$b/win/CMakeFiles/quendar.dir/runtime/core/main.cpp.obj" \
    "$d"/cobj/*.obj "$b/win/guests/demo/libmovie_code.a" "$b/win/libquendar_runtime.a" "$sdl/lib/libSDL2.a" \
    -lsetupapi -lwinmm -limm32 -lversion -lole32 -loleaut32 -lgdi32 -luser32 -lshell32 -lcfgmgr32 -ld3d9 \
    -lkernel32 -lwinspool -luuid -lcomdlg32 -ladvapi32 -lws2_32
  exe=$(stat -c %s "$d/quendar.exe")
  line="$n $code $(secs "$t0" "$t1") $cpp $(secs "$t2" "$t3") $exe"
  echo "$line" | awk '{ printf "%-8d %10.1f %12.1f %12.1f %14.1f %12.1f %14.1f\n", $1, $2 / 1024, $3, $4 / 1048576, $5, $6 / 1048576, $4 / $2 }'
  [ -n "$first" ] || first=$line
  last=$line
done
if [ "$first" != "$last" ]; then
  echo "$first $last" | awk '{ printf "ratio %d/%d routines: code %.2f, translate %.2f, C++ %.2f, compile %.2f, exe %.2f\n",
    $7, $1, $8 / $2, $9 / $3, $10 / $4, $11 / $5, $12 / $6 }'
fi
echo "(compile: $jobs compilers at once on $(nproc) cores)"
