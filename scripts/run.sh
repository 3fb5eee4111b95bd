#!/usr/bin/env bash
# The main job: sets up the machine, builds the service host, the streaming
# program and the stand-ins they talk to, and runs the whole system through
# the service host: OrxWindowsService on an install tree (an empty
# Launcher/launcher.jar, StreamingServer/, SystemAdvisor/, WebServer/) with a
# JAVA_HOME whose java is our stand-in (broker, adapters, web server), the
# system advisor OrxSystemAdvisor with libzylapi.so beside it, and the demo
# settings in ORX/Config/orxconfig.xml under $ORX_PROGRAMDATA (two systems,
# KYX on the left, JOV on the right).
# Once the host reports RUNNING, the bridge demo plays a group call KYX to JOV
# and back and a private call through the host's bridge with the stand-in
# radio adapter and one stand-in media gateway per side; then the host is
# stopped with SIGTERM. It prints what crossed the bridge, the host's start
# order, running and stop lines and each child's end, and exits 0 when all
# passed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORX_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j3 --target OrxWindowsService OrxStreamingServer OrxSystemAdvisor orx_java_standin \
  orx_radio_adapter orx_media_gateway orx_pdutool

work=build/release/bridgedemo
rm -rf "$work"
mkdir -p "$work"
demo=(python3 tools/bridgedemo/bridge_demo.py --bin-dir build/release --work-dir "$work" --capture --through-host)
echo "=== running the bridge demo"
# The bus multicast and the media must stay on a loopback of their own: the
# demo runs in a network namespace whose only interface is loopback.
if unshare -rn true 2>/dev/null; then
  exec unshare -rn "${demo[@]}" --setup-namespace-net
fi
echo "run.sh: cannot create a network namespace (unshare -rn); the demo needs one to keep its multicast off the network" >&2
exit 1
