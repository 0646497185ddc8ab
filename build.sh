#!/usr/bin/env bash
# One entry point for the whole project on a Debian 12 machine.
#   ./build.sh run    install what is missing, build, and run quendar.exe on the demo installation
#   ./build.sh test   install what is missing, build, and run every test
#   ./build.sh build  install what is missing and build
#   ./build.sh bench  install what is missing, build, and run every benchmark in bench/
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${QUENDAR_BUILD:-$here/build}
jobs=${QUENDAR_JOBS:-$(nproc)}

deps() { bash "$here/tools/setup/deps.sh"; }

build() {
  deps
  cmake -S "$here/tools" -B "$out/host" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$out/host" -j "$jobs"
  cmake -S "$here" -B "$out/win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw64.cmake" \
    -DQUENDAR_HOST_TOOLS="$out/host" -DQUENDAR_SDL_PREFIX="$(bash "$here/tools/setup/deps.sh" --sdl-prefix)" \
    -DQUENDAR_GAME_EXE="${QUENDAR_GAME_EXE:-}" -DQUENDAR_MOVIE_EXE="${QUENDAR_MOVIE_EXE:-}" \
    >/dev/null
  cmake --build "$out/win" -j "$jobs"
}

# A throw-away Wine prefix inside the build folder, made once.
wine_env() {
  export WINEPREFIX="$out/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
  export SDL_AUDIODRIVER=dummy
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
  fi
}

# Windowed programs need a display; without one, run under a virtual one.
with_display() {
  if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 2560x1600x24" "$@"; fi
}

run_tests() {
  build
  wine_env
  local status=0
  ( cd "$out/host" && ctest --output-on-failure -j "$jobs" ) || status=1
  ( cd "$out/win" && with_display ctest --output-on-failure -j "$jobs" ) || status=1
  wineserver -k >/dev/null 2>&1 || true
  return $status
}

run_game() {
  build
  wine_env
  local root="$out/win/demo"
  echo "running quendar.exe --root $root (log: $out/win/bin/quendar.log)"
  local status=0
  with_display wine "$out/win/bin/quendar.exe" --root "$(winepath -w "$root")" || status=$?
  cat "$out/win/bin/quendar.log" 2>/dev/null || true
  return $status
}

# Benchmarks are not tests: each script in bench/ prints ratios measured in one run.
run_bench() {
  build
  wine_env
  local status=0 script
  for script in "$here"/bench/*.sh; do
    [ -f "$script" ] || continue
    echo "== $(basename "$script")"
    QUENDAR_BUILD="$out" with_display bash "$script" || status=1
  done
  wineserver -k >/dev/null 2>&1 || true
  return $status
}

case "${1:-}" in
  build) build ;;
  bench) run_bench ;;
  test) run_tests ;;
  run) run_game ;;
  *) echo "usage: $0 run|test|build|bench" >&2; exit 2 ;;
esac
