#!/usr/bin/env bash
# The main job: sets up the machine, builds, and runs the demo on its embedded
# defaults. Until the bridge is built it runs the logger demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORX_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target orx_logdemo
echo "=== running orx_logdemo (the bridge demo is not built yet)"
exec build/release/tools/logdemo/orx_logdemo
