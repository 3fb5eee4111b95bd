#!/usr/bin/env bash
# OrxWindowsService as a real Windows service under wine: created, started,
# queried, stopped and deleted with sc.exe, the whole system behind it (the
# real OrxStreamingServer and the Java stand-in as broker, adapters, web
# server and system advisor).
#
# Wine's service control manager runs in the wineserver of its prefix, its
# services do not see the Unix environment and a service ends once no other
# wine process runs. So the test copies the build's prefix, enters a network
# namespace of its own (loopback with a multicast route: nothing leaves the
# machine), installs the tree under C:\Program Files\ORX\ and C:\jdk, sets
# JAVA_HOME in the prefix's machine-wide environment and keeps one wine
# process alive while the service runs.
#
# usage: windows_service_test.sh HOST.exe JAVA_STANDIN.exe STREAMING_SERVER.exe
#        (ORX_WINEPREFIX: the build's prefix)
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [ "${ORX_PRIVATE_NETWORK:-}" != 1 ]; then
  if ! unshare -rn true 2>/dev/null; then
    echo "skipped: no private network"
    exit 0
  fi
  exec unshare -rn env ORX_PRIVATE_NETWORK=1 bash "$0" "$@"
fi
ip link set lo up && ip route add 224.0.0.0/4 dev lo || exit 1

host=$1 java=$2 streaming=$3
service="Tarvix ORX"
work=$(mktemp -d /tmp/orx_windows_service_XXXXXX)
failures=0
check() {  # check CONDITION-STATUS TEXT
  if [ "$1" = 0 ]; then echo "ok   $2"; else echo "FAIL $2"; failures=$((failures + 1)); fi
}

cp -a "${ORX_WINEPREFIX:?no wine prefix}" "$work/prefix"
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
drive=$WINEPREFIX/drive_c
orx="$drive/Program Files/ORX"
mkdir -p "$orx/Launcher" "$orx/StreamingServer" "$orx/SystemAdvisor" "$orx/WebServer" "$drive/jdk/bin" \
  "$drive/ProgramData/ORX/Config"
: > "$orx/Launcher/launcher.jar"
cp "$host" "$orx/OrxWindowsService.exe"
cp "$streaming" "$orx/StreamingServer/OrxStreamingServer.exe"
cp "$java" "$orx/SystemAdvisor/OrxSystemAdvisor.exe"
# A copy, not a link: the host finds the web server's child by its program file.
cp "$java" "$drive/jdk/bin/java.exe"
# The demo's settings: KYX on the left, JOV on the right.
python3 - "$here/../../tools/bridgedemo" >"$drive/ProgramData/ORX/Config/orxconfig.xml" <<'EOF' || exit 1
import sys
sys.path.insert(0, sys.argv[1])
import bridge_demo
print(bridge_demo.SETTINGS.format(bridge_id=1, lhs_type="KYX", rhs_type="JOV", kyx_key=11, jov_key=12,
                                  kyx_audio=61901, jov_audio=61902, underrun="FALSE"), end="")
EOF

sc() {  # prints sc's answer without carriage returns; returns its exit status
  local answer status
  answer=$(wine sc "$@" 2>&1)
  status=$?
  printf '%s\n' "${answer//$'\r'/}"
  return $status
}
state_of() { sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p' <<<"$1"; }
field_of() { sed -n "s/^ *$2 *: *\\([^ ]*\\).*/\\1/p" <<<"$1"; }
# Queries until the state is reached; prints the last answer.
wait_state() {
  local want=$1 end=$((SECONDS + $2)) answer
  while :; do
    answer=$(sc query "$service")
    [ "$(state_of "$answer")" = "$want" ] || [ "$SECONDS" -ge "$end" ] && break
    sleep 0.5
  done
  printf '%s\n' "$answer"
}
# The host's children still alive in this prefix (wine keeps WINEPREFIX in
# their environment), one command line each.
children() {
  local p line
  for p in /proc/[0-9]*; do
    { tr '\0' '\n' <"$p/environ" | grep -qx "WINEPREFIX=$WINEPREFIX"; } 2>/dev/null || continue
    line=$(tr '\0' ' ' <"$p/cmdline" 2>/dev/null)
    case $line in
      *OrxWindowsService.exe*) ;;
      *'Program Files\ORX\'* | *'C:\jdk\'*) echo "$line" ;;
    esac
  done
}

cleanup() {
  exec 9>&-
  wineserver -k 2>/dev/null
  if [ "$failures" = 0 ] && [ -n "$finished" ]; then rm -rf "$work"; else echo "prefix and logs in $work"; fi
}
finished=
trap cleanup EXIT

wine reg add 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v JAVA_HOME /t REG_SZ \
  /d 'C:\jdk' /f >/dev/null 2>&1
check $? "JAVA_HOME set in the prefix's machine-wide environment"
# The environment is read when a session starts: services.exe, already started
# by reg, would hand its services the old one.
wineserver -k
wineserver -w
# One wine process that outlives every sc call (without it wine ends the
# service): a shell reading a pipe that stays open until the end.
mkfifo "$work/keep"
wine cmd.exe <"$work/keep" >/dev/null 2>&1 &
exec 9>"$work/keep"

wine sc create "$service" binPath= 'C:\Program Files\ORX\OrxWindowsService.exe'
check $? "sc create"

started=$(sc start "$service")
echo "$started"
[ "$(state_of "$started")" = START_PENDING ] && [ "$(field_of "$started" CHECKPOINT)" = 0x1 ] &&
  [ "$(field_of "$started" WAIT_HINT)" = 0x493e0 ]
check $? "sc start: START_PENDING, CHECKPOINT 0x1, WAIT_HINT 0x493e0"

running=$(wait_state RUNNING 90)
echo "$running"
[ "$(state_of "$running")" = RUNNING ]
check $? "sc query: RUNNING"
log="$drive/ProgramData/ORX/Logs/orx_windows_service_log.csv"
if [ "$(state_of "$running")" != RUNNING ]; then
  # What kept the host from its registration: its bus socket and what its log says.
  echo "--- the host's unicast socket to the broker (a Recv-Q that only grows: nobody receives)"
  ss -uanp | grep -E 'State|:7999'
  echo "--- the host's log: $(grep -c 'Failed to receive a response to our service Register message' "$log") registers unanswered"
  grep -E 'Process Created|Error' "$log" | cut -d, -f5- | head -n 5
fi
alive=$(children)
printf 'running: %s\n' "$alive"
[ "$(grep -c . <<<"$alive")" = 7 ]
check $? "seven children run: the broker, two adapters, the streaming server, the advisor, the web server and its starter"

stopping=$(sc stop "$service")
echo "sc stop: exit status $?"
echo "$stopping"
[ "$(state_of "$stopping")" = STOP_PENDING ] && [ "$(field_of "$stopping" WAIT_HINT)" = 0x3a98 ]
check $? "sc stop: STOP_PENDING, WAIT_HINT 0x3a98"

stopped=$(wait_state STOPPED 60)
echo "$stopped"
[ "$(state_of "$stopped")" = STOPPED ] && [ "$(field_of "$stopped" WIN32_EXIT_CODE)" = 0 ]
check $? "sc query: STOPPED, WIN32_EXIT_CODE 0"
left=$(children)
[ -z "$left" ]
check $? "no child left: $left"

wine sc delete "$service" && ! grep -q SERVICE_NAME <<<"$(sc query "$service")"
check $? "sc delete"

[ -f "$log" ] && grep -q "web server is now running!" "$log"
check $? "the host's log: the web server answered"
finished=1
[ "$failures" = 0 ]
