"""The system advisor on the bus, end to end on Linux: the Java stand-in's broker
with an intermediary (ORX_STANDIN_INTERMEDIARY) and orx_system_advisor_fakezyl,
whose zylapi calls go to a journal file. Runs inside a private network
(in_private_network.sh).

Checks: the advisor's Register as the broker received it, read by flatc with the
test schema; the broker's system information starts the connectivity context
with its address, port and system id; events written as JSON and made by
`flatc -b`, sent to the broker addressed to nobody, reach the advisor by the
event category's multicast group and become the update calls, an older stamp
none.

usage: advisor_bus_test.py JAVA_STANDIN ADVISOR_FAKEZYL   (ORX_FLATC, ORX_TEST_SCHEMA in the environment)
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import uuid
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "bridgedemo"))
import bridge_demo  # noqa: E402

BRIDGE_ID = 1
SETTINGS = bridge_demo.SETTINGS.format(bridge_id=BRIDGE_ID, lhs_type="KYX", rhs_type="JOV", kyx_key=11, jov_key=12,
                                       kyx_audio=50001, jov_audio=50002, underrun="FALSE")
BROKER = ("127.0.0.1", 7999)
INTERMEDIARY = "127.0.0.1:50000:77"
RECEIVER_SITE_ID = 31  # the gateway file's vaht_server_id

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def wait_until(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


def flatc(args):
    return subprocess.run([os.environ["ORX_FLATC"]] + args, capture_output=True, text=True)


def register_through_flatc(work, dump):
    out = tempfile.mkdtemp(prefix="flatc_", dir=work)
    done = flatc(["--json", "--strict-json", "--raw-binary", "-o", out, os.environ["ORX_TEST_SCHEMA"], "--", dump])
    if done.returncode != 0:
        return {"flatc": done.stderr.strip()}
    with open(os.path.join(out, os.path.splitext(os.path.basename(dump))[0] + ".json")) as f:
        return json.load(f)["category"]["message"]


def event_datagram(work, n, message_type, union_name, stamp, status):
    """One event as the bus carries it, written by flatc from JSON."""
    envelope = {
        "source": list(uuid.uuid4().bytes),
        "type": message_type,
        "transaction_id": n,
        "bridge_id": BRIDGE_ID,
        "category_type": "Event",
        "category": {"message_type": union_name, "message": {}, "timestamp": stamp, "status": status},
    }
    source = os.path.join(work, f"event-{n}.json")
    with open(source, "w") as f:
        json.dump(envelope, f)
    done = flatc(["-b", "-o", work, os.environ["ORX_TEST_SCHEMA"], source])
    if done.returncode != 0:
        raise RuntimeError("flatc -b: " + done.stderr)
    with open(os.path.join(work, f"event-{n}.bin"), "rb") as f:
        return f.read()


def write_gateway_file(program_data):
    folder = os.path.join(program_data, "Corvane", "Tarnel", "Config")
    os.makedirs(folder)
    top = ET.Element("gw_user_config")
    ET.SubElement(top, "vaht_server_id", value=str(RECEIVER_SITE_ID))
    ET.ElementTree(top).write(os.path.join(folder, "default.tnlcfx"), encoding="utf-8", xml_declaration=True)


def start(name, args, env, work):
    out = open(os.path.join(work, name + ".out"), "wb")
    return subprocess.Popen(args, env=env, cwd=work, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)


def end(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def run(work, java, advisor_program):
    program_data = os.path.join(work, "programdata")
    config = os.path.join(program_data, "ORX", "Config")
    os.makedirs(config)
    with open(os.path.join(config, "orxconfig.xml"), "w") as f:
        f.write(SETTINGS)
    write_gateway_file(program_data)
    registers = os.path.join(work, "registers")
    os.makedirs(registers)
    journal = os.path.join(work, "journal.txt")
    launcher = os.path.join(work, "launcher.jar")
    open(launcher, "wb").close()
    env = dict(os.environ, ORX_PROGRAMDATA=program_data)

    broker = start("broker", [java, "-jar", launcher, "broker"],
                   dict(env, ORX_STANDIN_INTERMEDIARY=INTERMEDIARY, ORX_STANDIN_REGISTER_DUMP=registers), work)
    advisor = None
    try:
        if not wait_until(lambda: "listening" in read(os.path.join(work, "broker.out")), 15):
            check(False, "the stand-in broker listens")
            return
        advisor = start("advisor", [advisor_program], dict(env, ORX_FAKE_ZYLAPI_JOURNAL=journal), work)
        started = wait_until(lambda: "zyl_context_start " in read(journal), 40)
        check(started, "the broker's system information started the connectivity context")
        calls = read(journal).splitlines()
        parameters = [line for line in calls if line.startswith("zyl_launcher_set_")]
        expected = {"intermediary_ip": str(0x7F000001), "intermediary_port": "50000", "system_id": "77",
                    "receiver_site_id": str(RECEIVER_SITE_ID)}
        told = {line.split()[1]: line.split()[2] for line in parameters}
        check(len(parameters) == 16 and all(told.get(k) == v for k, v in expected.items()),
              f"16 launcher parameters with the intermediary, its port, the system id and the site: {told}")
        new = next((i for i, line in enumerate(calls) if line.startswith("zyl_context_new ")), None)
        begun = next((i for i, line in enumerate(calls) if line.startswith("zyl_context_start ")), None)
        registered = [line.split()[2] for line in calls[new + 1:begun]
                      if line.startswith("zyl_context_register_callback ")] if new is not None and begun else []
        check(new is not None and begun is not None and len(registered) == 5,
              f"zyl_context_new, five callbacks {registered}, zyl_context_start")

        dumps = sorted(os.listdir(registers))
        register = register_through_flatc(work, os.path.join(registers, dumps[0])) if dumps else {}
        check((register.get("service_name"), register.get("service_type"), register.get("categories")) ==
              ("system_advisor", 7, [9, 11]), f"the advisor's Register through flatc: {register}")
        if not started:
            return

        context = calls[begun].split()[1]
        events = [  # (type, union member, stamp, status)
            (48, "EventOrxOpStatus", 100, True),
            (54, "EventKyxConnStatus", 101, True),
            (52, "EventJovConnStatus", 102, False),
            (53, "EventKyxAuthFail", 103, True),
            (50, "EventQzConnStatus", 104, True),
            (54, "EventKyxConnStatus", 99, False),  # older than the last: ignored
            (55, "EventBoot", 105, True),  # not a status: no call
            (54, "EventKyxConnStatus", 106, False),
        ]
        expected = [f"zyl_context_orx_update_{name} {context} {flag}" for name, flag in [
            ("orx_operational_status", 1), ("kyx_connection_status", 1), ("jov_connection_status", 0),
            ("kyx_auth_failure", 1), ("qz_connection_status", 1), ("kyx_connection_status", 0)]]
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sender.bind(("127.0.0.1", 0))
        for n, (message_type, name, stamp, status) in enumerate(events, 1):
            sender.sendto(event_datagram(work, n, message_type, name, stamp, status), BROKER)
            time.sleep(0.2)  # one at a time: each may only follow the one before
        sender.close()

        def updates():
            return [line for line in read(journal).splitlines() if line.startswith("zyl_context_orx_update_")]
        wait_until(lambda: len(updates()) >= len(expected), 15)
        time.sleep(0.5)  # nothing more may come
        check(updates() == expected, f"the events became the update calls in order: {updates()}")
        def passed():
            return [line for line in read(os.path.join(work, "broker.out")).splitlines()
                    if line.startswith("ORX_EVENT") and " target=- multicast " in line]
        # The broker's line may come after the advisor has had the event.
        wait_until(lambda: len(passed()) >= len(events), 15)
        check(len(passed()) == len(events), f"the broker passed every event to the event group ({len(passed())})")
    finally:
        if advisor is not None:
            end(advisor)
        end(broker)


def main():
    java, advisor_program = (os.path.abspath(a) for a in sys.argv[1:3])
    if os.environ.get("ORX_PRIVATE_NETWORK") != "1":
        print("skipped: no private network")
        return 0
    if not os.environ.get("ORX_FLATC") or not os.environ.get("ORX_TEST_SCHEMA"):
        print("skipped: no flatc")
        return 0
    work = tempfile.mkdtemp(prefix="orx_advisor_bus_")
    run(work, java, advisor_program)
    if failures:
        print(f"outputs and journal in {work}")
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
