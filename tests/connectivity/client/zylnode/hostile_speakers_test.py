#!/usr/bin/env python3
"""orx_zylnode against peers that speak for ids they may not speak for: the
intermediary's system list and role assignments, a site's list, a better
agent of the node's own site, each forged from an address of the attacker's
(127.0.9.9) beside the genuine peer refreshing from its own. Linux, in a
private network.

  hostile_speakers_test.py <orx_zylnode> <zylpeer> [unittest arguments]

Every node here follows the intermediary at 127.0.0.1; the genuine peers are
zylpeer scripts, whose listen sockets stand at the addresses a node must (or
must never) send to."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import intermediary_test as support
from intermediary_test import Peer, next_base, snapshot, wait_for
from zylnode_support import Node, device_id, ids_of, list_ids, site_of, warnings

ATTACKER = "127.0.9.9"
REFRESH = 5.0  # seconds


def received_at(answers, port, opcode=None):
    return [a for a in answers if a[0] == port and (opcode is None or a[1] == opcode)]


class HostileSpeakersTest(unittest.TestCase):
    def setUp(self):
        self.base = next_base()
        self.zyl, self.routing = self.base + 1, self.base + 4
        self.node = None
        self.peer = None

    def tearDown(self):
        if self.peer is not None and not self.peer.process.stdin.closed:
            self.peer.process.stdin.close()
            self.peer.received()
        if self.node is not None:
            self.assertEqual(self.node.close(), 0)

    def start(self, **parameters):
        parameters.update(base_port=self.base, ip="127.0.0.1", intermediary_ip="127.0.0.1",
                          intermediary_port=self.base + 50)
        self.node = Node(support.NODE, parameters)
        return self.node

    def run_peer(self, script):
        self.peer = Peer(script)
        return self.peer

    def test_a_forged_system_list_changes_no_view_own_row_or_destination(self):
        # The intermediary lists a gateway at 127.0.30.1 and the alternate at
        # 127.0.0.1 every second; the attacker re-sends its list every 0.5 s,
        # to the bridge's ZYL port and to its routing port: without the
        # gateway, with the gateway moved to the attacker, with the bridge's
        # own row changed, and with a redundancy record naming the attacker.
        node = self.start(site_id=1, server_id=2, peer_id=5, device_type=10)
        gateway, own = device_id(0, 3, 1, 0), device_id(1, 2, 5, 0)
        gw, alt, forged = self.base + 60, self.base + 70, self.base + 80
        self.run_peer(f"""
            listen port={alt + 1} ip=127.0.0.1
            listen port={forged + 1} ip={ATTACKER}
            def g id=0/3/1/0 type=3 vaht=1 status=1 ip=127.0.30.1 base={gw}
            def m id=0/3/1/0 type=3 vaht=1 status=1 ip={ATTACKER} base={gw}
            def own id=1/2/5/0 type=10 status=0 ip={ATTACKER} base={self.base}
            0 list op=4 src=0/1/0/0 rows=g redundancy=2@127.0.0.1:{alt} from=127.0.0.1 to=127.0.0.1:{self.zyl} every=1000 count=12
            200 list op=4 src=0/1/0/0 from={ATTACKER} to=127.0.0.1:{self.zyl} every=500 count=20
            300 list op=4 src=0/1/0/0 rows=m,own redundancy=2@{ATTACKER}:{forged} from={ATTACKER} to=127.0.0.1:{self.zyl} every=500 count=20
            400 list op=4 src=0/1/0/0 from={ATTACKER} to=127.0.0.1:{self.routing} every=500 count=20
            450 list op=4 src=0/1/0/0 rows=m,own from={ATTACKER} to=127.0.0.1:{self.routing} every=500 count=20
        """)
        wait_for(lambda: snapshot(node, gateway), "the gateway from the intermediary's list")
        samples = []
        deadline = time.monotonic() + 8.0
        while time.monotonic() < deadline:
            seen = snapshot(node, gateway)
            samples.append((seen or {}).get("ip"))
            time.sleep(0.25)
        self.assertEqual(set(samples), {"127.0.30.1"}, samples)
        # The bridge's own row: only its own manager (or its intermediary) says what it holds.
        self.assertIsNone(snapshot(node, own))
        # Its confirmed activation goes to the intermediary and the redundant one
        # the intermediary named, never to an address the forger named.
        answers = []
        deadline = time.monotonic() + support.PATIENCE
        while len(received_at(answers, alt + 1, "2")) < 2:
            self.assertLess(time.monotonic(), deadline, "the redundant intermediary never reached")
            self.assertEqual(node.run("confirm 7 2"), "confirm 7 2 done")
            answers += self.peer.arrived(0.3)
        self.assertEqual(received_at(answers, forged + 1), [])
        self.assertTrue(warnings(node, f"list of intermediary {device_id(0, 1, 0, 0)} from {ATTACKER} is refused"))
        self.assertTrue(warnings(node, f"from {ATTACKER} at the routing port is refused"))

    def test_a_forged_role_withdrawal_reaches_no_gateway(self):
        # The intermediary's withdrawal of the gateway's activation, copied
        # from another address five times; then the intermediary's own
        # activation, from its address.
        node = self.start(site_id=0, server_id=3, peer_id=2, device_type=3)
        self.run_peer(f"""
            0 role src=0/1/0/0 type=7 action=1 from={ATTACKER} to=127.0.0.1:{self.zyl} every=200 count=5
            1200 role src=0/1/0/0 type=7 action=0 from=127.0.0.1 to=127.0.0.1:{self.zyl}
            1300 quit
        """)
        node.until("onRoleAssignment role_type=7 action=0")
        self.assertEqual([line for line in node.lines if line.startswith("onRoleAssignment")],
                         ["onRoleAssignment role_type=7 action=0"])
        self.assertTrue(warnings(node, f"the role assignment of {device_id(0, 1, 0, 0)} from {ATTACKER} is refused"))

    def test_a_sites_rows_come_from_its_own_address_at_either_port(self):
        # Site 10's agent sends its 30 rows every second; the attacker a
        # one-row list of site 10, naming itself, every 0.5 s to the bridge's
        # routing port and its ZYL port.
        node = self.start(site_id=1, server_id=2, peer_id=5, device_type=10)
        defs = "\n".join(f"def r{n} id=10/1/{n}/0 type=0 ip=127.0.10.1 base=50000" for n in range(2, 31))
        names = ",".join(["a"] + [f"r{n}" for n in range(2, 31)])
        self.run_peer(f"""
def a id=10/1/1/0 type=0 dynamic=1 ip=127.0.10.1 base=50000
{defs}
def x id=10/1/1/0 type=0 dynamic=1 ip={ATTACKER} base=50000
0 list op=3 src=10/1/1/0 rows={names} from=127.0.10.1 to=127.0.0.1:{self.zyl} every=1000 count=14
500 list op=3 src=10/1/1/0 rows=x from={ATTACKER} to=127.0.0.1:{self.routing} every=500 count=26
750 list op=3 src=10/1/1/0 rows=x from={ATTACKER} to=127.0.0.1:{self.zyl} every=500 count=26
""")
        site10 = lambda: len([i for i in ids_of(node) if site_of(i) == 10])
        wait_for(lambda: site10() == 30, "site 10's rows")
        samples = []
        deadline = time.monotonic() + 6.0
        while time.monotonic() < deadline:
            samples.append(site10())
            time.sleep(0.25)
        self.assertEqual(set(samples), {30}, samples)
        self.assertTrue(warnings(node, f"list of site 10 from {ATTACKER} at the routing port is refused: it did not "
                                       "come from the address the site is heard from (127.0.10.1)"))
        self.assertTrue(warnings(node, f"list of site 10 from {ATTACKER} is refused: it did not come from the "
                                       "address the site is heard from (127.0.10.1)"))

    def test_an_agent_keeps_its_site_and_adopts_only_its_intermediarys_list(self):
        # A repeater of site 5 (peer 3) is elected its site's agent. Then,
        # every second from the attacker: a better agent's list of site 5
        # (peer 1, its agent row naming the attacker), and the intermediary's list naming an
        # application at 127.0.40.1. The intermediary's own list, from its
        # address, names an application at 127.0.41.1.
        node = self.start(site_id=5, server_id=1, peer_id=3, device_type=0)
        own = device_id(5, 1, 3, 0)
        forged_app, genuine_app = self.base + 60, self.base + 65
        agent_bit = lambda: (snapshot(node, own) or {}).get("active_intermediary_agent")
        self.run_peer(f"""
            listen port={self.base + 51} ip=127.0.0.1
            listen port={forged_app + 1} ip=127.0.40.1
            listen port={genuine_app + 1} ip=127.0.41.1
            def better id=5/1/1/0 type=0 dynamic=1 static=8 status=1 ip={ATTACKER} base={self.base}
            def forged id=0/9/1/0 type=1 status=1 ip=127.0.40.1 base={forged_app}
            def genuine id=0/9/2/0 type=1 status=1 ip=127.0.41.1 base={genuine_app}
            16000 list op=3 src=5/1/1/0 rows=better from={ATTACKER} to=127.0.0.1:{self.zyl} every=1000 count=15
            16000 list op=9 src=5/1/1/0 rows=better from={ATTACKER} to=127.0.0.1:{self.zyl} every=1000 count=15
            16000 list op=4 src=0/1/0/0 rows=forged from={ATTACKER} to=127.0.0.1:{self.zyl} every=1000 count=15
            16500 list op=4 src=0/1/0/0 rows=genuine from=127.0.0.1 to=127.0.0.1:{self.zyl} every=1000 count=15
        """)
        # Elected (within three periods and a little): its site list reaches the intermediary.
        answers = []
        deadline = time.monotonic() + 30
        while not received_at(answers, self.base + 51, "3"):
            self.assertLess(time.monotonic(), deadline, "the agent's site list never came")
            answers += self.peer.arrived(0.5)
        wait_for(lambda: agent_bit() == "1", "the agent bit")
        # Two periods under the attack: still the agent, its list to the
        # intermediary every period, to the genuine application only.
        time.sleep(max(0.0, self.peer.started + 17.0 - time.monotonic()))
        answers = []
        bits = []
        deadline = time.monotonic() + 2 * REFRESH + 1.0
        while time.monotonic() < deadline:
            answers += self.peer.arrived(0.5)
            bits.append(agent_bit())
        self.assertEqual(set(bits), {"1"}, bits)
        self.assertGreaterEqual(len(received_at(answers, self.base + 51, "3")), 2)
        self.assertGreaterEqual(len(received_at(answers, genuine_app + 1, "3")), 1)
        self.assertEqual(received_at(answers, forged_app + 1), [])
        self.assertTrue(warnings(node, f"from {ATTACKER} is refused: the site's address plan puts device"))
        # The better agent's list from where the site's plan puts it
        # (127.0.0.1 + 3 x 1 + 21): it steps down.
        Peer(f"""
            def better id=5/1/1/0 type=0 dynamic=1 static=8 status=1 ip=127.0.0.1 base={self.base}
            0 list op=3 src=5/1/1/0 rows=better from=127.0.0.25 to=127.0.0.1:{self.zyl} every=1000 count=6
        """).received()
        wait_for(lambda: agent_bit() == "0", "the step down")
        # The better agent's lists leave this repeater out: it keeps its own
        # row in its view all the same, a peer of the site.
        samples = []
        for _ in range(12):
            samples.append(agent_bit())
            time.sleep(0.25)
        self.assertEqual(set(samples), {"0"}, samples)
        self.assertLessEqual({own, device_id(5, 1, 1, 0)}, set(ids_of(node)))

    def test_a_known_alternates_id_from_another_address_takes_nothing(self):
        # The primary knows its alternate (server 2) at 127.0.0.1; the
        # attacker claims the alternate's id from its own address, naming
        # itself, every 0.2 s; the genuine alternate's row comes after it.
        alt, fake = self.base + 100, self.base + 200
        node = self.start(device_type=7, device_model=2, primary_intermediary=1, server_id=1,
                          redundant_intermediary=f"2/127.0.0.1/{alt}")
        me, alternate = device_id(0, 1, 0, 0), device_id(0, 2, 0, 0)
        self.run_peer(f"""
            listen port={alt + 1} ip=127.0.0.1
            listen port={fake + 1} ip={ATTACKER}
            0 notify src={me} id={me} type=1 action=2 from=127.0.0.1 to=127.0.0.1:{self.zyl}
            200 row id=0/2/0/0 type=7 model=2 static=1 status=0 ip={ATTACKER} base={fake} from={ATTACKER} to=127.0.0.1:{self.zyl} every=200 count=20
            1000 row id=0/2/0/0 type=7 model=2 static=1 status=0 ip=127.0.0.1 base={alt} from=127.0.0.1 to=127.0.0.1:{self.zyl} every=1000 count=4
        """)
        answers = []
        deadline = time.monotonic() + support.PATIENCE
        while len(received_at(answers, alt + 1, "4")) < 2:
            self.assertLess(time.monotonic(), deadline, "the genuine alternate was not answered")
            answers += self.peer.arrived(0.5)
        self.assertEqual(received_at(answers, fake + 1), [])
        self.assertEqual((snapshot(node, alternate) or {}).get("ip"), "127.0.0.1")
        self.assertTrue(warnings(node, f"the row of alternate intermediary {alternate} from {ATTACKER} is refused: the "
                                       "redundant intermediary of server 2 is at 127.0.0.1"))

    def test_a_site_device_row_from_elsewhere_than_the_plan_is_not_filed(self):
        # An elected agent of site 5 (peer 3); a better agent's row of its
        # site, naming the attacker, from the attacker every second; a row
        # from where the plan puts its device, naming another address; a
        # device of the site from where the plan puts it (127.0.0.1 + 3 x 4 + 21).
        node = self.start(site_id=5, server_id=1, peer_id=3, device_type=0)
        forged, genuine = device_id(5, 1, 0, 0), device_id(5, 1, 4, 0)
        self.run_peer(f"""
            listen port={self.base + 51} ip=127.0.0.1
            16000 row id=5/1/0/0 type=0 dynamic=1 static=8 status=1 ip={ATTACKER} base={self.base} from={ATTACKER} to=127.0.0.1:{self.zyl} every=1000 count=15
            16200 row id=5/1/5/0 type=10 status=1 ip=127.0.7.7 base={self.base} from=127.0.0.37 to=127.0.0.1:{self.zyl} every=1000 count=15
            16500 row id=5/1/4/0 type=0 status=1 ip=127.0.0.1 base={self.base} from=127.0.0.34 to=127.0.0.1:{self.zyl} every=1000 count=15
        """)
        lists = []
        deadline = time.monotonic() + 45
        while len([rows for rows in lists if genuine in rows]) < 2:
            self.assertLess(time.monotonic(), deadline, "the genuine device never reached the agent's list")
            lists += [list_ids(a[4]) for a in self.peer.arrived(0.5) if a[0] == self.base + 51 and a[1] == "3"]
        named = device_id(5, 1, 5, 0)  # from its plan address, naming another
        self.assertEqual([rows for rows in lists if forged in rows or named in rows], [])
        self.assertIsNone(snapshot(node, forged))
        self.assertIsNone(snapshot(node, named))
        self.assertTrue(warnings(node, f"the row of device {named} from 127.0.0.37 is refused: it names 127.0.7.7"))
        self.assertTrue(warnings(node, f"the row of device {forged} from {ATTACKER} is refused: the site's address plan "
                                       f"puts device {forged} at 127.0.0.22"))

    def test_a_sites_list_speaks_for_its_own_sites_devices_only(self):
        # Site 12's agent lists, beside its own row, the system's gateway and
        # a repeater of site 10, to the bridge's routing port and ZYL port.
        node = self.start(site_id=1, server_id=2, peer_id=5, device_type=10)
        foreign = [device_id(0, 3, 2, 0), device_id(10, 1, 1, 0)]
        self.run_peer(f"""
            def a id=12/1/1/0 type=0 dynamic=1 ip=127.0.12.1 base=50000
            def g id=0/3/2/0 type=3 vaht=1 status=1 ip=127.0.12.1 base=50000
            def r id=10/1/1/0 type=0 dynamic=1 ip=127.0.12.1 base=50000
            def b id=12/1/2/0 type=0 ip=127.0.12.1 base=50000
            0 list op=3 src=12/1/1/0 rows=a,g,r from=127.0.12.1 to=127.0.0.1:{self.routing}
            300 list op=3 src=12/1/1/0 rows=a,g,r from=127.0.12.1 to=127.0.0.1:{self.zyl}
            600 list op=3 src=12/1/1/0 rows=a,g,r,b from=127.0.12.1 to=127.0.0.1:{self.zyl}
            900 quit
        """)
        wait_for(lambda: device_id(12, 1, 2, 0) in ids_of(node), "site 12's last list")
        self.assertEqual([i for i in ids_of(node) if i in foreign], [])
        self.assertFalse([line for line in node.lines if line.startswith("onDeviceStatusChanged") and
                          any(f"device_id={i} " in line for i in foreign)])
        self.assertTrue(warnings(node, "the list of site 12 from 127.0.12.1 carries 2 rows of other sites"))

    def test_an_alternate_takes_over_whatever_a_forged_primary_list_says(self):
        # The primary is silent; a copy of its list comes every second from
        # the attacker. The alternate takes over at its third silent period,
        # then steps down for the primary's own list.
        node = self.start(device_type=7, device_model=2, server_id=2, alternate_intermediary=1)
        me = device_id(0, 2, 0, 0)
        state = lambda: (lambda s: s and (s["device_status"], s["active_intermediary"]))(snapshot(node, me))
        started = time.monotonic()
        self.run_peer(f"0 list op=4 src=0/1/0/0 from={ATTACKER} to=127.0.0.1:{self.zyl} every=1000 count=30\n")
        wait_for(lambda: state() == ("1", "1"), "the take over", timeout=30)
        self.assertLess(time.monotonic() - started, 22.0)
        Peer(f"0 list op=4 src=0/1/0/0 from=127.0.0.1 to=127.0.0.1:{self.zyl}\n").received()
        wait_for(lambda: state() == ("0", "0"), "the step down")


def main():
    support.NODE[:] = [sys.argv[1]]
    support.PEER[:] = [sys.argv[2]]
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])


if __name__ == "__main__":
    main()
