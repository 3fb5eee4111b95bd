#!/bin/sh
# flood.sh <build dir> [seconds] [kind ...]
# Starts the streaming server in a network namespace of its own (loopback
# only, so no datagram leaves the machine), floods it with each kind of
# datagram in turn (orx_flood) and prints, per kind, how soon after the
# flood's end it answered a ping, how many Register messages the flood cost
# and the server's peak memory. Kinds default to all of orx_flood's.
set -eu
build=$(cd "$1" && pwd)
seconds=${2:-10}
shift $(( $# >= 2 ? 2 : $# ))
kinds=${*:-register-request hello log own-log garbage media}
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${ORX_PRIVATE_NETWORK:-}" ]; then
  if ! unshare -rn true 2>/dev/null; then
    echo "flood.sh: no network namespace can be made here; refusing to flood a shared network" >&2
    exit 2
  fi
  exec "$here/../../tests/tools/e2e/in_private_network.sh" "$0" "$build" "$seconds" $kinds
fi
work=$(mktemp -d)
if [ -n "${ORX_FLOOD_KEEP:-}" ]; then echo "logs in $work"; else trap 'rm -rf "$work"' EXIT; fi
export ORX_PROGRAMDATA="$work/programdata"
mkdir -p "$ORX_PROGRAMDATA"
cat > "$work/orx.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<Orx>
	<OrxId>77</OrxId>
	<Transports>
		<unicast_server_address>127.0.0.1</unicast_server_address>
		<unicast_udp_port>7999</unicast_udp_port>
		<udp_multicast_address>239.255.42.99</udp_multicast_address>
		<multicast_starting_port>8000</multicast_starting_port>
	</Transports>
	<Systems>
		<System Type="KYX"><Key>1</Key><AudioReceivePort>40010</AudioReceivePort></System>
		<System Type="JOV"><Key>2</Key><AudioReceivePort>40012</AudioReceivePort></System>
	</Systems>
</Orx>
XML
status=0
for kind in $kinds; do
  "$build/streaming/OrxStreamingServer" "$work/orx.xml" > "$work/server-$kind.log" 2>&1 < /dev/null &
  server=$!
  "$build/tools/flood/orx_flood" "$work/orx.xml" "$kind" "$seconds" > "$work/flood-$kind.log" 2>&1 || status=1
  grep -v '^ORX_' "$work/flood-$kind.log" || true
  peak=$(grep VmHWM "/proc/$server/status" 2>/dev/null | tr -s ' \t' ' ' || echo "VmHWM: gone")
  rebuilds=$(grep -c "Register message was accepted" "$work/server-$kind.log" || true)
  echo "  server: $peak, $rebuilds accepted registrations (each one a rebuild), $(wc -l < "$work/server-$kind.log") console lines"
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
done
exit $status
