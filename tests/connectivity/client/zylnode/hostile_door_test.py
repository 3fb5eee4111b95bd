#!/usr/bin/env python3
"""orx_zylnode nodes of a small network (the primary and the alternate
intermediary, a site's repeater, a bridge, a gateway), each genuine and
refreshing as it does, against a peer at 127.0.9.9 that speaks for ids it
may not speak for: an id of one class dressed as another (a site's agent
with the alternate bit, a device as a site's agent), and a site's list that
reaches a node before its intermediary's lists do (a node restarted), or an
alternate's row that reaches a restarted primary first. Linux, in a private
network; the attacker's datagrams are built here, BER written octet by
octet.

  hostile_door_test.py <orx_zylnode> <zylpeer> [unittest arguments]"""
import os
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zylnode_support import PATIENCE, Listener, Node, device_id, fields, ids_of, port_bases, wait_for, warnings

NODE = []
PEER = []
next_base = port_bases(20000, 38000)
ATTACKER = "127.0.9.9"
REFRESH = 5.0  # seconds: every node refreshes once a period
VERSION = 0x2070000


# ---------------------------------------------------------------- datagrams

def tlv(tag, content):
    n = len(content)
    size = bytes([n]) if n < 128 else bytes([0x81, n]) if n < 256 else bytes([0x82, n >> 8, n & 255])
    return bytes([tag]) + size + content


def integer(tag, value):
    return tlv(tag, value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big"))


def bit_string(tag, bits):
    if not bits:
        return tlv(tag, b"\x00")
    octets = bytearray((max(bits) + 8) // 8)
    for bit in bits:
        octets[bit // 8] |= 0x80 >> (bit % 8)
    return tlv(tag, bytes([len(octets) * 8 - max(bits) - 1]) + bytes(octets))


def address(text):
    a, b, c, d = (int(x) for x in text.split("."))
    return (a << 24) | (b << 16) | (c << 8) | d


def descriptor(opcode, source):
    return tlv(0xA0, integer(0x80, 1) + integer(0x81, opcode) + integer(0x82, source) + integer(0x83, 0) +
               integer(0x84, 0) + integer(0x85, 0) + integer(0x86, VERSION) + integer(0x87, 0))


def row(id, device_type, ip, base, static=(), dynamic=(), status=1, model=0, version=VERSION):
    """A device row (opcode 2); static bit 1 is the alternate intermediary's
    bit, dynamic bit 1 a site's agent's."""
    body = (integer(0x81, device_type) + integer(0x82, model) + integer(0x83, version) + integer(0x84, address(ip)) +
            integer(0x85, base) + integer(0x86, 1) + integer(0x88, status) + tlv(0x89, b"") +
            bit_string(0x8A, static) + bit_string(0x8B, dynamic) + tlv(0xAC, b"") + tlv(0xAD, b""))
    return tlv(0x30, descriptor(2, id) + tlv(0xA1, body))


def table_list(opcode, source, rows):
    return tlv(0x30, descriptor(opcode, source) + tlv(0xA1, b"".join(rows)))


class Attacker:
    """Sends the datagrams from 127.0.9.9 to each port every period until
    stopped; counts what comes back at the base port its rows name."""

    def __init__(self, ports, datagrams, every=0.5, answer_base=None):
        self.answers = Listener(answer_base + 1, ATTACKER) if answer_base else None
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind((ATTACKER, 0))
        self.sent = 0
        self.stop_event = threading.Event()
        self.thread = threading.Thread(target=self._run, args=(ports, datagrams, every), daemon=True)
        self.thread.start()

    def _run(self, ports, datagrams, every):
        while True:
            for port in ports:
                for data in datagrams:
                    self.socket.sendto(data, ("127.0.0.1", port))
            self.sent += 1
            if self.stop_event.wait(every):
                return

    def answered(self):
        count = 0
        while self.answers is not None and self.answers.receive(0.01) is not None:
            count += 1
        return count

    def stop(self):
        self.stop_event.set()
        self.thread.join()
        self.socket.close()
        if self.answers is not None:
            self.answers.close()


class RoleFunctions:
    """A device's role functions (zylpeer role-function) while it runs."""

    def __init__(self, base, device):
        self.process = subprocess.Popen(PEER + ["role-function", "--base-port", str(base), "--device-id", str(device)],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True)
        line = self.process.stdout.readline()
        assert line.startswith("ready"), line

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()


# ---------------------------------------------------------------- the network

IDS = {"primary": device_id(0, 1, 0, 0), "alternate": device_id(0, 2, 0, 0), "site10": device_id(10, 1, 1, 0),
       "bridge": device_id(1, 2, 5, 0), "gateway": device_id(0, 3, 2, 0)}
SITE10_AT = "127.0.0.25"  # where site 10's plan puts its agent (peer 1): 127.0.0.1 + 3 x 1 + 21


class DoorTest(unittest.TestCase):
    def setUp(self):
        first = next_base()
        self.bases = {name: first + 200 * n for n, name in enumerate(IDS)}
        self.answer_base = first + 200 * len(IDS)  # what the attacker's rows name
        self.nodes, self.roles, self.attackers = {}, {}, []

    def tearDown(self):
        for attacker in self.attackers:
            attacker.stop()
        for name in list(self.nodes):
            self.assertEqual(self.stop(name), 0)

    def parameters(self, name):
        alternate = f"2/127.0.0.1/{self.bases['alternate']}"
        kinds = {
            "primary": dict(device_type=7, device_model=2, primary_intermediary=1, server_id=1,
                            redundant_intermediary=alternate),
            "alternate": dict(device_type=7, device_model=2, alternate_intermediary=1, server_id=2),
            "site10": dict(device_type=0, site_id=10, server_id=1, peer_id=1, pov_capable=1, tc_capable=1,
                           gux_capable=1, redundant_intermediary=alternate),
            "bridge": dict(device_type=10, site_id=1, server_id=2, peer_id=5, redundant_intermediary=alternate),
            "gateway": dict(device_type=3, server_id=3, peer_id=2, redundant_intermediary=alternate),
        }
        return dict(ip="127.0.0.1", base_port=self.bases[name], intermediary_ip="127.0.0.1",
                    intermediary_port=self.bases["primary"], **kinds[name])

    def start(self, *names):
        for name in names:
            if name in ("primary", "alternate", "site10"):
                self.roles[name] = RoleFunctions(self.bases[name], IDS[name])
            self.nodes[name] = Node(NODE, self.parameters(name))
            self.assertIn("start 1", self.nodes[name].startup)

    def stop(self, name):
        code = self.nodes.pop(name).close()
        if name in self.roles:
            self.roles.pop(name).stop()
        return code

    def attack(self, ports, datagrams):
        attacker = Attacker(ports, datagrams, answer_base=self.answer_base)
        self.attackers.append(attacker)
        return attacker

    def where(self, name, id):
        """(address, device type) of the id in the node's tables, or None."""
        line = self.nodes[name].run(f"snapshot {id}")
        return None if line.endswith(" null") else (fields(line)["ip"], fields(line)["device_type"])

    def port(self, name, kind):
        return self.bases[name] + {"zyl": 1, "routing": 4}[kind]

    def site10_up(self):
        wait_for(lambda: (self.where("primary", IDS["site10"]) or ("",))[0] == SITE10_AT,
                 "site 10's agent at the primary", timeout=60)

    def samples(self, probe, seconds):
        out, deadline = [], time.monotonic() + seconds
        while time.monotonic() < deadline:
            out.append(probe())
            time.sleep(0.25)
        return out

    # ------------------------------------------------------------ the cases

    def test_a_sites_agent_id_with_the_alternate_bit_takes_no_alternates_place(self):
        # Site 10's agent refreshes its list, the alternate its row; from the
        # attacker, every 0.5 s to the primary's ZYL port, the agent's id as
        # an alternate intermediary's row (static bit 1) naming the attacker.
        self.start("primary", "alternate", "site10", "bridge")
        agent, alternate = IDS["site10"], IDS["alternate"]
        self.site10_up()
        wait_for(lambda: self.where("bridge", alternate), "the alternate in the bridge's view")
        forged = row(agent, 0, ATTACKER, self.answer_base, static=[1], dynamic=[1], status=0)
        attacker = self.attack([self.port("primary", "zyl")], [forged])
        probe = lambda: (self.where("bridge", alternate), self.where("bridge", agent), self.where("primary", alternate))
        seen = self.samples(probe, 2 * REFRESH)
        self.assertEqual({s[0] for s in seen}, {("127.0.0.1", "7")}, "the alternate in the bridge's view")
        self.assertEqual({s[2] for s in seen}, {("127.0.0.1", "7")}, "the alternate in the primary's view")
        self.assertEqual([s[1] for s in seen if s[1] and s[1][0].startswith("127.0.9.")], [],
                         "the agent's id at the attacker in the bridge's view")
        self.assertEqual(attacker.answered(), 0)
        wait_for(lambda: warnings(self.nodes["primary"], f"{agent} from {ATTACKER} is refused"), "the refusal")

    def test_a_devices_id_as_a_sites_agent_moves_no_device(self):
        # The bridge refreshes its row at the primary; from the attacker,
        # every 0.5 s to the primary's ZYL port, a site's list under the
        # bridge's id whose one row, the bridge's id as its site's agent,
        # names the attacker (as its own row, the same is refused).
        self.start("primary", "bridge")
        bridge = IDS["bridge"]
        wait_for(lambda: self.where("primary", bridge), "the bridge at the primary")
        forged = table_list(3, bridge, [row(bridge, 0, ATTACKER, self.answer_base, dynamic=[1])])
        attacker = self.attack([self.port("primary", "zyl"), self.port("primary", "routing")], [forged])
        seen = self.samples(lambda: self.where("primary", bridge), 2 * REFRESH)
        self.assertEqual(set(seen), {("127.0.0.1", "10")}, "the bridge in the primary's view")
        self.assertEqual(attacker.answered(), 0)
        wait_for(lambda: warnings(self.nodes["primary"], f"{bridge} from {ATTACKER}") or
                 warnings(self.nodes["primary"], f"site 1 from {ATTACKER}"), "the refusal")

    def restarted_node_drops_the_first_claim(self, name, kinds):
        # Site 10's agent refreshes; the node restarts while the attacker
        # sends site 10's list, its agent row naming the attacker, every
        # 0.5 s: it may come before the intermediary's lists, never after.
        self.start("primary", "site10", name)
        self.site10_up()
        self.assertEqual(self.stop(name), 0)
        forged = table_list(3, IDS["site10"], [row(IDS["site10"], 0, ATTACKER, self.answer_base, dynamic=[1])])
        attacker = self.attack([self.port(name, kind) for kind in kinds], [forged])
        wait_for(lambda: attacker.sent >= 2, "the attack before the start")
        self.start(name)
        node = self.nodes[name]
        # The node knows where the site's agent is once it refuses the
        # attacker (its intermediary's list puts the site there, or the
        # agent was heard there since).
        wait_for(lambda: [w for w in warnings(node, f"the list of site 10 from {ATTACKER}") if "is refused" in w],
                 "the intermediary's lists at the restarted node")
        at_attacker = lambda: (self.where(name, IDS["site10"]) or ("",))[0].startswith("127.0.9.")
        wait_for(lambda: not at_attacker(), "the attacker's claim dropped", timeout=REFRESH + 2.0)
        seen = self.samples(at_attacker, 2 * REFRESH)
        self.assertEqual([s for s in seen if s], [], "site 10's agent at the attacker")
        self.assertEqual(attacker.answered(), 0)
        self.assertFalse(warnings(node, "the list of site 10 from 127.0.0.1 is refused"))

    def test_a_restarted_bridge_drops_a_sites_first_claimer(self):
        self.restarted_node_drops_the_first_claim("bridge", ["routing"])

    def test_a_restarted_standby_alternate_drops_a_sites_first_claimer(self):
        self.restarted_node_drops_the_first_claim("alternate", ["routing"])

    def test_a_restarted_gateway_drops_a_sites_first_claimer(self):
        self.restarted_node_drops_the_first_claim("gateway", ["zyl", "routing"])

    def test_a_known_alternates_id_reaches_a_restarted_primary_first_and_takes_nothing(self):
        # The alternate refreshes its row; from the attacker, every 0.2 s to
        # both ports of the primary, the alternate's row naming the attacker,
        # with and without the alternate bit, version 0 and not; the primary
        # restarts under it.
        self.start("primary", "alternate", "bridge")
        alternate = IDS["alternate"]
        wait_for(lambda: self.where("primary", alternate), "the alternate at the primary")
        forged = [row(alternate, 7, ATTACKER, self.answer_base, static=s, model=2, status=0, version=v)
                  for s in ([], [1]) for v in (0, VERSION)]
        attacker = self.attack([self.port("primary", "zyl"), self.port("primary", "routing")], forged)
        self.assertEqual(self.stop("primary"), 0)
        self.start("primary")
        # The restarted primary's first answer to the bridge may come before
        # the alternate's next row: the bridge has it again from the next one.
        wait_for(lambda: self.where("primary", alternate) and self.where("bridge", alternate),
                 "the alternate at the restarted primary and from it at the bridge")
        seen = self.samples(lambda: (self.where("primary", alternate), self.where("bridge", alternate)), 2 * REFRESH)
        self.assertEqual(set(seen), {(("127.0.0.1", "7"), ("127.0.0.1", "7"))})
        self.assertEqual(attacker.answered(), 0)
        wait_for(lambda: warnings(self.nodes["primary"], f"the row of alternate intermediary {alternate} from "
                                                         f"{ATTACKER} is refused"), "the refusal")

    def test_a_repeaters_own_list_from_its_plan_address_is_quiet_at_its_zyl_port_only(self):
        # Site 10's repeater (peer 1; its plan address 127.0.0.25) hears its
        # own broadcast come back from there at its ZYL port: dropped
        # quietly. Nothing of its own comes back to its routing port but its
        # manager's: from its plan address that is refused, with a Warning.
        # The same list from the attacker, whose refusal at that port is
        # written after, marks the first one handled.
        self.start("primary", "site10")
        node, agent = self.nodes["site10"], IDS["site10"]
        own = table_list(3, agent, [row(agent, 0, "127.0.0.1", self.bases["site10"], dynamic=[1])])
        for kind, named in (("zyl", "is refused"), ("routing", "at the routing port is refused")):
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as back:
                back.bind((SITE10_AT, 0))
                back.sendto(own, ("127.0.0.1", self.port("site10", kind)))
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as forger:
                forger.bind((ATTACKER, 0))
                forger.sendto(own, ("127.0.0.1", self.port("site10", kind)))
            wait_for(lambda: warnings(node, f"the list of site 10 from {ATTACKER} {named}"), f"the refusal at {kind}")
        self.assertEqual(warnings(node, f"from {SITE10_AT} is refused"), [])
        self.assertEqual(len(warnings(node, f"from {SITE10_AT} at the routing port is refused: it carries this "
                                            f"node's own id {agent}")), 1)

def main():
    NODE[:] = [sys.argv[1]]
    PEER[:] = [sys.argv[2]]
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])


if __name__ == "__main__":
    main()
