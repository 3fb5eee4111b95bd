"""A stop while the service host's own bus service is still being launched
(Linux): the host ends with status 0 within the wait hint of its STOP_PENDING
report, STOPPED reaches its disk log, no wait that the stop ended is logged
as a success or as the broker's failure, and no child is started. Runs
inside a private network (in_private_network.sh).

Three ways: settings large enough that reading them makes the launch last
about two seconds, with the stop 0.3 s into the start; small settings, with
the stop as soon as the host reported START_PENDING, several rounds; and a
stop while the host waits for the broker (a stand-in that never answers) to
accept its first registration.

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
REGISTER_FAILED = "Failed to receive a response to our service Register message!"
REGISTER_WAIT_ENDED = "The wait for a response to our service Register message ended because the service is stopping"
# Logged once the first Register is on its way and the run command waits for
# its acceptance.
REGISTRATION_WAIT = ("Handling a register request...", "Waiting for bridge_manager to accept our registration...")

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


def wait_for(condition, timeout):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def logged(env, texts):
    """Whether the host's disk log holds every one of the texts; a row still
    being written counts as not there yet."""
    try:
        messages = [m for _, _, m in host_tree.read_host_log(env)]
    except (TypeError, ValueError, KeyError):
        return False
    return all(any(t in m for m in messages) for t in texts)


def stop_round(programs, settings, delay, name, must_start_nothing, after_lines=()):
    """The stop `delay` seconds after START_PENDING, or once the host has
    logged every one of `after_lines`."""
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
        if after_lines:
            seen = wait_for(lambda: logged(env, after_lines), 60)
            check(seen, f"{name}: the host logged {after_lines}")
            if not seen:
                return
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
        # No broker answers here: a Register still waited for ends with the stop.
        check(REGISTER_FAILED not in messages, f"{name}: no Register is reported unanswered after the stop")
        if after_lines:
            check(REGISTER_WAIT_ENDED in messages, f"{name}: the Register's wait ended with the stop")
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
    stop_round(programs, SETTINGS, 0.0, "stop while the first registration is waited for", False, REGISTRATION_WAIT)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
