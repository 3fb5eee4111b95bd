#!/usr/bin/env bash
# Builds the Windows target with mingw-w64 (posix threads, static runtime) and
# runs its tests by CTest under wine. scripts/test.sh runs this inside a
# private network namespace: the wine server, which makes every socket of a
# wine program, is started here so that it lives in that namespace too (test
# discovery at build time already starts wine programs).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

# Every program reads its settings with pugixml: without its sources the
# Windows build cannot be made.
if ! compgen -G "$root/build/third_party/pugixml-*/src/pugixml.cpp" >/dev/null; then
  echo "test-windows: pugixml's sources are missing under build/third_party, without which the Windows build" \
       "cannot be made; get them with: bash scripts/setup.sh (add --deb-src \"deb-src URI SUITE main\" where the" \
       "machine's apt sources name no Debian archive)" >&2
  exit 1
fi

export WINEPREFIX=$root/build/windows/wineprefix WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
export ORX_WINEPREFIX=$WINEPREFIX
# A wine server left from an earlier run of this prefix may live outside this
# namespace; end it before the prefix is made again.
wineserver -k >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
# One wine server for the whole run, started first so that making the prefix
# uses it too.
wineserver -p 600 >/dev/null 2>&1 || true
wineboot -i >/dev/null 2>&1 || true
cleanup() { wineserver -k >/dev/null 2>&1 || true; }
trap cleanup EXIT
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/windows -j "$jobs"
echo "=== Windows tests under wine (tests labelled linux-only check Linux stand-ins and are skipped here)"
cd build/windows
ctest --output-on-failure -j "$jobs" -LE linux-only --timeout 300
