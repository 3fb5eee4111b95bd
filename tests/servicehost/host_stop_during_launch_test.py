"""A stop while the service host's own bus service is still being launched
(Linux): the host ends with status 0 within the wait hint of its STOP_PENDING
report, STOPPED reaches its disk log, no wait that the stop ended is logged
as a success, and no child is started. Runs inside a private network
(in_private_network.sh).

Two ways: settings large enough that reading them makes the launch last
about two seconds, with the stop 0.3 s into the start; and small settings,
with the stop as soon as the host reported START_PENDING, several rounds.

usage: host_stop_during_launch_test.py HOST JAVA_STANDIN STREAMING_SERVER
"""
import os
import re
import shutil
import signal
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "bridgedemo"))
import bridge_demo  # noqa: E402
import host_tree  # noqa: E402

SETTINGS = bridge_demo.SETTINGS.format(bridge_id=1, lhs_type="KYX", rhs_type="JOV", kyx_key=11, jov_key=12,
                                       kyx_audio=50001, jov_audio=50002, underrun="FALSE")
# Elements the host does not read: only the time to read them counts.
LARGE_SETTINGS = SETTINGS.replace("</Orx>", "\t<Padding>\n" + "\t\t<Item>x</Item>\n" * 30000 + "\t</Padding>\n</Orx>")
SUCCESS_LINES = ("bridge_manager accepted our registration!", "web server is now running!")

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def drain_notices(host):
    """Every notification the host sent; they stay queued after it ended."""
    host.notify.setblocking(False)
    while True:
        try:
            host.notices.append((None, host.notify.recv(4096).decode()))
        except BlockingIOError:
            return [n for _, n in host.notices]


def stop_round(programs, settings, delay, name, must_start_nothing):
    host_program, java, streaming = programs
    work = tempfile.mkdtemp(prefix="orx_host_stop_launch_")
    env = host_tree.lay_out(work, streaming, java, settings)
    host = host_tree.Host(host_program, env, work)
    try:
        started = host.wait_notice("STATUS=START_PENDING", 60)
        check(started is not None, f"{name}: START_PENDING reported")
        if started is None:
            return
        time.sleep(delay)
        stop_at = time.monotonic()
        host.p.send_signal(signal.SIGTERM)
        try:
            status = host.p.wait(120)
        except Exception:
            status = None
        took = time.monotonic() - stop_at
        notices = drain_notices(host)
        hints = [int(m.group(1)) / 1e6 for n in notices if "STOPPING=1" in n.split("\n")
                 for m in [re.search(r"EXTEND_TIMEOUT_USEC=(\d+)", n)] if m]
        check(status == 0, f"{name}: status 0 (got {status})")
        check(len(hints) == 1 and took <= hints[0],
              f"{name}: the stop ended within the wait hint it sent ({took:.2f} s, hints {hints})")
        check(any("STATUS=STOPPED" in n for n in notices), f"{name}: STOPPED reported")
        check(not any("READY=1" in n.split("\n") for n in notices), f"{name}: never RUNNING")
        # The host has ended: its disk log is complete.
        rows = host_tree.read_host_log(env)
        messages = [m for _, _, m in rows]
        check(any("SetServiceStatus(currentValue: 1 " in m for m in messages), f"{name}: STOPPED in the disk log")
        children = host_tree.child_ids(env)
        # A stop that came only once the children were starting may follow a
        # true registration; before them, nothing could have answered.
        if not children:
            claimed = [m for m in messages if m.endswith(SUCCESS_LINES)]
            check(not claimed, f"{name}: no wait ended by the stop is logged as a success: {claimed}")
        elif must_start_nothing:
            check(False, f"{name}: no child started (got {children})")
        check(not any(host_tree.alive(pid) for pid in children), f"{name}: no child left")
        if failures:
            print(f"{name}: host output and logs in {work}")
    finally:
        host.close(env)
    if not failures:
        shutil.rmtree(work, ignore_errors=True)


def main():
    programs = tuple(os.path.abspath(a) for a in sys.argv[1:4])
    if os.environ.get("ORX_PRIVATE_NETWORK") != "1":
        print("skipped: no private network")
        return 0
    stop_round(programs, LARGE_SETTINGS, 0.3, "large settings, stop 0.3 s into the start", True)
    for k in range(5):
        stop_round(programs, SETTINGS, 0.0, f"stop at START_PENDING, round {k + 1}", False)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
