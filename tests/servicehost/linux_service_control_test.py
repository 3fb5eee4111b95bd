#!/usr/bin/env python3
"""The service host's foreground stand-in on Linux: signals become controls,
and each status report reaches the service manager's notification socket."""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

PROBE = sys.argv[1]
failures = []


def check(condition, text):
    if not condition:
        failures.append(text)
        print("FAIL:", text)


def receive_all(sock, seconds):
    messages = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            messages.append(sock.recv(4096).decode())
        except socket.timeout:
            break
    return messages


def wait_for(sock, text, seconds):
    seen = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            message = sock.recv(4096).decode()
        except socket.timeout:
            break
        seen.append(message)
        if text in message.split("\n"):
            return seen
    return None


def run(folder, stop_signal, expected_code, answer=True, timeout_ms=30000):
    notify_path = os.path.join(folder, "notify")
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(notify_path)
    answer_path = os.path.join(folder, "answer")
    env = dict(os.environ, NOTIFY_SOCKET=notify_path, ORX_PROGRAMDATA=folder, ORX_PROBE_ANSWER=answer_path,
               ORX_PROBE_START_TIMEOUT_MS=str(timeout_ms))
    with open(os.path.join(folder, "out.txt"), "w") as out:
        probe = subprocess.Popen([PROBE], env=env, stdout=out, stderr=subprocess.STDOUT)
    try:
        if not answer:
            status = probe.wait(timeout=20)
            messages = receive_all(sock, 0.2)
            check(status == 255, "exit -1 is status 255, got %s" % status)
            check(not any("STATUS=STOPPED" in m for m in messages), "no STOPPED after a failure")
            return
        first = wait_for(sock, "STATUS=START_PENDING check point 1 exit code 0", 20) or []
        early = first + receive_all(sock, 0.5)
        check(any("STATUS=START_PENDING" in m and "EXTEND_TIMEOUT_USEC=30000000" in m for m in early),
              "START_PENDING with its wait hint: %r" % early)
        check(not any("READY=1" in m.split("\n") for m in early), "no READY=1 before the answer")
        open(answer_path, "w").close()
        check(wait_for(sock, "READY=1", 10) is not None, "READY=1 after the answer")
        probe.send_signal(signal.SIGUSR2)
        time.sleep(0.2)
        probe.send_signal(stop_signal)
        check(wait_for(sock, "STOPPING=1", 10) is not None, "STOPPING=1 after %s" % stop_signal.name)
        status = probe.wait(timeout=20)
        check(status == 0, "a stop ends with status 0, got %s" % status)
        output = open(os.path.join(folder, "out.txt")).read()
        check("eventCode: 4  currentState: 4" in output, "SIGUSR2 is control 4")
        check("eventCode: %d  currentState: 4" % expected_code in output,
              "%s is control %d" % (stop_signal.name, expected_code))
    finally:
        if probe.poll() is None:
            probe.kill()
            probe.wait()
        sock.close()


def storm(folder, rounds, seconds):
    """Controls arriving without pause while the service stops, until its
    process has ended: each control reads the status while the service main
    reports, and the last ones come after STOPPED and after the dispatcher
    returned. A round that does not end within `seconds` hangs."""
    answer_path = os.path.join(folder, "answer")
    open(answer_path, "w").close()
    hung = 0
    by_signal = 0
    for round_number in range(rounds):
        data = os.path.join(folder, "round%d" % round_number)
        os.makedirs(data)
        notify_path = os.path.join(data, "notify")
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        sock.bind(notify_path)
        sock.setblocking(False)
        reports = []

        def take_reports():
            while True:
                try:
                    reports.append(sock.recv(4096).decode())
                except BlockingIOError:
                    return

        def reported(state):
            take_reports()
            return any("STATUS=%s " % state in r for r in reports)

        env = dict(os.environ, NOTIFY_SOCKET=notify_path, ORX_PROGRAMDATA=data, ORX_PROBE_ANSWER=answer_path)
        with open(os.path.join(data, "out.txt"), "w") as out:
            probe = subprocess.Popen([PROBE], env=env, stdout=out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and probe.poll() is None and not reported("RUNNING"):
            time.sleep(0.005)
        # SIGHUP is a stop (and the lowest number, so it is taken first),
        # SIGUSR2 an interrogation: the handler stays busy until STOPPED.
        deadline = time.monotonic() + seconds
        try:
            while probe.poll() is None and time.monotonic() < deadline:
                probe.send_signal(signal.SIGHUP)
                probe.send_signal(signal.SIGUSR2)
        except ProcessLookupError:
            pass
        try:
            status = probe.wait(timeout=max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            hung += 1
            probe.kill()
            probe.wait()
            sock.close()
            check(False, "round %d: the service hung in its stop under a storm of controls" % round_number)
            break
        check(reported("STOPPED"), "round %d: STOPPED was reported" % round_number)
        sock.close()
        if status < 0:
            by_signal += 1
        check(status == 0, "round %d: a stop ends with status 0, got %s" % (round_number, status))
    print("storm: %d rounds, %d hung, %d ended by a signal" % (rounds, hung, by_signal))


def stop_during_start(folder, moment, stop_signal=signal.SIGTERM):
    """A stop while the service starts cannot be refused: it ends the start
    at once (STOPPING=1, never READY=1) and the service ends with status 0
    after its STOPPED report. One that comes even before the service main
    has registered its handler, or before main (the probe sends it to itself
    from a static initialiser), is held until the service's first report."""
    before_registration = moment == "before the handler was registered"
    notify_path = os.path.join(folder, "notify")
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(notify_path)
    answer_path = os.path.join(folder, "answer")
    gate = os.path.join(folder, "gate")
    # The service's own check point step: the start's wait must end at the
    # stop, not at its next step.
    env = dict(os.environ, NOTIFY_SOCKET=notify_path, ORX_PROGRAMDATA=folder, ORX_PROBE_ANSWER=answer_path,
               ORX_PROBE_CHECKPOINT_MS="10000")
    if before_registration:
        env["ORX_PROBE_GATE"] = gate
    at_process_start = moment == "at the process's start"
    if at_process_start:
        env["ORX_PROBE_SIGNAL_AT_START"] = str(int(stop_signal))
    moment += " (%s)" % stop_signal.name
    with open(os.path.join(folder, "out.txt"), "w") as out:
        probe = subprocess.Popen([PROBE], env=env, stdout=out, stderr=subprocess.STDOUT)
    try:
        if before_registration:
            deadline = time.monotonic() + 20
            while not os.path.exists(gate + ".ready") and time.monotonic() < deadline:
                time.sleep(0.005)
        elif not at_process_start:
            check(wait_for(sock, "STATUS=START_PENDING check point 1 exit code 0", 20) is not None, "START_PENDING")
        if not at_process_start:
            probe.send_signal(stop_signal)
            probe.send_signal(signal.SIGUSR1)
            open(gate + ".sent", "w").close()
        try:
            status = probe.wait(timeout=8)
        except subprocess.TimeoutExpired:
            status = "none within 8 s"
        messages = receive_all(sock, 0.2)
        check(status == 0, "a stop during the start (%s) ends it with status 0, got %s" % (moment, status))
        check(any("STOPPING=1" in m.split("\n") for m in messages), "STOPPING=1 (%s): %r" % (moment, messages))
        check(not any("READY=1" in m.split("\n") for m in messages), "no READY=1 (%s)" % moment)
        check(any("STATUS=STOPPED" in m for m in messages), "STOPPED reported (%s)" % moment)
        output = open(os.path.join(folder, "out.txt")).read()
        # TERM and USR1: whichever was taken first ends the start.
        check(re.search(r"eventCode: [15]  currentState: 2", output) is not None,
              "the stop reaches the handler while starting (%s)" % moment)
    finally:
        if probe.poll() is None:
            probe.kill()
            probe.wait()
        sock.close()


if len(sys.argv) > 2 and sys.argv[2] == "storm":
    with tempfile.TemporaryDirectory() as folder:
        storm(folder, int(sys.argv[3]) if len(sys.argv) > 3 else 40, 10)
    print("%d failure(s)" % len(failures))
    sys.exit(1 if failures else 0)

for stop_signal, code in [(signal.SIGTERM, 1), (signal.SIGINT, 1), (signal.SIGHUP, 1), (signal.SIGUSR1, 5)]:
    with tempfile.TemporaryDirectory() as folder:
        run(folder, stop_signal, code)
with tempfile.TemporaryDirectory() as folder:
    run(folder, None, None, answer=False, timeout_ms=300)
for moment, stop_signal in [("during START_PENDING", signal.SIGTERM),
                             ("before the handler was registered", signal.SIGTERM),
                             ("at the process's start", signal.SIGTERM),
                             ("at the process's start", signal.SIGINT)]:
    with tempfile.TemporaryDirectory() as folder:
        stop_during_start(folder, moment, stop_signal)

print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
