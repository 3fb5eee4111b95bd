"""The service host end to end on Linux: OrxWindowsService with the real
OrxStreamingServer and the Java stand-in as broker, adapters, web server and
system advisor. Runs inside a private network (in_private_network.sh).

usage: host_end_to_end_test.py stop|child-killed HOST JAVA_STANDIN STREAMING_SERVER
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "bridgedemo"))
import bridge_demo  # noqa: E402
import host_tree  # noqa: E402

# The demo's two systems, KYX on the left and JOV on the right.
SETTINGS = bridge_demo.SETTINGS.format(bridge_id=1, lhs_type="KYX", rhs_type="JOV", kyx_key=11, jov_key=12,
                                       kyx_audio=50001, jov_audio=50002, underrun="FALSE")

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def first(rows, pattern):
    return next((i for i, (_, _, m) in enumerate(rows) if re.search(pattern, m)), None)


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


def check_register_through_flatc(env):
    """flatc reads the first Register the broker received as the host's."""
    flatc, schema = os.environ.get("ORX_FLATC"), os.environ.get("ORX_TEST_SCHEMA")
    if not flatc or not schema:
        print("skip the Register through flatc: no flatc")
        return
    dump = os.path.join(env["ORX_STANDIN_REGISTER_DUMP"], "register-1.bin")
    out = tempfile.mkdtemp(prefix="flatc_", dir=env["ORX_STANDIN_REGISTER_DUMP"])
    done = subprocess.run([flatc, "--json", "--strict-json", "--raw-binary", "-o", out, schema, "--", dump])
    register = {}
    if done.returncode == 0:
        with open(os.path.join(out, "register-1.json")) as f:
            register = json.load(f)["category"]["message"]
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
        {"stop": scenario_stop, "child-killed": scenario_child_killed}[scenario](host, env)
    finally:
        host.close(env)
    if failures:
        print(f"host output and logs in {work}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
