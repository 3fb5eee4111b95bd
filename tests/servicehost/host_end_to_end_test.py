"""The service host end to end on Linux: OrxWindowsService with the real
OrxStreamingServer and the Java stand-in as broker, adapters, web server and
system advisor. Runs inside a private network (in_private_network.sh).

usage: host_end_to_end_test.py stop|child-killed|shutdown-flag HOST JAVA_STANDIN STREAMING_SERVER
"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "bridgedemo"))
import bridge_demo  # noqa: E402
import host_tree  # noqa: E402

# The demo's two systems, KYX on the left and JOV on the right.
BRIDGE_ID = 1
BROKER_PORT = 7999
SETTINGS = bridge_demo.SETTINGS.format(bridge_id=BRIDGE_ID, lhs_type="KYX", rhs_type="JOV", kyx_key=11, jov_key=12,
                                       kyx_audio=50001, jov_audio=50002, underrun="FALSE")

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def first(rows, pattern):
    return next((i for i, (_, _, m) in enumerate(rows) if re.search(pattern, m)), None)


def eventually(check, timeout=30):
    """check()'s first true result, asked every 0.2 s, or its last result
    after timeout: the host, its children and its disk log write on their own."""
    deadline = time.monotonic() + timeout
    while True:
        got = check()
        if got or time.monotonic() > deadline:
            return got
        time.sleep(0.2)


def check_start(host, env):
    ready = host.wait_notice("READY=1", 30)
    check(ready is not None, f"RUNNING (READY=1) within 30 s (after {ready} s)")
    # The disk log is written behind the host's threads.
    deadline = time.monotonic() + 10
    rows = host_tree.read_host_log(env)
    while first(rows, r"web server is now running!") is None and time.monotonic() < deadline:
        time.sleep(0.2)
        rows = host_tree.read_host_log(env)
    accepted = first(rows, r"bridge_manager accepted our registration!")
    adapter = first(rows, r"Process Created\. .*launcher\.jar\" 11$")
    check(accepted is not None and adapter is not None and accepted < adapter,
          "the host's registration accepted before any adapter starts")
    eventually(lambda: any("Starting the service radio_adapter_" in l for l in host.lines()))
    lines = host.lines()
    register = next((i for i, l in enumerate(lines) if re.match(r"ORX_REGISTER .* broker$", l)), None)
    first_adapter = next((i for i, l in enumerate(lines) if "Starting the service radio_adapter_" in l), None)
    check(register is not None and first_adapter is not None and register < first_adapter,
          "the broker passed the host's Register before any adapter registered")
    queries = [t for t, _, m in rows if m == "orx_windows_service Sending:  ORX_QUERYSERVICEINFO"]
    answered = first(rows, r"web server is now running!")
    gaps = [b - a for a, b in zip(queries, queries[1:])]
    check(len(queries) >= 1 and all(500 <= g <= 2500 for g in gaps),
          f"one QueryServiceInfo a second until answered ({len(queries)} sent, gaps {gaps} ms)")
    check(answered is not None and rows[answered][0] >= queries[-1], "no query after the web server's answer")
    check_register_through_flatc(env)
    return rows


def first_register(env):
    """The first Register the broker received, read by flatc with the test schema ({} when unreadable)."""
    dump = os.path.join(env["ORX_STANDIN_REGISTER_DUMP"], "register-1.bin")
    out = tempfile.mkdtemp(prefix="flatc_", dir=env["ORX_STANDIN_REGISTER_DUMP"])
    done = subprocess.run([os.environ["ORX_FLATC"], "--json", "--strict-json", "--raw-binary", "-o", out,
                           os.environ["ORX_TEST_SCHEMA"], "--", dump])
    if done.returncode != 0:
        return {}
    with open(os.path.join(out, "register-1.json")) as f:
        return json.load(f)


def check_register_through_flatc(env):
    """flatc reads the first Register the broker received as the host's."""
    if not os.environ.get("ORX_FLATC") or not os.environ.get("ORX_TEST_SCHEMA"):
        print("skip the Register through flatc: no flatc")
        return
    register = first_register(env).get("category", {}).get("message", {})
    check((register.get("service_name"), register.get("service_type"), register.get("categories")) ==
          ("orx_windows_service", 8, [9]), f"the host's Register through flatc: {register}")


def scenario_stop(host, env):
    check_start(host, env)
    children = host_tree.child_ids(env)
    time.sleep(0.5)
    status = host.stop(60)
    check(status == 0, f"exit status 0 after SIGTERM (got {status})")
    lines = host.lines()
    check(sum(1 for l in lines if l.startswith("ORX_SHUTDOWNREQUEST ")) == 1, "one ShutdownRequest at the broker")
    check(any(re.match(r"Shutdown .* orx_windows_service$", l) for l in lines),
          "the broker's Shutdown with its flag reached the host, which still ran its grace and ended with 0")
    rows = host_tree.read_host_log(env)
    ends = [m for _, _, m in rows if m.startswith("OrxWindowsServiceController::KillAllRunningProccesses - ")]
    check(len(ends) == len(children) and all(" - Process not active - " in m for m in ends),
          f"every child ended within the grace (\"Process not active\" only): {ends}")
    check(not any(host_tree.alive(pid) for pid in children), "no child left")


def flatc_binary(env, name, message):
    """The message, written as JSON, as flatc makes it with the test schema."""
    folder = env["ORX_STANDIN_REGISTER_DUMP"]
    source = os.path.join(folder, name + ".json")
    with open(source, "w") as f:
        json.dump(message, f)
    done = subprocess.run([os.environ["ORX_FLATC"], "-b", "-o", folder, os.environ["ORX_TEST_SCHEMA"], source])
    if done.returncode != 0:
        return None
    with open(os.path.join(folder, name + ".bin"), "rb") as f:
        return f.read()


def scenario_shutdown_flag(host, env):
    """A Shutdown with its flag, sent through the broker to the host: the host is no service that ends on it."""
    if not os.environ.get("ORX_FLATC") or not os.environ.get("ORX_TEST_SCHEMA"):
        print("skip the Shutdown with its flag: no flatc")
        return
    check_start(host, env)
    children = host_tree.child_ids(env)
    target = first_register(env).get("source")  # the host's service id (its Register was checked above)
    shutdown = flatc_binary(env, "shutdown", {
        "source": list(uuid.uuid4().bytes), "target": target, "type": 31, "transaction_id": 1,
        "bridge_id": BRIDGE_ID, "category_type": "System",
        "category": {"message_type": "Shutdown", "message": {"exit_process": True}}})
    check(target is not None and shutdown is not None, "a Shutdown with its flag for the host made by flatc")
    if target is None or shutdown is None:
        return
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
        sender.bind(("127.0.0.1", 0))
        sender.sendto(shutdown, ("127.0.0.1", BROKER_PORT))
    target_text = str(uuid.UUID(bytes=bytes(target)))
    sent = time.monotonic()
    check(eventually(lambda: any(re.match(rf"ORX_SHUTDOWN source=\S+ target={target_text} unicast$", l)
                                 for l in host.lines())),
          "the broker passed the Shutdown to the host")
    check(eventually(lambda: first(host_tree.read_host_log(env), r"Received:  ORX_SHUTDOWN  via transport") is not None),
          "the host received it")
    time.sleep(max(0.0, sent + 10 - time.monotonic()))
    check(host.p.poll() is None, "the host still runs 10 s later")
    check(all(host_tree.alive(pid) for pid in children), "every child still runs 10 s later")
    status = host.stop(60)
    check(status == 0, f"then SIGTERM: exit status 0 (got {status})")


def scenario_child_killed(host, env):
    check_start(host, env)
    rows = host_tree.read_host_log(env)
    streaming = next(int(m.group(1)) for _, _, msg in rows
                     for m in [re.match(r"Process Created\. Process ID: (\d+) .*OrxStreamingServer", msg)] if m)
    os.kill(streaming, 9)
    try:
        status = host.p.wait(60)
    finally:
        host.close(env)
    check(status == 255, f"exit status 255 after a child was killed (got {status})")
    rows = host_tree.read_host_log(env)
    check(first(rows, r"Process has exited!") is not None, "\"Process has exited!\" logged")
    check(first(rows, r"ServiceThread - Exiting") is not None, "the stop sequence ran")


def main():
    scenario = sys.argv[1]
    host_program, java, streaming = (os.path.abspath(a) for a in sys.argv[2:5])
    if os.environ.get("ORX_PRIVATE_NETWORK") != "1":
        print("skipped: no private network")
        return 0
    work = tempfile.mkdtemp(prefix="orx_host_e2e_")
    env = host_tree.lay_out(work, streaming, java, SETTINGS)
    env["ORX_STANDIN_REGISTER_DUMP"] = os.path.join(work, "registers")
    os.makedirs(env["ORX_STANDIN_REGISTER_DUMP"])
    host = host_tree.Host(host_program, env, work)
    try:
        {"stop": scenario_stop, "child-killed": scenario_child_killed,
         "shutdown-flag": scenario_shutdown_flag}[scenario](host, env)
    finally:
        host.close(env)
    if failures:
        print(f"host output and logs in {work}")
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
