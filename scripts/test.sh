#!/usr/bin/env bash
# Sets up the machine, then builds and tests both targets:
#   build/linux   - native, with AddressSanitizer and UndefinedBehaviorSanitizer
#   build/windows - mingw-w64 cross build, tests run by CTest under wine
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/setup.sh

echo "=== Linux build (ASan + UBSan)"
cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORX_SANITIZE=ON -DORX_BUILD_BENCH=ON >/dev/null
cmake --build build/linux -j "$jobs"
echo "=== Linux tests (tests labelled windows-only check the Windows API and are skipped here)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The tests run in a network of their own: no test meets the machine's other
# sockets, and nothing they send can leave the machine.
bash scripts/private-network.sh sh -c "cd build/linux && ctest --output-on-failure -j $jobs -LE windows-only --timeout 300"

echo "=== Fuzzing the connectivity codec and the client's receive paths (clang, libFuzzer, 30 s, side by side)"
# Codec: new inputs go to build/fuzz/corpus (the first folder); the checked-in
# seed corpus is only read. Client: fresh nodes of every kind on recording
# socket services (no socket is opened); seeded by the client's own inputs
# and, read only, the codec's. Each fuzzer is one process on one core, so the
# two run at the same time. A crash, sanitizer report, leak or broken
# invariant fails the run.
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORX_BUILD_TESTS=OFF -DORX_BUILD_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "$jobs" --target orx_codec_fuzz orx_client_fuzz
mkdir -p build/fuzz/corpus build/fuzz/client-corpus
build/fuzz/fuzz/codec/orx_codec_fuzz build/fuzz/corpus fuzz/codec/corpus -max_total_time=30 \
  -max_len=65507 -timeout=10 -artifact_prefix=build/fuzz/ >build/fuzz/fuzz.log 2>&1 &
codec_fuzz=$!
build/fuzz/fuzz/client/orx_client_fuzz build/fuzz/client-corpus fuzz/client/corpus fuzz/codec/corpus \
  -max_total_time=30 -max_len=4096 -timeout=10 -rss_limit_mb=4096 -artifact_prefix=build/fuzz/client- \
  >build/fuzz/client-fuzz.log 2>&1 &
client_fuzz=$!
codec_status=0
wait "$codec_fuzz" || codec_status=$?
client_status=0
wait "$client_fuzz" || client_status=$?
if [ "$codec_status" -ne 0 ]; then
  tail -n 60 build/fuzz/fuzz.log
  echo "codec fuzzing found a failing input (see build/fuzz/)"
fi
if [ "$client_status" -ne 0 ]; then
  tail -n 60 build/fuzz/client-fuzz.log
  echo "client fuzzing found a failing input (see build/fuzz/)"
fi
[ "$codec_status" -eq 0 ] && [ "$client_status" -eq 0 ] || exit 1
tail -n 1 build/fuzz/fuzz.log
tail -n 1 build/fuzz/client-fuzz.log

echo "=== Windows build and tests (mingw-w64; the tests under wine, in a network of their own)"
# Under wine the wine server makes the sockets, so it must live in the private
# network too: the whole step, the wine server's start included, runs inside.
bash scripts/private-network.sh bash scripts/test-windows.sh
