#!/usr/bin/env bash
# Sets up the machine, then builds and tests both targets:
#   build/linux   - native, with AddressSanitizer and UndefinedBehaviorSanitizer
#   build/windows - mingw-w64 cross build, tests run by CTest under wine
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

bash scripts/setup.sh

echo "=== Linux build (ASan + UBSan)"
cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORX_SANITIZE=ON -DORX_BUILD_BENCH=ON >/dev/null
cmake --build build/linux -j "$jobs"
echo "=== Linux tests (tests labelled windows-only check the Windows API and are skipped here)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build/linux && ctest --output-on-failure -j "$jobs" -LE windows-only --timeout 300)
linux_rc=$?

echo "=== Fuzzing the connectivity codec (clang, libFuzzer, 60 s)"
# New inputs go to build/fuzz/corpus (the first folder); the checked-in seed
# corpus is only read. A crash, sanitizer report, leak or broken invariant
# fails the run.
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORX_BUILD_TESTS=OFF -DORX_BUILD_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "$jobs" --target orx_codec_fuzz
mkdir -p build/fuzz/corpus
if ! build/fuzz/fuzz/codec/orx_codec_fuzz build/fuzz/corpus fuzz/codec/corpus -max_total_time=60 \
    -max_len=65507 -timeout=10 -artifact_prefix=build/fuzz/ >build/fuzz/fuzz.log 2>&1; then
  tail -n 60 build/fuzz/fuzz.log
  echo "codec fuzzing found a failing input (see build/fuzz/)"
  exit 1
fi
tail -n 1 build/fuzz/fuzz.log

echo "=== Windows build (mingw-w64, posix threads, static runtime)"
export WINEPREFIX=$root/build/windows/wineprefix WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
export ORX_WINEPREFIX=$WINEPREFIX
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
# One wine server for the whole run, started first so that making the prefix
# uses it too.
wineserver -p 600 >/dev/null 2>&1 || true
wineboot -i >/dev/null 2>&1 || true
cleanup() { WINEPREFIX=$WINEPREFIX wineserver -k >/dev/null 2>&1 || true; }
trap cleanup EXIT
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/windows -j "$jobs"
echo "=== Windows tests under wine (tests labelled linux-only check Linux stand-ins and are skipped here)"
(cd build/windows && ctest --output-on-failure -j "$jobs" -LE linux-only --timeout 300)
