#!/usr/bin/env bash
# Runs a command in a network namespace of its own (a new user and network
# namespace), whose only interface is loopback with a route for multicast:
# whatever the command sends cannot leave the machine, and its ports are its
# own, so tests never meet the machine's other sockets or another test run.
# Unlike tests/tools/e2e/in_private_network.sh this never falls back to the
# machine's network: where no namespace can be made it fails.
set -euo pipefail
if (($# == 0)); then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi
if ! unshare -rn true 2>/dev/null; then
  echo "private-network.sh: cannot create a network namespace (unshare -rn needs unprivileged user namespaces, or root)" >&2
  exit 1
fi
exec unshare -rn sh -c 'ip link set lo up && ip route add 224.0.0.0/4 dev lo && exec "$@"' private-network "$@"
