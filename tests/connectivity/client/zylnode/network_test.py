#!/usr/bin/env python3
"""A radio network as it is deployed: one network namespace per node, each
with its own address, joined by Linux bridges, every node genuine. The
primary (25.9.0.1) and the alternate intermediary (25.9.0.2, the primary's
redundant intermediary), a bridge (25.9.0.10), a gateway (25.9.0.11) whose
application confirms its role activations, site 1 of three repeaters and
site 2 of one. Each repeater is started with its site's address (25.9.1.1,
25.9.2.1) and lives at the address the site's address plan derives for its
id (25.9.1.25, .28, .31; 25.9.2.25); every interface is a /8 whose broadcast
is 25.255.255.255, the site broadcast. zylpeer stands in for the role
functions of the intermediaries and the repeaters, on each one's host.

Two topologies:
  shared  one segment (one bridge, br0) for every node;
  sites   each site's repeaters on a segment of their own (br1, br2), the
          intermediaries and applications on br0. The segments share the
          /8, so the test's own namespace routes between them as a
          proxy-ARP router: it answers on each segment for the addresses
          routed to another (25.9.0.0/24 on br0, 25.9.1.0/24 on br1,
          25.9.2.0/24 on br2) and forwards unicast; a site broadcast stays
          on its segment, since no router forwards 25.255.255.255.

Phases: up (one agent elected in site 1, the system view everywhere),
bridge restart, failover (the primary stopped, the alternate takes over;
every node then reaches the active alternate every refresh period and the
agents' pushes to the gateway do not pause), one lost datagram (the
alternate's ZYL port blocked by a firewall rule in its namespace, for site
1's agent and then for the gateway, each until one refresh is dropped),
handback (the primary back), agent stop (site 1's agent stopped, a new one
elected and listed by the primary). Each check waits for a marker; at the
end of every phase every node has written 0 Warnings. A capture on br0
(tshark) counts who sent what to whom. In AttackerTest a node at 25.9.0.66
sends site 1's list under its agent's id naming itself, and a gateway row
under the gateway's id naming itself, every 0.5 s around the failover and
the handback (to the alternate; the list also to the gateway and the
bridge); the genuine holders keep their places throughout. Linux, inside the test's
own user and network namespace (root there: nested namespaces, veth,
bridges, nft and tshark need no more).

  network_test.py <orx_zylnode> <zylpeer> [unittest arguments]
The test classes: SharedSegmentTest, SiteSegmentsTest, AttackerTest, and
AddressPlanStartTest (a repeater whose host cannot hold its plan is not started)."""
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zylnode_support import Node, device_id, ids_of, wait_for

NODE = []
PEER = []

BASE = 50000  # every node's base port: each node is a host of its own
ZYL = BASE + 1
PERIOD = 5.0  # the refresh period
# A node that sends every period has gaps of one period and the jitter of a
# loaded machine; one that sends every other period has gaps of two.
EVERY_PERIOD = 1.5 * PERIOD
TAKE_OVER = 40.0  # three silent periods, with room for a loaded machine
SETTLE = 60.0  # an election (a decision every third period) or a site's move
HOLD = 6 * PERIOD  # a device or a site filed at an intermediary that has just become active
# One lost datagram: the alternate's ZYL port is blocked for one sender
# until one of its refreshes has been dropped (at most two periods, as long
# as a sender that refreshes every other period takes). A block of a fixed
# 7 s would cost a sender that refreshes every period one refresh or two (a
# silence of 10 s or 15 s, by its phase): one lost datagram it would not be.
BLOCK_AT_MOST = 2 * PERIOD + 2.0
WINDOW = 3 * PERIOD + 1.0  # the periods over which the capture is counted
ATTACKER = "25.9.0.66"
SITE_ADDRESS = {1: "25.9.1.1", 2: "25.9.2.1"}
SEGMENT_OF_SITE = {1: "br1", 2: "br2"}


def plan_address(site, peer):
    """Where the site's address plan puts a repeater: the site's address
    plus 3 x peer id + 21 (redundancy bit 0)."""
    a, b, c, d = (int(x) for x in SITE_ADDRESS[site].split("."))
    return f"{a}.{b}.{c}.{d + 3 * peer + 21}"


def sh(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class Host:
    """A network namespace of its own, held by a sleeping process, with one
    interface (eth0) on a bridge of the test's namespace."""

    def __init__(self, name, address, segment):
        self.name, self.address, self.segment = name, address, segment
        self.holder = subprocess.Popen(["unshare", "-n", "sleep", "1000000"])
        own = os.readlink("/proc/self/ns/net")
        wait_for(lambda: os.readlink(f"/proc/{self.holder.pid}/ns/net") != own, f"{name}'s namespace", 10)
        self.prefix = ["nsenter", "-t", str(self.holder.pid), "-n"]
        outside = f"h-{name}"[:15]
        sh("ip", "link", "add", outside, "type", "veth", "peer", "name", "eth0", "netns", str(self.holder.pid))
        sh("ip", "link", "set", outside, "master", segment, "up")
        self.run("ip", "link", "set", "lo", "up")
        self.run("ip", "addr", "add", f"{address}/8", "broadcast", "25.255.255.255", "dev", "eth0")
        self.run("ip", "link", "set", "eth0", "up")

    def run(self, *command):
        subprocess.run(self.prefix + list(command), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def block(self, port, source):
        """Drops every datagram from the source that comes in at eth0 for
        the port (the node's sends are left alone: a send that fails would
        be the node's Warning, not a lost datagram)."""
        self.run("nft", "add table inet lost; add chain inet lost in { type filter hook input priority 0; }; "
                 f"add rule inet lost in iifname eth0 ip saddr {source} udp dport {port} drop")

    def unblock(self):
        self.run("nft", "delete", "table", "inet", "lost")

    def close(self):
        self.holder.kill()
        self.holder.wait()


class Capture:
    """tshark on a bridge of the test's namespace: every UDP datagram as
    (time, source, destination, source port, destination port)."""

    def __init__(self, interface):
        self.datagrams = []
        self.process = subprocess.Popen(
            ["tshark", "-i", interface, "-l", "-n", "-f", "udp", "-T", "fields", "-e", "frame.time_epoch", "-e",
             "ip.src", "-e", "ip.dst", "-e", "udp.srcport", "-e", "udp.dstport"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.errors = []
        started = threading.Event()
        self.threads = [threading.Thread(target=self._errors, args=(started,), daemon=True),
                        threading.Thread(target=self._read, daemon=True)]
        for thread in self.threads:
            thread.start()
        if not started.wait(30):
            raise AssertionError(f"tshark did not start capturing on {interface}: {self.errors}")

    def _errors(self, started):
        for line in self.process.stderr:
            self.errors.append(line.rstrip())
            if line.startswith("Capturing on"):
                started.set()

    def _read(self):
        for line in self.process.stdout:
            parts = line.split()
            if len(parts) == 5:
                self.datagrams.append((float(parts[0]), parts[1], parts[2], int(parts[3]), int(parts[4])))

    def times(self, source, destination, port=ZYL, since=0.0, until=None):
        return [t for t, s, d, _, p in list(self.datagrams)
                if s == source and d == destination and p == port and t >= since and (until is None or t <= until)]

    def latest(self):
        return self.datagrams[-1][0] if self.datagrams else 0.0

    def close(self):
        self.process.terminate()
        self.process.wait()
        for thread in self.threads:
            thread.join(5)
        self.process.stdout.close()
        self.process.stderr.close()


def sender(warning):
    """The address a Warning about a refused datagram names as its sender
    (the first "from <address>"), or None."""
    found = re.search(r" from (\d+\.\d+\.\d+\.\d+)", warning)
    return found.group(1) if found else None


def gaps(times, start, end):
    """The silences of a stream over [start, end], its ends included."""
    points = [start] + sorted(times) + [end]
    return [b - a for a, b in zip(points, points[1:])]


class Peer:
    """A zylpeer process in a host's namespace (role functions, or a script)."""

    def __init__(self, host, arguments, ready="ready"):
        self.process = subprocess.Popen(host.prefix + PEER + arguments, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if ready:
            line = self.process.stdout.readline()
            assert line.startswith(ready), f"{host.name}: zylpeer {arguments[0]}: {line!r}"
        self.drain = threading.Thread(target=self._drain, daemon=True)
        self.drain.start()

    def _drain(self):
        for _ in self.process.stdout:
            pass

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.drain.join(5)
        self.process.stdout.close()


class LockedNode(Node):
    """A node whose commands may come from the test and its sampler."""

    def __init__(self, command, parameters):
        self.lock = threading.Lock()
        super().__init__(command, parameters)

    def run(self, command, prefix=None):
        with self.lock:
            return super().run(command, prefix)


def snapshot(node, id):
    line = node.run(f"snapshot {id}")
    return None if line.endswith("null") else dict(w.split("=", 1) for w in line.split()[2:] if "=" in w)


class NetworkTest(unittest.TestCase):
    TOPOLOGY = "shared"
    ATTACK = False

    # ------------------------------------------------------------ the network

    def setUp(self):
        self.ids = {"primary": device_id(0, 1, 0, 0), "alternate": device_id(0, 2, 0, 0),
                    "bridge": device_id(0, 2, 10, 0), "gateway": device_id(0, 3, 2, 0)}
        self.address = {"primary": "25.9.0.1", "alternate": "25.9.0.2", "bridge": "25.9.0.10",
                        "gateway": "25.9.0.11"}
        self.site = {}
        for site, peers in ((1, (1, 2, 3)), (2, (1,))):
            for peer in peers:
                name = f"r{site}p{peer}"
                self.ids[name] = device_id(site, 1, peer, 0)
                self.address[name] = plan_address(site, peer)
                self.site[name] = site
        self.hosts, self.nodes, self.roles, self.ended = {}, {}, {}, []
        self.problems, self.phase, self.seen = [], "start", {}
        self.capture = None
        self.addCleanup(self.take_down)
        sh("ip", "link", "set", "lo", "up")
        segments = ["br0"] + (list(SEGMENT_OF_SITE.values()) if self.TOPOLOGY == "sites" else [])
        for segment in segments:
            sh("ip", "link", "add", segment, "type", "bridge")
            sh("ip", "link", "set", segment, "up")
        if self.TOPOLOGY == "sites":
            self.route_between_segments()
        for name in self.ids:
            segment = SEGMENT_OF_SITE[self.site[name]] if name in self.site and self.TOPOLOGY == "sites" else "br0"
            self.hosts[name] = Host(name, self.address[name], segment)
        self.capture = Capture("br0")
        for name in self.ids:
            self.start(name)

    def route_between_segments(self):
        """The test's namespace as a proxy-ARP router between segments that
        share one /8: each segment's /24 is routed to its bridge, and the
        router answers ARP for addresses it routes to another segment."""
        with open("/proc/sys/net/ipv4/ip_forward", "w") as f:
            f.write("1")
        for n, segment in enumerate(["br0"] + list(SEGMENT_OF_SITE.values())):
            sh("ip", "addr", "add", f"25.9.{n}.254/32", "dev", segment)
            sh("ip", "route", "add", f"25.9.{n}.0/24", "dev", segment)
            for setting, value in (("conf", "proxy_arp"), ("neigh", "proxy_delay")):
                with open(f"/proc/sys/net/ipv4/{setting}/{segment}/{value}", "w") as f:
                    f.write("1" if value == "proxy_arp" else "0")

    def take_down(self):
        for name in list(self.nodes):
            self.stop(name)
        if self.capture is not None:
            self.capture.close()
        for host in self.hosts.values():
            host.close()

    def parameters(self, name):
        common = dict(ip=self.address[name], base_port=BASE, intermediary_ip=self.address["primary"],
                      intermediary_port=BASE)
        alternate = f"2/{self.address['alternate']}/{BASE}"
        if name in self.site:
            return {**common, "ip": SITE_ADDRESS[self.site[name]], "device_type": 0, "site_id": self.site[name],
                    "server_id": 1, "peer_id": (self.ids[name] >> 4) & 31, "pov_capable": 1, "tc_capable": 1,
                    "gux_capable": 1, "redundant_intermediary": alternate}
        kinds = {
            "primary": dict(device_type=7, device_model=2, primary_intermediary=1, server_id=1,
                            redundant_intermediary=alternate),
            # Known to the others as the primary's redundant intermediary of
            # server 2; its id keeps redundancy bit 0 (no redundancy_group).
            "alternate": dict(device_type=7, device_model=2, alternate_intermediary=1, server_id=2),
            "bridge": dict(device_type=10, server_id=2, peer_id=10, redundant_intermediary=alternate),
            "gateway": dict(device_type=3, server_id=3, peer_id=2, redundant_intermediary=alternate,
                            confirm_roles=1),
        }
        return {**common, **kinds[name]}

    def start(self, name):
        host = self.hosts[name]
        if name in self.site or name in ("primary", "alternate"):
            self.roles[name] = Peer(host, ["role-function", "--base-port", str(BASE), "--device-id",
                                           str(self.ids[name])])
        node = LockedNode(host.prefix + NODE, self.parameters(name))
        node.name = name
        self.nodes[name] = node
        self.seen[node] = 0
        self.assertIn("start 1", node.startup, f"{name} did not start: {node.startup}")

    def stop(self, name):
        node = self.nodes.pop(name)
        node.close()
        self.ended.append(node)
        if name in self.roles:
            self.roles.pop(name).stop()

    # ------------------------------------------------------------ checks

    def problem(self, check, detail):
        self.problems.append(f"[{self.TOPOLOGY}{' attacker' if self.ATTACK else ''}] phase {self.phase}: "
                             f"{check}: {detail}")

    def begin(self, phase):
        self.collect_warnings()
        self.phase = phase

    def collect_warnings(self):
        """The Warnings each node wrote since the last look, as problems of
        the phase (a refusal of what the attacker sent is expected; one of a
        genuine node's datagram is not)."""
        for node, seen in list(self.seen.items()):
            lines = list(node.lines)
            fresh = [line for line in lines[seen:] if line.startswith("Warning")]
            self.seen[node] = len(lines)
            if self.ATTACK:
                fresh = [line for line in fresh if sender(line) != ATTACKER]
            if fresh:
                self.problem(f"{node.name} wrote {len(fresh)} Warnings", "\n    " + "\n    ".join(fresh))

    def end_phase(self):
        """A later marker first: a full refresh round after now (each running
        node heard from its intermediary on the capture, and each node's
        answer to a command after it), then 0 Warnings on every node."""
        now = time.time()
        active = self.active_intermediary()
        listeners = [n for n in ("bridge", "gateway", self.agent_of(1), self.agent_of(2)) if n in self.nodes]
        self.soft_wait(lambda: all(self.capture.times(self.address[active], self.address[n], since=now)
                                   for n in listeners), f"{self.phase}: a refresh round after the phase", 4 * PERIOD)
        wait_for(lambda: self.capture.latest() > now + PERIOD + 1.0, f"{self.phase}: a period after the phase",
                 3 * PERIOD)
        for node in self.nodes.values():
            node.run("local")
        self.collect_warnings()

    def active_intermediary(self):
        return "primary" if "primary" in self.nodes else "alternate"

    def is_agent(self, name):
        line = self.nodes[name].run(f"get bool {self.ids[name]} active_intermediary_agent")
        return line.endswith(" 1")

    def agents(self, site):
        return [n for n in self.nodes if self.site.get(n) == site and self.is_agent(n)]

    def agent_of(self, site):
        return getattr(self, "agent", {}).get(site)

    def view(self, name):
        return set(ids_of(self.nodes[name]))

    def wait_for_one_agent(self, site, what):
        """The site's one agent, once the same one has been the only one for
        a refresh period (two may be agents for a moment, until the one the
        election does not choose hears the other's list)."""
        since = {}

        def one():
            found = self.agents(site)
            if len(found) != 1:
                since.clear()
                return None
            first = since.setdefault(found[0], time.monotonic())
            if len(since) > 1:
                since.clear()
                since[found[0]] = time.monotonic()
                return None
            return found[0] if time.monotonic() - first >= PERIOD else None
        try:
            name = wait_for(one, what, SETTLE)
        except AssertionError:
            raise AssertionError(f"{what}: agents now {self.agents(site)} of "
                                 f"{[n for n in self.nodes if self.site.get(n) == site]}")
        self.agent = {**getattr(self, "agent", {}), site: name}
        return name

    def system(self):
        return {self.ids[n] for n in ("primary", "alternate", "bridge", "gateway")}

    def soft_wait(self, check, what, timeout):
        """A check the later phases do not depend on: not reached, it is a
        problem of the phase, and the phase goes on."""
        try:
            wait_for(check, what, timeout)
        except AssertionError as failure:
            self.problem("not reached", str(failure))

    def wait_for_view(self, names, ids, what, timeout=SETTLE, soft=False):
        """Waits until each named node holds the ids; a soft check that is
        not reached is a problem of the phase, and the phase goes on."""
        def missing():
            return {n: sorted(ids - self.view(n)) for n in names if not ids <= self.view(n)}
        try:
            wait_for(lambda: not missing(), what, timeout)
        except AssertionError:
            if not soft:
                raise AssertionError(f"{what}: missing {missing()}")
            self.problem(f"not reached in {timeout} s", f"{what}: missing {missing()}")

    def holds_genuinely(self, at, name):
        """The node holds the device at its own address, as active."""
        shot = snapshot(self.nodes[at], self.ids[name])
        return shot is not None and shot["ip"] == self.address[name] and shot["device_status"] == "1"

    def wait_for_holder(self, at, name, what, timeout=HOLD):
        """Waits until the node holds the device, active, at its own
        address; when it does not, the phase goes on with a problem."""
        try:
            wait_for(lambda: self.holds_genuinely(at, name), what, timeout)
        except AssertionError:
            shot = snapshot(self.nodes[at], self.ids[name])
            held = "nothing" if shot is None else f"it at {shot['ip']} with device_status {shot['device_status']}"
            self.problem(f"not reached in {timeout} s", f"{what}: {at} holds {held}")

    def intermediary_state(self, at, name):
        shot = snapshot(self.nodes[at], self.ids[name])
        return None if shot is None else (shot["device_status"], shot["active_intermediary"])

    def check_every_period(self, start, end, what):
        """Over [start, end] every node that reports to the active
        intermediary sends to it every period, and it answers each every
        period; the agents push their site lists to the gateway every period."""
        active = self.address[self.active_intermediary()]
        senders = ["bridge", "gateway"] + [self.agent_of(site) for site in (1, 2)]
        streams = [(self.address[n], active, f"{n} -> {self.active_intermediary()}") for n in senders]
        streams += [(active, self.address[n], f"{self.active_intermediary()} -> {n}") for n in senders]
        streams += [(self.address[self.agent_of(site)], self.address["gateway"], f"{self.agent_of(site)} -> gateway")
                    for site in (1, 2)]
        for source, destination, label in streams:
            times = self.capture.times(source, destination, since=start, until=end)
            longest = max(gaps(times, start, end))
            if longest > EVERY_PERIOD:
                offsets = ", ".join(f"{t - start:.1f}" for t in times)
                self.problem(f"{what}: {label} (to port {ZYL}) not every period",
                             f"longest silence {longest:.1f} s over {end - start:.1f} s; sent at +[{offsets}] s")

    # ------------------------------------------------------------ the attacker

    def start_attacker(self):
        """25.9.0.66 sends site 1's list under its agent's id with an agent
        row naming itself, and the gateway's row naming itself, every 0.5 s
        to the alternate (its lists also to the gateway and the bridge). Not
        to the returning primary: a node that has heard nobody yet gives an
        id to the first address that claims it, by design."""
        host = Host("attacker", ATTACKER, "br0")
        self.hosts["attacker"] = host
        agent = self.ids[self.agent_of(1)]
        targets = [self.address[n] for n in ("alternate", "bridge", "gateway")]
        lines = [f"def a id={agent} type=0 ip={ATTACKER} base={BASE} status=1 dynamic=1",
                 f"def g id={self.ids['gateway']} type=3 ip={ATTACKER} base={BASE} status=1"]
        for n, target in enumerate(targets):
            lines.append(f"{100 * n} list op=3 src={agent} rows=a to={target}:{ZYL} every=500 count=100000")
        lines.append(f"50 row use=g to={targets[0]}:{ZYL} every=500 count=100000")
        self.script = tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False)
        self.script.write("\n".join(lines) + "\n")
        self.script.close()
        self.addCleanup(os.unlink, self.script.name)
        self.attacker = Peer(host, ["run", self.script.name], ready=None)
        self.samples = {}
        self.sampling = threading.Event()
        self.sampler = threading.Thread(target=self.sample, daemon=True)
        self.sampler.start()

    def sample(self):
        """Every 0.5 s: who holds site 1's agent and the gateway at the
        active intermediary, site 1's agent at the gateway (which its agent
        pushes its list to), the gateway at the bridge (which takes it from
        the intermediary's list)."""
        # (The bridge is no destination of the agents' lists: the first
        # address that names itself holds a site there, by design.)
        checks = [("gateway", "agent1"), ("bridge", "gateway")]
        while not self.sampling.is_set():
            at_intermediary = self.active_intermediary()
            for at, what in [(at_intermediary, "agent1"), (at_intermediary, "gateway")] + checks:
                node = self.nodes.get(at)
                name = self.agent_of(1) if what == "agent1" else what
                if node is None:
                    continue
                try:
                    shot = snapshot(node, self.ids[name])
                except Exception:  # the node stopped meanwhile
                    continue
                # Not held at all (before a take over completes) is no one's place.
                held = None if shot is None else shot["ip"] == self.address[name] or shot["ip"]
                self.samples.setdefault((self.phase, at, name), []).append(held)
            self.sampling.wait(0.5)

    def stop_attacker(self):
        self.sampling.set()
        self.sampler.join()
        self.attacker.stop()
        for (phase, at, name), results in self.samples.items():
            taken = [r for r in results if r not in (True, None)]
            if taken:
                self.problems.append(f"[attacker] phase {phase}: {at} put {name} elsewhere than "
                                     f"{self.address[name]} in {len(taken)} of {len(results)} samples "
                                     f"(at {sorted(set(taken), key=str)})")

    # ------------------------------------------------------------ the phases

    def test_up_restart_failover_loss_handback_and_agent_stop_without_a_warning(self):
        try:
            self.phases()
        except AssertionError as failure:
            self.problem("not reached", str(failure))
        if self.ATTACK and hasattr(self, "attacker") and not self.sampling.is_set():
            self.stop_attacker()
        names = list(self.nodes)
        self.phase = "after the last phase"
        for name in names:
            self.stop(name)
        self.collect_warnings()
        for node in self.ended:
            if node.process.returncode != 0:
                self.problems.append(f"{node.name} ended with {node.process.returncode}")
        if self.problems:
            self.fail(f"{len(self.problems)} problems:\n" + "\n".join(self.problems))

    def phases(self):
        everyone = set(self.ids)
        self.begin("up")
        agent1 = self.wait_for_one_agent(1, "up: one agent in site 1")
        agent2 = self.wait_for_one_agent(2, "up: site 2's repeater its agent")
        self.wait_for_view(["primary"], {self.ids[agent1], self.ids[agent2]}, "up: both agents listed by the primary")
        self.wait_for_holder("primary", "gateway", "up: the gateway active at the primary")
        # The agents push their sites' lists to the applications (not to a bridge).
        self.wait_for_view(["gateway"], {self.ids[agent1], self.ids[agent2]}, "up: both agents at the gateway",
                           soft=True)
        # The standby alternate files no intermediary's list: it only counts
        # the primary's as a sign of life.
        self.wait_for_view(everyone - {"alternate"}, self.system(), "up: the system view everywhere", soft=True)
        self.end_phase()

        self.begin("bridge restart")
        self.stop("bridge")
        self.start("bridge")
        self.wait_for_view(["bridge"], self.system(), "bridge restart: the system in the restarted bridge's view")
        self.end_phase()

        if self.ATTACK:
            self.begin("attack before the failover")
            self.start_attacker()
            self.end_phase()

        self.begin("failover")
        stopped = time.time()
        self.stop("primary")
        wait_for(lambda: self.intermediary_state("alternate", "alternate") == ("1", "1"),
                 "failover: the alternate's take over", TAKE_OVER)
        self.wait_for_view(["alternate"], {self.ids[agent1], self.ids[agent2]}, "failover: both agents at the alternate")
        self.wait_for_holder("alternate", "gateway", "failover: the gateway active at the alternate")
        self.soft_wait(lambda: all(self.intermediary_state(n, "alternate") == ("1", "1") for n in ("bridge", "gateway")),
                       "failover: the bridge and the gateway see the alternate active", SETTLE)
        start = time.time()
        wait_for(lambda: self.capture.latest() > start + WINDOW, "failover: the capture past its window", 2 * WINDOW)
        self.check_every_period(start, start + WINDOW, "after the take over")
        self.check_pushes(stopped, start + WINDOW)
        self.end_phase()

        self.begin("lost datagram")
        for name in (agent1, "gateway"):
            self.lose_one_refresh(name)
        unblocked = time.time()
        for name in (agent1, agent2, "gateway"):
            self.wait_for_holder("alternate", name, f"lost datagram: {name} held at the alternate")
        wait_for(lambda: self.capture.latest() > unblocked + WINDOW, "lost datagram: the capture past its window",
                 2 * WINDOW)
        self.check_every_period(unblocked, unblocked + WINDOW, "after the loss")
        self.end_phase()

        self.begin("handback")
        self.start("primary")
        wait_for(lambda: self.intermediary_state("alternate", "alternate") == ("0", "0"),
                 "handback: the alternate steps down", SETTLE)
        self.wait_for_view(["primary"], {self.ids[agent1], self.ids[agent2]}, "handback: both agents at the primary")
        self.wait_for_holder("primary", "gateway", "handback: the gateway active at the primary")
        self.soft_wait(lambda: all(self.intermediary_state(n, "primary") == ("1", "1") for n in ("bridge", "gateway")),
                       "handback: the bridge and the gateway see the primary active", SETTLE)
        start = time.time()
        wait_for(lambda: self.capture.latest() > start + WINDOW, "handback: the capture past its window", 2 * WINDOW)
        self.check_every_period(start, start + WINDOW, "after the handback")
        self.end_phase()
        if self.ATTACK:
            self.stop_attacker()

        self.begin("agent stop")
        self.stop(agent1)
        del self.agent[1]
        successor = self.wait_for_one_agent(1, "agent stop: a new agent in site 1")
        self.wait_for_view(["primary"], {self.ids[successor]}, "agent stop: the new agent listed by the primary")
        self.wait_for_holder("primary", successor, "agent stop: the new agent at its plan address at the primary")
        for name in ("primary", "alternate", "bridge", "gateway"):
            self.soft_wait(lambda: self.ids[agent1] not in self.view(name),
                           f"agent stop: the stopped agent {agent1} leaves {name}'s view", SETTLE)
        self.end_phase()

    def lose_one_refresh(self, sender):
        """The alternate's ZYL port is blocked for the sender until one of
        its refreshes has been dropped there (the capture on the bridge sees
        it pass on its way to the drop), its burst included."""
        alternate = self.hosts["alternate"]
        source = self.address[sender]
        alternate.block(ZYL, source)
        since = time.time()
        try:
            lost = wait_for(lambda: self.capture.times(source, self.address["alternate"], since=since),
                            f"lost datagram: a refresh of {sender} to the alternate", BLOCK_AT_MOST)
            wait_for(lambda: self.capture.latest() > lost[0] + 0.5, "lost datagram: the rest of its burst", PERIOD)
        finally:
            alternate.unblock()

    def check_pushes(self, start, end):
        """The agents' site lists reach the gateway every period through the
        failover (before the take over, during it and after)."""
        for site in (1, 2):
            agent = self.agent_of(site)
            times = self.capture.times(self.address[agent], self.address["gateway"], since=start, until=end)
            longest = max(gaps(times, start, end))
            if longest > EVERY_PERIOD:
                offsets = ", ".join(f"{t - start:.1f}" for t in times)
                self.problem(f"{agent}'s pushes to the gateway pause through the failover",
                             f"longest silence {longest:.1f} s; sent at +[{offsets}] s after the primary's stop")


class SharedSegmentTest(NetworkTest):
    TOPOLOGY = "shared"


class SiteSegmentsTest(NetworkTest):
    TOPOLOGY = "sites"


class AttackerTest(NetworkTest):
    TOPOLOGY = "shared"
    ATTACK = True


del NetworkTest  # not run by itself


class AddressPlanStartTest(unittest.TestCase):
    """A repeater starts only where its host holds its site's plan address on
    the site broadcast's network; otherwise its start returns 0 with an Error
    that names the fix (a repeater of site 1, peer 1)."""

    CASES = [
        # (case, the host's interface, the launcher's ip, the Error's parts; none: it starts)
        ("started with its site's address, living at its plan address", "25.9.1.25/8", "25.9.1.1", []),
        ("started with its own interface address", "25.9.1.25/8", "25.9.1.25",
         ["puts device 33296 at 25.9.1.49", "ip=25.9.1.1 puts this one at 25.9.1.25"]),
        ("living outside the site broadcast's network", "10.1.1.25/8", "10.1.1.1",
         ["broadcasts to 10.255.255.255", "addresses in 25.0.0.0/8"]),
    ]

    def test_a_repeater_that_cannot_take_part_in_its_site_says_why_at_its_start(self):
        sh("ip", "link", "set", "lo", "up")
        sh("ip", "link", "add", "br0", "type", "bridge")
        sh("ip", "link", "set", "br0", "up")
        for n, (case, interface, ip, error) in enumerate(self.CASES):
            with self.subTest(case):
                host = Host(f"r{n}", interface.split("/")[0], "br0")
                if not interface.startswith("25."):
                    host.run("ip", "addr", "flush", "dev", "eth0")
                    host.run("ip", "addr", "add", interface, "broadcast", "+", "dev", "eth0")
                node = Node(host.prefix + NODE, dict(device_type=0, site_id=1, server_id=1, peer_id=1, ip=ip,
                                                     base_port=BASE, intermediary_ip="25.9.0.1",
                                                     intermediary_port=BASE))
                try:
                    errors = [line for line in node.startup if line.startswith("Error")]
                    if not error:
                        self.assertIn("start 1", node.startup)
                        self.assertEqual(errors, [])
                    else:
                        self.assertIn("start 0", node.startup)
                        self.assertEqual(len(errors), 1, node.startup)
                        for part in error:
                            self.assertIn(part, errors[0])
                finally:
                    node.close()
                    host.close()


def main():
    NODE[:] = [sys.argv[1]]
    PEER[:] = [sys.argv[2]]
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])


if __name__ == "__main__":
    main()
