#!/usr/bin/env python3
"""The bridge demo and end-to-end runner.

Starts the stand-in broker, OrxStreamingServer with a two-system settings file
(a KYX system on the left, a JOV system on the right), the stand-in radio
adapter and one stand-in media gateway per side, all on 127.0.0.1, and plays
scenarios: the adapter puts call messages on the bus, a gateway plays a
scripted transmission, and what reaches the other gateway and the bus is
collected. Prints what crossed the bridge and writes it as JSON.

With --through-host the whole system runs through the service host instead:
OrxWindowsService on an install tree (see host_tree.py) starts the Java
stand-in as broker, adapters and web server, OrxStreamingServer and the system
advisor (OrxSystemAdvisor on the zylapi library where it was built, else the
stand-in); the advisor's device row is received by a stand-in intermediary; the demo waits for RUNNING, plays its calls through the
host's bridge, stops the host with SIGTERM and reports its start order, its
running and stop lines and each child's end.

Run it inside a network namespace (unshare -rn) so that the bus multicast stays
on a loopback of its own; --setup-namespace-net brings loopback up and routes
multicast to it.
"""
import argparse
import csv
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import host_tree

KYX_KEY, JOV_KEY = 101, 202
KYX_AUDIO, JOV_AUDIO = 50001, 50002
KYX_GW, JOV_GW = 41001, 41002
# The intermediary the stand-in broker names to the system advisor (its ZYL
# service is at + 1) and the radio system's id.
ADVISOR_INTERMEDIARY, ADVISOR_SYSTEM = 47600, 5
# The receiver site id in the gateway file laid out beside the host; the
# advisor announces it in its device row.
RECEIVER_SITE = 12
GROUP = 9
BRIDGE_ID = 1
JOINED, UNKEY, NOKEYING, PRIVACY = 0x20, 0x08, 0x1000, 0x800
IN_CALL, NORMAL_SHUTDOWN = 4, 6
# The kind a gateway records for the terminator, the last packet of a
# transmission (KYX data type, JOV burst type).
TERMINATOR_KIND = {"KYX": 2, "JOV": 7}
# Systems the bridge does not bridge: a call message for one of them is only
# logged, which shows that the bridge has handled the call messages before it.
PROBE_SYSTEM = 900
# How long the demo waits for a line or packet another process sends. Every
# wait ends as soon as what it waits for comes: only a failing run waits this
# long, and a loaded machine may take many seconds for a process's start.
PATIENCE = 60
# Names of the voice-state bits, as the bus messages carry them.
VOICE_STATE_BITS = ((0x02, "Emergency"), (0x08, "Unkey"), (0x10, "Keyup"), (0x20, "Joined"), (0x40, "Idle"),
                    (0x80, "Active"), (0x800, "Privacy"), (0x1000, "NoKeying"))

SETTINGS = """<?xml version="1.0" encoding="utf-8"?>
<Orx>
\t<OrxId>{bridge_id}</OrxId>
\t<Transports>
\t\t<unicast_server_address>127.0.0.1</unicast_server_address>
\t\t<unicast_udp_port>7999</unicast_udp_port>
\t\t<udp_multicast_address>239.255.42.99</udp_multicast_address>
\t\t<multicast_starting_port>8000</multicast_starting_port>
\t</Transports>
\t<Systems>
\t\t<System Type="{lhs_type}">
\t\t\t<Key>{kyx_key}</Key>
\t\t\t<AudioReceivePort>{kyx_audio}</AudioReceivePort>
\t\t</System>
\t\t<System Type="{rhs_type}">
\t\t\t<Key>{jov_key}</Key>
\t\t\t<AudioReceivePort>{jov_audio}</AudioReceivePort>
\t\t\t<UnderRunProtection>{underrun}</UnderRunProtection>
\t\t</System>
\t</Systems>
</Orx>
"""


class Proc:
    """A child process whose standard output lines are collected."""

    def __init__(self, name, args, log_dir, stdin=False, env=None):
        self.name = name
        self.lines = queue.Queue()
        self.all = []
        self.times = []  # monotonic seconds when each line arrived
        self.log = open(os.path.join(log_dir, name + ".log"), "w")
        self.p = subprocess.Popen(args, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1, env=env)
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.p.stdout:
            line = line.rstrip("\n")
            self.log.write(line + "\n")
            self.log.flush()
            self.times.append(time.monotonic())
            self.all.append(line)
            self.lines.put(line)

    def send(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()

    def wait_for(self, predicate, timeout=PATIENCE):
        """The next line that matches; the lines before it are passed over."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            if predicate(line):
                return line
        raise TimeoutError(f"{self.name}: nothing matched within {timeout} s")

    def wait_seen(self, predicate, what, timeout=PATIENCE):
        """Waits until some line so far matches, whichever lines wait_for
        passed over."""
        deadline = time.monotonic() + timeout
        while not any(predicate(line) for line in list(self.all)):
            if time.monotonic() >= deadline:
                raise TimeoutError(f"{self.name}: no {what} within {timeout} s")
            time.sleep(0.02)

    def drain(self):
        while True:
            try:
                self.lines.get_nowait()
            except queue.Empty:
                return

    def stop(self, quit_line=None, timeout=5):
        if self.p.poll() is None and quit_line is not None:
            try:
                self.send(quit_line)
                self.p.wait(timeout=timeout)
            except Exception:
                pass
        if self.p.poll() is None:
            self.p.terminate()
            try:
                self.p.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        self.log.close()


def udp_port_bound(port):
    """True when some socket of this network namespace is bound to the UDP port."""
    try:
        with open("/proc/net/udp") as f:
            next(f)
            return any(int(line.split()[1].split(":")[1], 16) == port for line in f)
    except OSError:
        return False


class AdvisorRows:
    """A stand-in intermediary: counts the datagrams that reach its ZYL port."""

    def __init__(self):
        import socket
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", ADVISOR_INTERMEDIARY + 1))
        self.socket.settimeout(0.2)
        self.count = 0
        self.last = None
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping.is_set():
            try:
                self.last = self.socket.recvfrom(65536)[0]
                self.count += 1
            except OSError:
                pass

    def stop(self):
        self.stopping.set()
        self.thread.join()
        self.socket.close()
        return self.count


def read_advisor_row(bin_dir, datagram, count):
    """The advisor's device row decoded by orx_pdutool: its device id and the
    parts of it, type and address; None without the tool or a valid row."""
    try:
        tool = find(bin_dir, "orx_pdutool")
    except FileNotFoundError:
        return None
    out = subprocess.run([tool, "decode", datagram.hex()], capture_output=True, text=True)
    if out.returncode != 0:
        return None
    members = dict(line.split(" = ", 1) for line in out.stdout.splitlines() if " = " in line)
    device_id = int(members["m_descriptor.m_srcUniqueID"])
    address = int(members["m_dptPayload.m_wanIPAddress"])
    return {"count": count, "device_id": device_id, "site_id": (device_id >> 15) & 0x3FF,
            "receiver_site_id": (device_id >> 9) & 0x3F, "peer_id": (device_id >> 4) & 0x1F,
            "device_type": int(members["m_dptPayload.m_deviceType"]),
            "address": ".".join(str((address >> s) & 0xFF) for s in (24, 16, 8, 0)),
            "port": int(members["m_dptPayload.m_wanUDPPort"])}


def find(bin_dir, name):
    for root, _, files in os.walk(bin_dir):
        for candidate in (name, name + ".exe"):
            if candidate in files:
                return os.path.join(root, candidate)
    raise FileNotFoundError(f"{name} not found under {bin_dir}")


def read_records(path):
    """The whole lines of a gateway's record: one may be half written."""
    with open(path, newline="") as f:
        text = f.read()
    lines = text[:text.rfind("\n") + 1].splitlines()
    return [{k: (int(v) if k != "from" else v) for k, v in row.items()} for row in csv.DictReader(lines)]


def side(prefix, sys_id, src, tgt, addr_port, voice, callid, text=None, state=IN_CALL):
    words = [f"{prefix}.sys={sys_id}", f"{prefix}.src={src}", f"{prefix}.tgt={tgt}",
             f"{prefix}.addr=127.0.0.1:{addr_port}", f"{prefix}.voice={voice:#x}", f"{prefix}.state={state}",
             f"{prefix}.callid={callid}"]
    if text is not None:
        words.append(f"{prefix}.text={text}")
    return " ".join(words)


class Demo:
    def __init__(self, args):
        self.args = args
        self.work = args.work_dir or tempfile.mkdtemp(prefix="orx_bridge_demo_")
        os.makedirs(self.work, exist_ok=True)
        self.procs = []
        self.record_offsets = {"kyx": 0, "jov": 0}
        self.probes = 0
        self.t0 = time.monotonic()
        # (call, direction, first, last): when each transmission was on the
        # wire, in epoch seconds, to tell the calls apart in the capture.
        self.windows = []

    # ---- processes ----

    def start(self, lhs_type="KYX", rhs_type="JOV", underrun=False):
        bins = self.args.bin_dir
        text = SETTINGS.format(bridge_id=BRIDGE_ID, lhs_type=lhs_type, rhs_type=rhs_type, kyx_key=KYX_KEY,
                               jov_key=JOV_KEY, kyx_audio=KYX_AUDIO, jov_audio=JOV_AUDIO,
                               underrun="TRUE" if underrun else "FALSE")
        if self.args.through_host:
            settings = self._start_host(text)
        else:
            settings = os.path.join(self.work, "orxconfig.xml")
            with open(settings, "w") as f:
                f.write(text)
            env = dict(os.environ, ORX_PROGRAMDATA=os.path.join(self.work, "programdata"))
            os.makedirs(env["ORX_PROGRAMDATA"], exist_ok=True)
            self.broker = self._spawn("broker", [find(bins, "orx_broker"), settings], env=env)
            self.bridge_log = os.path.join(env["ORX_PROGRAMDATA"], "ORX", "Logs", "streaming_server_log.csv")
            self.broker.wait_for(lambda l: "listening" in l)
            self.bridge = self._spawn("bridge", [find(bins, "OrxStreamingServer"), settings], env=env)
            # The bridge's answer to the first ping: it has started (and
            # bound its ports, or failed to) on accepting its registration.
            self.broker.wait_for(lambda l: l.startswith("ORX_ACKMESSAGE"))
        self.adapter = self._spawn("adapter", [find(bins, "orx_radio_adapter"), "--settings", settings], stdin=True)
        self.adapter.wait_for(lambda l: l == "ready")
        self.kyx = self._gateway("kyx", "KYX", KYX_GW, KYX_AUDIO)
        self.jov = self._gateway("jov", "JOV", JOV_GW, JOV_AUDIO)

    def _start_host(self, text):
        """The service host on an install tree; its settings file once it runs."""
        bins = self.args.bin_dir
        try:
            advisor = find(bins, "OrxSystemAdvisor")
            libraries = [find(bins, "libzylapi.so" if os.name != "nt" else "zylapi.dll")]
        except FileNotFoundError:
            advisor, libraries = None, []
        self.advisor_rows = AdvisorRows() if advisor else None
        self.host_env = host_tree.lay_out(self.work, find(bins, "OrxStreamingServer"), find(bins, "orx_java_standin"),
                                          text, advisor, libraries, receiver_site_id=RECEIVER_SITE)
        self.host_env["ORX_STANDIN_INTERMEDIARY"] = f"127.0.0.1:{ADVISOR_INTERMEDIARY}:{ADVISOR_SYSTEM}"
        self.host = host_tree.Host(find(bins, "OrxWindowsService"), self.host_env, self.work)
        self.bridge = self.host
        self.bridge_log = os.path.join(self.host_env["ORX_PROGRAMDATA"], "ORX", "Logs", "streaming_server_log.csv")
        if self.host.wait_notice("READY=1", 120) is None:
            raise RuntimeError("the service host did not report RUNNING within 120 s")
        return os.path.join(self.host_env["ORX_PROGRAMDATA"], "ORX", "Config", "orxconfig.xml")

    def stop_host(self):
        """SIGTERM to the host; its exit status and what its log says of the run."""
        children = host_tree.child_ids(self.host_env)
        status = self.host.stop(120)
        self.host.close(self.host_env)
        wanted = ("Process Created.", "Website Process Found.", "currentValue: 4 ", "currentValue: 3 ", "currentValue: 1 ",
                  "ServiceControlHandler",
                  "KillAllRunningProccesses", "Process has exited!")
        lines = [m for _, _, m in host_tree.read_host_log(self.host_env) if any(w in m for w in wanted)]
        errors = [l for l in self.host.lines() if "Error opening document" in l]
        return {"exit_status": status, "lines": lines, "left_running": [p for p in children if host_tree.alive(p)],
                "output_errors": errors}

    def wait_for_audio_ports(self, timeout=PATIENCE):
        """Whether each side's audio port is bound, once both are or the time is up."""
        deadline = time.monotonic() + timeout
        while True:
            ports = {"kyx": udp_port_bound(KYX_AUDIO), "jov": udp_port_bound(JOV_AUDIO)}
            if all(ports.values()) or time.monotonic() >= deadline:
                return ports
            time.sleep(0.05)

    def _spawn(self, name, args, stdin=False, env=None):
        p = Proc(name, args, self.work, stdin=stdin, env=env)
        self.procs.append(p)
        return p

    def _gateway(self, name, layout, port, audio):
        record = os.path.join(self.work, name + ".csv")
        p = self._spawn(name + "_gateway", [find(self.args.bin_dir, "orx_media_gateway"), "--type", layout, "--local",
                                             f"127.0.0.1:{port}", "--bridge", f"127.0.0.1:{audio}", "--record", record],
                        stdin=True)
        p.wait_for(lambda l: l.startswith("ready"))
        p.record = record
        p.layout = layout
        return p

    def stop(self):
        for p in reversed(self.procs):
            p.stop("quit" if p.name in ("adapter", "kyx_gateway", "jov_gateway") else None)
        self.procs = []
        if getattr(self, "host", None) is not None and self.host.p.returncode is None:
            self.host.close(self.host_env)

    # ---- scenario steps ----

    def call(self, words):
        """Puts a call message on the bus; returns once the bridge has handled it."""
        self._send_call(words)
        self.sync()

    def _send_call(self, words):
        """The adapter's transaction id of the call message it sent."""
        self.adapter.send("call " + words)
        line = self.adapter.wait_for(lambda l: l.startswith("sent call") or l.startswith("error"))
        if not line.startswith("sent call "):
            raise RuntimeError(f"adapter: {line}")
        return int(line.split()[2])

    def sync(self):
        """Returns once the bridge has handled every call message sent so far,
        and the adapter has reported every voice-state message the bridge sent
        until then. The bus keeps the order of one sender's messages: a call
        message for a system the bridge does not bridge, sent after the
        others, is logged by the bridge once it has handled them; and one sent
        after that comes back to the adapter after everything the broker
        passed before it."""
        self.probes += 1
        system = PROBE_SYSTEM + self.probes
        self._send_call(probe_call_words(system))
        self.bridge_logged(f"Source system:  {system}  Target system:  {system}")
        self.probes += 1
        tid = self._send_call(probe_call_words(PROBE_SYSTEM + self.probes))
        self.adapter.wait_seen(lambda l: l == f"heard call {tid}", f"echo of call message {tid}")

    def bridge_logged(self, text, timeout=PATIENCE):
        """Waits until the bridge has logged a line holding the text (in its
        disk log, the one place it writes its lines also under the host)."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                with open(self.bridge_log, encoding="utf-8", errors="replace") as f:
                    if text in f.read():
                        return
            except OSError:
                pass
            if time.monotonic() >= deadline:
                raise TimeoutError(f"bridge: no line holding {text!r} within {timeout} s")
            time.sleep(0.02)

    def play(self, gateway, words):
        """The number of packets the gateway sent."""
        gateway.send("play " + words)
        line = gateway.wait_for(lambda l: l.startswith("played") or l.startswith("error"))
        return int(line.split()[1]) if line.startswith("played ") else 0

    def transmit(self, call, direction, gateway, words):
        """Plays one transmission and waits until its terminator has crossed;
        the packets it sent."""
        first = time.time()
        sent = self.play(gateway, words)
        self.await_terminator("jov" if direction == "kyx_to_jov" else "kyx")
        self.windows.append((call, direction, first, time.time()))
        return sent

    def await_terminator(self, name, timeout=PATIENCE):
        """Waits until the gateway has recorded a terminator since the last
        new_records(): the transmission has arrived whole."""
        gateway = self.kyx if name == "kyx" else self.jov
        kind = TERMINATOR_KIND[gateway.layout]
        deadline = time.monotonic() + timeout
        while not any(r["kind"] == kind for r in read_records(gateway.record)[self.record_offsets[name]:]):
            if time.monotonic() >= deadline:
                raise TimeoutError(f"{name} gateway: no terminator within {timeout} s")
            time.sleep(0.02)

    def new_records(self, name):
        """Packets the gateway recorded since the last call."""
        gateway = self.kyx if name == "kyx" else self.jov
        records = read_records(gateway.record)
        fresh = records[self.record_offsets[name]:]
        self.record_offsets[name] = len(records)
        return fresh

    def voice_messages(self):
        """The voice-state lines the adapter heard, with when it heard them."""
        lines = list(zip(self.adapter.times, self.adapter.all))
        return [(t, l) for t, l in lines if l.startswith("voice ")]


def parse_voice(t, line, t0):
    fields = dict(kv.split("=", 1) for kv in line.split()[1:])
    fields["t_ms"] = round((t - t0) * 1000)
    return fields


def summarise(records, tag=None, bursts=None, sent=None):
    """Sequence and timestamp steps, senders and voice indexes of received
    packets; with the transmission's tag and burst count also the voice bursts
    that arrived and those lost, and what the sending gateway sent."""
    seq_steps = [(b["seq"] - a["seq"]) % 65536 for a, b in zip(records, records[1:])]
    ts_steps = [(b["timestamp"] - a["timestamp"]) % (1 << 32) for a, b in zip(records, records[1:])]
    gaps_ms = [(b["arrival_us"] - a["arrival_us"]) / 1000 for a, b in zip(records, records[1:])]
    return {
        "count": len(records),
        "kinds": [r["kind"] for r in records],
        "from": sorted({r["from"] for r in records}),
        "seq_steps_ok": all(s == 1 for s in seq_steps),
        "ts_steps_ok": all(s == 480 for s in ts_steps),
        "voice_indexes": [r["voice_index"] for r in records if r["voice_index"] >= 0 and r["voice_tag"] != 0],
        "silence": sum(1 for r in records if r["voice_index"] >= 0 and r["voice_tag"] == 0),
        "sources": sorted({r["source"] for r in records}),
        "targets": sorted({r["target"] for r in records}),
        "call_types": sorted({r["call_type"] for r in records}),
        "flags": sorted({r["flags"] for r in records}),
        "max_gap_ms": max(gaps_ms) if gaps_ms else 0,
        "min_gap_ms": min(gaps_ms) if gaps_ms else 0,
        "lost": (bursts - len({r["voice_index"] for r in records if r["voice_tag"] == tag})
                 if tag is not None and bursts is not None else None),
        "bursts": bursts,
        "voice_arrived": (len({r["voice_index"] for r in records if r["voice_tag"] == tag and r["voice_index"] >= 0})
                          if tag is not None else None),
        "sent": sent,
    }


# ---- capture: the wire as tshark sees it ----

# Where each layout carries its RTP header (version byte first).
RTP_OFFSET = {KYX_GW: 18, JOV_GW: 35}
# Where the capture's own probes go (nobody listens there).
CAPTURE_PROBE_PORT = 41999


class Capture:
    """The packets toward the two gateways, captured with dumpcap and read
    back by tshark: a view of the wire that does not go through the gateways'
    own parsing. Nothing happens where tshark is not installed."""

    def __init__(self, work):
        self.path = os.path.join(work, "media.pcapng")
        self.p = None
        if not (shutil.which("dumpcap") and shutil.which("tshark")):
            return
        ports = " or ".join(f"udp dst port {port}" for port in (KYX_GW, JOV_GW, CAPTURE_PROBE_PORT))
        self.p = subprocess.Popen(["dumpcap", "-q", "-i", "lo", "-f", ports, "-w", self.path],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The capture runs once it has written a probe sent after its start.
        try:
            running = self.probe("start")
        except TimeoutError:
            self._end()
            raise
        if not running:
            self.p = None

    def probe(self, name, timeout=PATIENCE):
        """Sends probes until the capture file holds one: dumpcap writes the
        packets in the order it captures them, so every packet sent before
        the probe is in the file too. False when dumpcap has ended."""
        import socket
        payload = f"probe {name}".encode()
        deadline = time.monotonic() + timeout
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            while self.p.poll() is None:
                s.sendto(payload, ("127.0.0.1", CAPTURE_PROBE_PORT))
                out = subprocess.run(["tshark", "-r", self.path, "-Y", f"udp.dstport == {CAPTURE_PROBE_PORT}", "-T",
                                      "fields", "-e", "udp.payload"], capture_output=True, text=True)
                if payload.hex() in out.stdout.replace(":", "").split():
                    return True
                if time.monotonic() >= deadline:
                    raise TimeoutError(f"the capture did not show its {name} probe within {timeout} s")
                time.sleep(0.05)
        return False

    def finish(self, windows):
        """The RTP fields of the captured packets, summed up per gateway port
        and per call and direction (the demo's transmission windows), with
        how many fell outside every window."""
        if self.p is None:
            return None
        try:
            self.probe("end")
        finally:
            self._end()
        out = subprocess.run(["tshark", "-r", self.path, "-T", "fields", "-E", "separator=,", "-e", "frame.time_epoch",
                              "-e", "udp.srcport", "-e", "udp.dstport", "-e", "udp.payload"],
                             capture_output=True, text=True)
        # Both calls use the same ports: a packet belongs to the transmission
        # whose time on the wire holds it.
        per_call = {(call, direction): [] for call, direction, _, _ in windows}
        per_port = {KYX_GW: [], JOV_GW: []}
        outside = {"kyx_to_jov": 0, "jov_to_kyx": 0}
        for line in out.stdout.splitlines():
            parts = line.split(",")
            if len(parts) != 4 or not parts[3]:
                continue
            at, src, dst = float(parts[0]), int(parts[1]), int(parts[2])
            payload = bytes.fromhex(parts[3].replace(":", ""))
            o = RTP_OFFSET.get(dst)
            if o is None or len(payload) < o + 12:
                continue
            packet = {"src": src, "version": payload[o] >> 6, "payload_type": payload[o + 1] & 0x7F,
                      "seq": int.from_bytes(payload[o + 2:o + 4], "big"),
                      "timestamp": int.from_bytes(payload[o + 4:o + 8], "big")}
            per_port[dst].append(packet)
            direction = "kyx_to_jov" if dst == JOV_GW else "jov_to_kyx"
            key = next(((call, d) for call, d, first, last in windows if d == direction and first <= at <= last), None)
            if key is None:
                outside[direction] += 1
            else:
                per_call[key].append(packet)
        calls = [{"call": call, "direction": direction, **rtp_summary(packets)}
                 for (call, direction), packets in per_call.items()]
        # Per gateway port over the whole run as well, for callers that play
        # one call.
        whole = {name: rtp_summary(per_port[port]) for name, port in (("to_kyx", KYX_GW), ("to_jov", JOV_GW))}
        return {**whole, "calls": calls, "outside": outside}


    def _end(self):
        self.p.terminate()
        try:
            self.p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()


def rtp_summary(packets):
    """The packets of one transmission: their senders, RTP versions and
    payload types, and the sequence and timestamp steps between them."""
    seq_steps = [(b["seq"] - a["seq"]) % 65536 for a, b in zip(packets, packets[1:])]
    ts_steps = [(b["timestamp"] - a["timestamp"]) % (1 << 32) for a, b in zip(packets, packets[1:])]
    return {
        "count": len(packets),
        "versions": sorted({p["version"] for p in packets}),
        "payload_types": sorted({p["payload_type"] for p in packets}),
        "src_ports": sorted({p["src"] for p in packets}),
        "seq_steps": sorted(set(seq_steps)),
        "ts_steps": sorted(set(ts_steps)),
    }


# ---- scenarios: each returns a dict of observations ----

def group_call_words(kyx_voice=JOINED | NOKEYING, jov_voice=JOINED, state=IN_CALL):
    return (f"type=group state={state} " + side("s", KYX_KEY, 1001, GROUP, KYX_GW, kyx_voice, 501, state=state) + " " +
            side("t", JOV_KEY, 1001, GROUP, JOV_GW, jov_voice, 502, text=12, state=state))


def private_call_words(state=IN_CALL):
    return (f"type=private state={state} " +
            side("s", KYX_KEY, 1001, 1002, KYX_GW, JOINED | NOKEYING, 601, state=state) + " " +
            side("t", JOV_KEY, 5001, 2002, JOV_GW, JOINED, 602, text=12, state=state))


def probe_call_words(system):
    """A call message between two sides of a system the bridge does not bridge."""
    return (f"type=group state={IN_CALL} " + side("s", system, 1, 1, KYX_GW, 0, 0) + " " +
            side("t", system, 1, 1, JOV_GW, 0, 0))


def scenario_group(demo, bursts):
    out = {}
    demo.call(group_call_words())
    sent = demo.transmit("group", "kyx_to_jov", demo.kyx, f"group 1001 {GROUP} bursts={bursts} tag=1")
    out["kyx_to_jov"] = summarise(demo.new_records("jov"), 1, bursts, sent)
    # The reverse direction within the same call.
    sent = demo.transmit("group", "jov_to_kyx", demo.jov, f"group 2002 {GROUP} bursts={bursts} tag=2 system=12")
    out["jov_to_kyx"] = summarise(demo.new_records("kyx"), 2, bursts, sent)
    demo.call(group_call_words(state=NORMAL_SHUTDOWN))
    # After NormalShutdown the call has no session: nothing crosses. A
    # private call that is still up shows when the bridge has handled the
    # ended call's packets: its transmission, played after them, comes in
    # through the same port of the bridge, so once it has crossed the ended
    # call's packets would have begun to cross as well.
    demo.call(private_call_words())
    first = time.time()
    sent = demo.play(demo.kyx, f"group 1001 {GROUP} bursts=6 tag=3")
    demo.windows.append(("after_shutdown", "kyx_to_jov", first, time.time()))
    demo.transmit("marker", "kyx_to_jov", demo.kyx, "private 1001 1002 bursts=6 tag=7")
    out["after_shutdown"] = summarise([r for r in demo.new_records("jov") if r["target"] == GROUP], sent=sent)
    demo.call(private_call_words(state=NORMAL_SHUTDOWN))
    return out


def scenario_private(demo, bursts):
    demo.call(private_call_words())
    sent = demo.transmit("private", "kyx_to_jov", demo.kyx, f"private 1001 1002 bursts={bursts} tag=4")
    out = {"kyx_to_jov": summarise(demo.new_records("jov"), 4, bursts, sent)}
    sent = demo.transmit("private", "jov_to_kyx", demo.jov, f"private 2002 5001 bursts={bursts} tag=5 system=12")
    out["jov_to_kyx"] = summarise(demo.new_records("kyx"), 5, bursts, sent)
    demo.call(private_call_words(state=NORMAL_SHUTDOWN))
    return out


def scenario_privacy(demo, bursts):
    demo.call(group_call_words())
    sent = demo.transmit("privacy", "kyx_to_jov", demo.kyx, f"group 1001 {GROUP} bursts={bursts} tag=6 privacy")
    out = {"kyx_to_jov": summarise(demo.new_records("jov"), 6, bursts, sent)}
    demo.call(group_call_words(state=NORMAL_SHUTDOWN))
    return out


def scenario_underrun(demo, _bursts):
    # The JOV side joins and nobody talks: silence toward JOV, and the KYX
    # side's hang timer forces an unkey after 2000 ms. The timer starts after
    # the call message was sent: when it was is a bound that holds however
    # late the bridge handled it.
    call_t_ms = round((time.monotonic() - demo.t0) * 1000)
    demo.call(group_call_words(kyx_voice=0))
    demo.adapter.wait_seen(lambda l: l.startswith(f"voice system={KYX_KEY} ") and f" state={UNKEY} " in l,
                           "forced unkey of the KYX side")
    demo.await_terminator("jov")
    out = {"to_jov": summarise(demo.new_records("jov")), "call_t_ms": call_t_ms}
    demo.call(group_call_words(kyx_voice=0, state=NORMAL_SHUTDOWN))
    return out


SCENARIOS = {"group": scenario_group, "private": scenario_private, "privacy": scenario_privacy,
             "underrun": scenario_underrun}


# ---- the demo's verdict and report ----

DIRECTION_NAMES = {"kyx_to_jov": "KYX->JOV", "jov_to_kyx": "JOV->KYX"}
DIRECTION_GATEWAYS = {"kyx_to_jov": ("KYX", "JOV"), "jov_to_kyx": ("JOV", "KYX")}


def voice_states(result, system):
    return [int(m["state"]) for m in result.get("voice_messages", []) if int(m["system"]) == system]


def on_ci():
    return os.environ.get("CI") == "true"


def judge(result, bursts, capture=False):
    """What the main job promises: both audio ports open, both directions of a
    group call and a private call crossed without loss, RTP numbering kept
    (also on the wire, as tshark reads it, when captured), the voice-state
    messages on the bus, nothing after the end of the call."""
    problems = []

    def crossed(name, summary, from_port):
        if summary["count"] == 0:
            problems.append(f"{name}: nothing crossed")
            return
        if summary["lost"]:
            problems.append(f"{name}: {summary['lost']} of {bursts} voice bursts lost")
        if not summary["seq_steps_ok"] or not summary["ts_steps_ok"]:
            problems.append(f"{name}: RTP sequence or timestamp steps broken")
        if summary["from"] != [f"127.0.0.1:{from_port}"]:
            problems.append(f"{name}: sent from {summary['from']}, not the bridge's port {from_port}")

    if "error" in result:
        problems.append(result["error"])
        return problems
    for name, port in (("kyx", KYX_AUDIO), ("jov", JOV_AUDIO)):
        if not result.get("audio_ports", {}).get(name):
            problems.append(f"the bridge did not open its {name.upper()} audio port {port}")
    for call in ("group", "private"):
        if call not in result:
            continue
        crossed(f"{call} KYX->JOV", result[call]["kyx_to_jov"], JOV_AUDIO)
        crossed(f"{call} JOV->KYX", result[call]["jov_to_kyx"], KYX_AUDIO)
    if "group" in result and result["group"]["after_shutdown"]["count"]:
        problems.append("packets crossed after NormalShutdown")
    for system, name in ((KYX_KEY, "KYX"), (JOV_KEY, "JOV")):
        states = voice_states(result, system)
        if 16 not in states or 8 not in states:
            problems.append(f"no Keyup (16) and Unkey (8) messages for the {name} side: "
                            f"{[voice_state_text(v) for v in states]}")
    if not result.get("bridge_running"):
        problems.append("OrxStreamingServer ended during the demo")
    host = result.get("host")
    if host is not None:
        if host["exit_status"] != 0:
            problems.append(f"the service host ended with status {host['exit_status']}, not 0")
        if host["left_running"]:
            problems.append(f"processes left running after the host's stop: {host['left_running']}")
        if any("Process has exited!" in l or "Process still active" in l for l in host["lines"]):
            problems.append("a child of the host ended early or had to be terminated")
        for line in host.get("output_errors", []):
            problems.append(f"the host's output holds: {line}")
    if capture:
        judge_wire(result, problems)
    return problems


def judge_wire(result, problems):
    """The capture must agree with the gateways: RTP version 2, sent from the
    bridge's port of that side, and at least every packet a gateway recorded.
    Without tshark the wire is not checked, except under CI, where a missing
    capture is a failure rather than a check quietly left out."""
    rtp = result.get("rtp")
    if not rtp:
        if on_ci():
            problems.append("no tshark capture of the wire (dumpcap and tshark are required under CI=true)")
        return
    for s in rtp["calls"]:
        name = f"wire {s['call']} {DIRECTION_NAMES[s['direction']]}"
        recorded = result.get(s["call"], {}).get(s["direction"], {}).get("count", 0)
        if s["count"] < recorded:
            problems.append(f"{name}: tshark saw {s['count']} packets, the gateway recorded {recorded}")
        if s["count"] == 0:
            continue
        from_port = JOV_AUDIO if s["direction"] == "kyx_to_jov" else KYX_AUDIO
        if s["versions"] != [2]:
            problems.append(f"{name}: RTP versions {s['versions']}, not [2]")
        if s["src_ports"] != [from_port]:
            problems.append(f"{name}: sent from ports {s['src_ports']}, not the bridge's port {from_port}")
        if s["seq_steps"] != [1] or s["ts_steps"] != [480]:
            problems.append(f"{name}: sequence steps {s['seq_steps']}, timestamp steps {s['ts_steps']} within the call")


def voice_state_text(value):
    """A voice state with the names of its bits: "18 (Keyup|Emergency)"."""
    value = int(value)
    names = [name for bit, name in VOICE_STATE_BITS if value & bit]
    rest = value & ~sum(bit for bit, _ in VOICE_STATE_BITS)
    if rest:
        names.append(hex(rest))
    return f"{value} ({'|'.join(names) or 'none'})"


def crossing_line(call, direction, summary):
    """One transmission: what the sending gateway sent against what arrived."""
    sender, receiver = DIRECTION_GATEWAYS[direction]
    sent = summary.get("sent")
    head = f"  {call:8} {DIRECTION_NAMES[direction]}: "
    if call == "after_shutdown":
        head = f"  {'group':8} {DIRECTION_NAMES[direction]} after the shutdown: "
        if summary["count"] == 0:
            return head + f"the {sender} gateway sent {sent} packets, nothing arrived (as expected)"
        return head + f"{summary['count']} packets arrived at the {receiver} gateway (UNEXPECTED)"
    text = head + f"the {sender} gateway sent {sent} packets ({summary['bursts']} voice bursts), "
    text += f"the {receiver} gateway received {summary['count']}"
    if summary["count"] == 0:
        return text
    others = summary["count"] - summary["voice_arrived"]
    text += (f": {summary['voice_arrived']} of {summary['bursts']} voice bursts and {others} other"
             f"{'s' if others != 1 else ''}, from {','.join(summary['from'])}"
             f", sequence {'+1' if summary['seq_steps_ok'] else 'BROKEN'}"
             f", timestamps {'+480' if summary['ts_steps_ok'] else 'BROKEN'}"
             f", gaps {summary['min_gap_ms']:.0f}-{summary['max_gap_ms']:.0f} ms")
    return text


def report(result, problems):
    print("=== What crossed the bridge (packets the stand-in media gateways sent and received)")
    for call in ("group", "private", "privacy"):
        for direction, summary in result.get(call, {}).items():
            if not isinstance(summary, dict):
                continue
            if direction == "after_shutdown":
                print(crossing_line("after_shutdown", "kyx_to_jov", summary))
            elif direction in DIRECTION_NAMES:
                print(crossing_line(call, direction, summary))
    print("=== Voice-state messages on the bus")
    for m in result.get("voice_messages", []):
        print(f"  system {m['system']:>4} {m['type']:24} {m['source']:>5} -> {m['target']:<5} "
              f"state {voice_state_text(m['state']):22} call id {m['callid']}")
    if result.get("rtp") is None and "rtp" in result:
        print("=== RTP on the wire: not checked (dumpcap or tshark is not available)")
    if result.get("rtp"):
        print("=== RTP on the wire (tshark), per call and direction")
        for s in result["rtp"]["calls"]:
            if s["call"] == "after_shutdown":
                name = f"  {'group':8} {DIRECTION_NAMES[s['direction']]} after the shutdown: "
                print(name + ("nothing (as expected)" if s["count"] == 0 else f"{s['count']} packets (UNEXPECTED)"))
                continue
            print(f"  {s['call']:8} {DIRECTION_NAMES[s['direction']]}: {s['count']} packets, RTP version "
                  f"{','.join(map(str, s['versions'])) or '-'}, from port {','.join(map(str, s['src_ports'])) or '-'}, "
                  f"sequence steps {s['seq_steps']}, timestamp steps {s['ts_steps']}")
        outside = sum(result["rtp"]["outside"].values())
        if outside:
            print(f"  {outside} packets outside the calls' transmissions")
    if result.get("advisor_row"):
        row = result["advisor_row"]
        print(f"=== The system advisor's device row, as the stand-in intermediary received it ({row['count']} rows)")
        print(f"  device id {row['device_id']} (site {row['site_id']}, receiver site {row['receiver_site_id']}, "
              f"peer {row['peer_id']}), type {row['device_type']}, address {row['address']}:{row['port']}"
              f" (receiver site {RECEIVER_SITE} in the gateway file)")
    if "host" in result:
        print(f"=== The service host (exit status {result['host']['exit_status']})")
        for line in result["host"]["lines"]:
            print("  " + line)
    print("=== " + ("The bridge did its job" if not problems else "The bridge FAILED:"))
    for p in problems:
        print("  " + p)


def setup_namespace_net():
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["ip", "route", "add", "224.0.0.0/4", "dev", "lo"], check=False)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin-dir", required=True)
    ap.add_argument("--work-dir")
    ap.add_argument("--scenario", default="demo",
                    help="demo (group, private), one of " + ", ".join(SCENARIOS) + ", or unknown-type")
    ap.add_argument("--bursts", type=int, default=18)
    ap.add_argument("--json")
    ap.add_argument("--capture", action="store_true", help="check the RTP fields on the wire with tshark")
    ap.add_argument("--setup-namespace-net", action="store_true")
    ap.add_argument("--through-host", action="store_true",
                    help="run the system through the service host OrxWindowsService")
    args = ap.parse_args()
    if args.setup_namespace_net:
        setup_namespace_net()

    demo = Demo(args)
    result = {"scenario": args.scenario, "work_dir": demo.work}
    capture = None
    try:
        if args.scenario == "unknown-type":
            demo.start(lhs_type="XYZ")
            # Read after the bridge's start (see start()), which also logs this.
            demo.bridge_logged("as a valid system type!")
            result["ports_bound"] = udp_port_bound(KYX_AUDIO) or udp_port_bound(JOV_AUDIO)
        else:
            demo.start(underrun=args.scenario == "underrun")
            result["audio_ports"] = demo.wait_for_audio_ports()
            result["ports_bound"] = any(result["audio_ports"].values())
            if args.capture:
                capture = Capture(demo.work)
            names = ["group", "private"] if args.scenario == "demo" else [args.scenario]
            for name in names:
                result[name] = SCENARIOS[name](demo, args.bursts)
        result["voice_messages"] = [parse_voice(t, l, demo.t0) for t, l in demo.voice_messages()]
        result["bridge_running"] = demo.bridge.p.poll() is None
        if args.through_host:
            for p in reversed(demo.procs):
                p.stop("quit" if p.name in ("adapter", "kyx_gateway", "jov_gateway") else None)
            demo.procs = []
            result["host"] = demo.stop_host()
            if demo.advisor_rows is not None:
                result["advisor_rows"] = demo.advisor_rows.stop()
                if demo.advisor_rows.last is not None:
                    result["advisor_row"] = read_advisor_row(args.bin_dir, demo.advisor_rows.last,
                                                             result["advisor_rows"])
    except Exception as e:  # reported in the result; the caller decides
        result["error"] = f"{type(e).__name__}: {e}"
    finally:
        if capture is not None:
            try:
                result["rtp"] = capture.finish(demo.windows)
            except Exception as e:
                result.setdefault("error", f"{type(e).__name__}: {e}")
        demo.stop()
    if args.json:
        with open(args.json, "w") as f:
            json.dump(result, f, indent=1)
    return args, result


if __name__ == "__main__":
    args, r = main()
    if args.scenario == "demo":
        problems = judge(r, args.bursts, capture=args.capture)
        if "advisor_rows" in r:
            if r["advisor_rows"] == 0:
                problems.append("the system advisor's device row never reached the intermediary")
            elif not r.get("advisor_row"):
                problems.append("the system advisor's device row could not be read back (orx_pdutool)")
            elif r["advisor_row"]["receiver_site_id"] != RECEIVER_SITE:
                problems.append(f"the system advisor announced receiver site {r['advisor_row']['receiver_site_id']}, "
                                f"the gateway file says {RECEIVER_SITE}")
        report(r, problems)
        print(f"(logs and records in {r['work_dir']})")
        sys.exit(1 if problems else 0)
    if not args.json:
        print(json.dumps(r, indent=1))
    sys.exit(1 if "error" in r else 0)
