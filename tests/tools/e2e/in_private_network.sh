#!/bin/sh
# Runs a test program in a network namespace of its own, whose only interface
# is loopback with a route for multicast: the bus tests' datagrams, multicast
# included, cannot reach any other host, and every test gets the bus ports to
# itself. Where no namespace can be made the program runs as it is and its
# tests skip themselves.
if unshare -rn true 2>/dev/null; then
  exec unshare -rn sh -c 'ip link set lo up && ip route add 224.0.0.0/4 dev lo && ORX_PRIVATE_NETWORK=1 exec "$0" "$@"' "$@"
fi
exec "$@"
