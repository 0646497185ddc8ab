#!/usr/bin/env bash
# One entry point for the whole project on a Debian 12 machine.
#   ./build.sh run    install what is missing, build, install the demo with setup.exe and run it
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
  # One Wine server and desktop for the whole run, started before the first
  # wave of parallel tests: without it they stop and start again whenever the
  # running tests all end, and test programs that start while the desktop is
  # starting have been seen never to exit.
  ( cd "$out/win" && with_display sh -c \
      'wineserver -p; wine cmd /c exit >/dev/null 2>&1; ctest --output-on-failure -j "$0"' "$jobs" ) || status=1
  wineserver -k >/dev/null 2>&1 || true
  return $status
}

# Is there a display the user sees?  DISPLAY set and an X server answering.
user_display() {
  [ -n "${DISPLAY:-}" ] && xdotool getdisplaygeometry >/dev/null 2>&1
}

# The value of one line NAME=value of the demo's scripted input, if it has one.
demo_script_value() {
  local script="$here/guests/demo/input_script.txt"
  [ -f "$script" ] && sed -n "s/^$1=//p" "$script" | tr -d '\r' | head -1
}

# `run`: setup.exe installs the demo unattended from the demo CD image (with its
# CD audio tracks) and the demo patch that the build made, into build/demo_install;
# quendar.exe then runs from there: on the user's display, or, without one, on a
# virtual display with scripted keys and clicks that walk the demo to its end.
run_game() {
  build
  wine_env
  export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
  local fx="$out/win/bin/setup_fixtures" dir="$out/demo_install" play="$out/demo_run"
  if [ ! -f "$fx/democd.cue" ] || [ ! -f "$fx/demo_patch.zip" ]; then
    echo "no demo CD image in $fx (a build of your own game files has none):" >&2
    echo "run $out/win/bin/quendar.exe --root <your installation's game folder>" >&2
    return 1
  fi
  rm -rf "$dir" "$play"
  mkdir -p "$play"
  echo "installing the demo: setup.exe /silent into $dir"
  local status=0
  wine "$out/win/bin/setup.exe" /silent /cd "$(winepath -w "$fx/democd.cue")" \
    /patch "$(winepath -w "$fx/demo_patch.zip")" /dir "$(winepath -w "$dir")" \
    /nodesktop /nostartmenu >/dev/null 2>&1 || status=$?
  wineserver -w || true
  if [ $status -ne 0 ] || [ ! -f "$dir/quendar.exe" ]; then
    echo "setup.exe failed ($status); its log:" >&2
    find "$WINEPREFIX/drive_c/users" -iname quendar_setup.log -exec cat {} \; >&2
    return 1
  fi
  # windowed: a fresh settings file would start in desktop fullscreen
  [ -f "$dir/quendar_pc.ini" ] || printf '[video]\r\nFullscreen=0\r\n' >"$dir/quendar_pc.ini"
  local exe capture
  exe=$(winepath -w "$dir/quendar.exe")
  capture=$(winepath -w "$play/digital.raw")
  set -- XQ_SHOT=1000 XQ_WAVOUT="$capture" XQ_MIDILOG=1
  if user_display; then
    echo "running $exe on your display (Esc ends the demo, or close its window)"
    unset SDL_AUDIODRIVER
    (cd "$play" && env "$@" wine "$exe") || status=$?
  else
    local keys clicks
    keys=$(demo_script_value XQ_KEYS || true)
    clicks=$(demo_script_value XQ_CLICK || true)
    [ -n "$keys" ] && set -- "$@" XQ_KEYS="$keys"
    [ -n "$clicks" ] && set -- "$@" XQ_CLICK="$clicks"
    # Nobody listens on a virtual display: SDL's audio goes nowhere (the sound
    # capture comes from the mixer itself) and Wine loads no sound driver, so
    # a machine without a sound card prints nothing about one.  The display
    # stays up until every Wine process of the run has ended, so none of them
    # reports losing it.
    echo "running $exe on a virtual display with scripted input"
    (cd "$play" && WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winealsa.drv=d;winepulse.drv=d" SDL_AUDIODRIVER=dummy \
      xvfb-run -a -s "-screen 0 1920x1080x24" \
      sh -c 'env "$@" timeout 300 wine "$0"; s=$?; wineserver -w; exit $s' "$exe" "$@") || status=$?
  fi
  wineserver -w || true
  cat "$dir/quendar.log" 2>/dev/null || true
  echo
  echo "log:         $dir/quendar.log"
  echo "screenshots: $play/shots (one a second)"
  echo "sound:       $play/digital.raw (the mixer's output: 44100 Hz, 16-bit stereo, no header)"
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
