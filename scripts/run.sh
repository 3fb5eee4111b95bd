#!/usr/bin/env bash
# The main job: sets up the machine, builds the streaming program and the
# stand-ins it talks to, and runs the bridge demo on its embedded defaults:
# the stand-in broker, OrxStreamingServer with a two-system settings file (KYX
# on the left, JOV on the right), the stand-in radio adapter and one stand-in
# media gateway per side. It plays a group call KYX to JOV and back and a
# private call, prints what crossed the bridge, and exits 0 when the bridge
# did its job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORX_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j3 --target OrxStreamingServer orx_broker orx_radio_adapter orx_media_gateway

work=build/release/bridgedemo
rm -rf "$work"
mkdir -p "$work"
demo=(python3 tools/bridgedemo/bridge_demo.py --bin-dir build/release --work-dir "$work" --capture)
echo "=== running the bridge demo"
# The bus multicast and the media must stay on a loopback of their own: the
# demo runs in a network namespace whose only interface is loopback.
if unshare -rn true 2>/dev/null; then
  exec unshare -rn "${demo[@]}" --setup-namespace-net
fi
echo "run.sh: cannot create a network namespace (unshare -rn); the demo needs one to keep its multicast off the network" >&2
exit 1
