#!/usr/bin/env bash
# Installs everything the build needs on a Debian 12 machine and builds the
# static mingw SDL2 once per machine into a cache keyed by its version.
# Safe to run repeatedly: every step checks whether it is already done.
set -euo pipefail

SDL_VERSION=2.26.5
CACHE_ROOT=${QUENDAR_CACHE:-/var/cache/quendar}
SDL_PREFIX=$CACHE_ROOT/sdl2-$SDL_VERSION-mingw64

PACKAGES="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64 wine wine64 xvfb xauth nasm cmake
  googletest libzydis-dev libunicorn-dev gcc-multilib dpkg-dev make ninja-build
  xdotool glslang-tools mesa-vulkan-drivers libvulkan-dev xorriso zip python3 libstorm-dev zlib1g-dev clang"

if [ "${1:-}" = "--sdl-prefix" ]; then
  echo "$SDL_PREFIX"
  exit 0
fi

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "deps: installing$missing"
  as_root apt-get update -q
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -q --no-install-recommends $missing
fi

if [ ! -f "$SDL_PREFIX/lib/libSDL2.a" ]; then
  # Source packages need deb-src entries; add them beside the binary ones.
  src=/etc/apt/sources.list.d/quendar-src.sources
  if [ ! -f "$src" ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | as_root tee "$src" >/dev/null
    as_root apt-get update -q
  fi
  work=$(mktemp -d)
  ( cd "$work" && apt-get source -q --download-only "libsdl2=$SDL_VERSION+dfsg-1" >/dev/null 2>&1 ||
      apt-get source -q --download-only libsdl2 )
  ( cd "$work" && dpkg-source -x --no-check ./*.dsc sdl >/dev/null )
  here=$(cd "$(dirname "$0")/../.." && pwd)
  cmake -S "$work/sdl" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DCMAKE_INSTALL_PREFIX="$SDL_PREFIX" >/dev/null
  cmake --build "$work/build" >/dev/null
  as_root mkdir -p "$CACHE_ROOT"
  as_root cmake --install "$work/build" >/dev/null
  rm -rf "$work"
  echo "deps: SDL2 $SDL_VERSION built into $SDL_PREFIX"
fi
