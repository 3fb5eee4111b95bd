#!/usr/bin/env python3
"""orx_zylnode against a hostile peer, in a private network: each case sends
the attack as a peer would, with a genuine peer from another address beside
it, and checks that the attack changed nothing and the genuine peer was
answered.

  hostile_checks_test.py <orx_zylnode> <zylpeer> [unittest arguments]

The peers are zylpeer scripts; their listen sockets are bound to the
addresses that answers must (or must never) go to."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import intermediary_test as support
from intermediary_test import Peer, intermediary, next_base, role_assignment, snapshot, wait_for
from zylnode_support import Node, device_id


def started(script, listens):
    """zylpeer running the script, once its listen sockets are bound; the
    time its script started."""
    peer = Peer(script)
    for _ in range(listens):
        line = peer.lines.get(timeout=support.PATIENCE)
        assert line is not None and line.startswith("ready"), line
    return peer, time.monotonic()


def at(start, seconds):
    time.sleep(max(0.0, start + seconds - time.monotonic()))


def received_at(answers, port, opcode=None):
    return [a for a in answers if a[0] == port and (opcode is None or a[1] == opcode)]


class HostileChecksTest(unittest.TestCase):
    def setUp(self):
        self.base = next_base()
        self.zyl = self.base + 1
        self.node = None

    def tearDown(self):
        if self.node is not None:
            self.assertEqual(self.node.close(), 0)

    def test_a_refused_system_list_leaves_the_redundant_intermediaries(self):
        # A bridge: a system list from a site's source, and one under the
        # intermediary's id from another address, are refused; the redundant
        # intermediaries they name must not become the bridge's destinations.
        # The intermediary's own list, from its address, names the genuine one.
        launched, named, forged, genuine = self.base + 60, self.base + 70, self.base + 75, self.base + 80
        self.node = Node(support.NODE, dict(device_type=10, server_id=2, peer_id=10, base_port=self.base,
                                            ip="127.0.0.1", intermediary_ip="127.0.0.1",
                                            intermediary_port=self.base + 50,
                                            redundant_intermediary=f"3/127.0.22.1/{launched}"))
        peer, _ = started(f"""
            listen port={launched + 1} ip=127.0.22.1
            listen port={named + 1} ip=127.0.23.1
            listen port={forged + 1} ip=127.0.25.1
            listen port={genuine + 1} ip=127.0.24.1
            0 list op=4 src=5/1/0/0 redundancy={",".join(f"{s}@127.0.23.1:{named}" for s in range(1, 60))} from=127.0.23.9 to=127.0.0.1:{self.zyl}
            0 list op=4 src=0/1/0/0 redundancy=4@127.0.25.1:{forged} from=127.0.25.1 to=127.0.0.1:{self.zyl}
            200 list op=4 src=0/1/0/0 redundancy=4@127.0.24.1:{genuine} from=127.0.0.1 to=127.0.0.1:{self.zyl}
        """, 4)
        # A confirmed activation goes to every intermediary the bridge knows
        # (the genuine list's replace the launcher's): confirmed until the
        # genuine one gets it, which shows the genuine list, sent after the
        # others, taken.
        deadline = time.monotonic() + support.PATIENCE
        answers = []
        while not received_at(answers, genuine + 1, "2"):
            self.assertLess(time.monotonic(), deadline, "the genuine list's intermediary never reached")
            self.assertEqual(self.node.run("confirm 7 2"), "confirm 7 2 done")
            answers += peer.arrived(0.2)
        self.node.run("confirm 7 2")
        answers += peer.until(lambda a: len(received_at(a, genuine + 1, "2")) >= 1, "the last confirmation",
                              lasting=0.5)
        self.assertEqual(received_at(answers, named + 1), [])
        self.assertEqual(received_at(answers, forged + 1), [])
        self.assertGreaterEqual(len(received_at(answers, genuine + 1, "2")), 2)

    def test_rows_and_lists_naming_another_address_are_not_answered(self):
        # The primary intermediary answers with its whole opcode-4 list, back
        # where the row or list came from: an alternate intermediary's row,
        # and a site's agent's list. Rows naming a victim's address are sent
        # from elsewhere.
        self.node = intermediary(self.base)
        victim, alternate, agent = self.base + 60, self.base + 70, self.base + 80
        peer, _ = started(f"""
            listen port={victim + 1} ip=127.0.30.1
            listen port={alternate + 1} ip=127.0.31.1
            listen port={agent + 1} ip=127.0.32.10
            def v id=9/2/1/0 type=0 dynamic=1 ip=127.0.30.0 base={victim}
            def g id=8/2/1/0 type=0 dynamic=1 ip=127.0.32.10 base={agent}
            0 row id=0/3/0/0 type=7 model=2 static=1 ip=127.0.30.1 base={victim} from=127.0.30.9 to=127.0.0.1:{self.zyl} every=20 count=10
            0 list op=3 src=9/2/1/0 rows=v from=127.0.30.9 to=127.0.0.1:{self.zyl} every=20 count=10
            100 row id=0/4/0/0 type=7 model=2 static=1 ip=127.0.31.1 base={alternate} from=127.0.31.1 to=127.0.0.1:{self.zyl}
            100 list op=3 src=8/2/1/0 rows=g from=127.0.32.10 to=127.0.0.1:{self.zyl}
        """, 3)
        answers = peer.until(lambda a: received_at(a, alternate + 1, "4") and received_at(a, agent + 1, "4"),
                             "the genuine answers", lasting=1.0)
        self.assertEqual(received_at(answers, victim + 1), [])
        self.assertEqual(len(received_at(answers, alternate + 1, "4")), 1)
        self.assertEqual(len(received_at(answers, agent + 1, "4")), 1)

    def test_device_rows_named_like_sites_bring_in_no_site(self):
        # 300 sites are filed; then each of 20 more sites is first named by a
        # device row whose id holds only the site, then sends its list.
        self.node = intermediary(self.base)
        agents, devices = self.base + 60, self.base + 70
        agent = f"def a{{i}} id={{i}}/2/1/0 type=0 dynamic=1 ip=127.1.{{hi}}.{{lo}} base={agents} for=1..320"
        # One read of the routing service for all sites: read site by site, a
        # loaded machine took longer than the silence that gives a site's place up.
        filed = lambda: {(int(i) >> 15) & 0x3FF for i in self.node.run("iterate").split()[2:-1]
                         if int(i) & 0x7FFF == device_id(0, 2, 1, 0)}
        # Filed first, each list sent again until it is: on a slow machine a
        # burst of lists may outrun the node's socket buffer.
        missing = list(range(1, 301))
        deadline = time.monotonic() + 3 * support.PATIENCE
        while missing:
            self.assertLess(time.monotonic(), deadline, f"sites never filed: {missing}")
            peer, _ = started(f"""
                {agent}
                0 list op=3 src={{i}}/2/1/0 rows=a{{i}} from=127.1.{{hi}}.{{lo}} to=127.0.0.1:{self.zyl} for={missing[0]}..{missing[-1]} step=2
                {2 * len(missing) + 200} quit
            """, 0)
            peer.received()
            # The last list filed shows every earlier one handled; lost in the
            # burst, it is sent again with the others still missing.
            try:
                wait_for(lambda: missing[-1] in filed(), "the last site sent", timeout=5)
            except AssertionError:
                pass
            missing = sorted(set(missing) - filed())
        # The 300 refreshed first: filing them may take a loaded machine longer
        # than the 10 s of silence after which a site gives its place up. Sent
        # twice (site 7, whose answers are counted, once): a loaded node's
        # socket buffer may drop part of one burst.
        # Site 7's last list changes its agent's status: once the routing
        # service shows it, it has had whatever was forwarded before.
        peer, _ = started(f"""
            listen port={agents + 1} ip=127.1.0.7
            {agent}
            def s7 id=7/2/1/0 type=0 dynamic=1 status=2 ip=127.1.0.7 base={agents}
            0 list op=3 src={{i}}/2/1/0 rows=a{{i}} from=127.1.{{hi}}.{{lo}} to=127.0.0.1:{self.zyl} for=1..300 step=2
            1000 list op=3 src={{i}}/2/1/0 rows=a{{i}} from=127.1.{{hi}}.{{lo}} to=127.0.0.1:{self.zyl} for=1..6 step=2
            1020 list op=3 src={{i}}/2/1/0 rows=a{{i}} from=127.1.{{hi}}.{{lo}} to=127.0.0.1:{self.zyl} for=8..300 step=2
            1800 row id={{i}}/0/0/0 type=10 base={devices} from=127.2.{{hi}}.{{lo}} to=127.0.0.1:{self.zyl} for=301..320
            2000 list op=3 src={{i}}/2/1/0 rows=a{{i}} from=127.1.{{hi}}.{{lo}} to=127.0.0.1:{self.zyl} for=301..320
            2200 list op=3 src=7/2/1/0 rows=s7 from=127.1.0.7 to=127.0.0.1:{self.zyl} seq=1
        """, 1)
        answers = peer.until(lambda a: len(received_at(a, agents + 1, "4")) >= 2, "site 7's answers", lasting=3.0)
        wait_for(lambda: (snapshot(self.node, device_id(7, 2, 1, 0)) or {}).get("device_status") == "2",
                 "site 7's last list at the routing service")
        self.assertEqual(sorted(filed() & set(range(301, 321))), [])
        # Site 7's agent is answered where it sent each list from.
        self.assertEqual(len(received_at(answers, agents + 1, "4")), 2)

    def test_a_gateway_flipping_its_status_leaves_the_others_served(self):
        # A gateway alternates status 1 and 2 at 250 rows a second (what a
        # loaded machine's sanitizer build keeps up with, so no datagram is
        # lost); a genuine gateway is asked to activate and answered throughout.
        self.node = intermediary(self.base)
        flipping, genuine = self.base + 60, self.base + 70
        peer, _ = started(f"""
            listen port={genuine + 1} ip=127.0.41.1
            0 row id=0/2/3/0 type=2 vaht=1 status=1 base={flipping} from=127.0.40.1 to=127.0.0.1:{self.zyl} every=8 count=150
            4 row id=0/2/3/0 type=2 vaht=1 status=2 base={flipping} from=127.0.40.1 to=127.0.0.1:{self.zyl} every=8 count=150
            200 row id=0/4/3/0 type=3 vaht=1 status=0 seq=1 base={genuine} from=127.0.41.1 to=127.0.0.1:{self.zyl}
            500 row id=0/4/3/0 type=3 vaht=1 status=0 seq=2 base={genuine} from=127.0.41.1 to=127.0.0.1:{self.zyl}
            800 row id=0/4/3/0 type=3 vaht=1 status=1 seq=3 base={genuine} from=127.0.41.1 to=127.0.0.1:{self.zyl}
        """, 1)
        answers = peer.until(lambda a: len(received_at(a, genuine + 1, "4")) >= 3, "the genuine gateway's answers",
                             lasting=3.0)
        me = device_id(0, 1, 0, 0)
        self.assertEqual([role_assignment(a[4]) for a in answers if a[1] == "6"], [(me, 7, 0)])
        self.assertEqual(len(received_at(answers, genuine + 1, "4")), 3)


class AlternateTest(unittest.TestCase):
    """An alternate takes over after three refresh periods of 5 s."""

    def test_an_active_alternate_stays_on_a_list_of_no_intermediary(self):
        base = next_base()
        node = intermediary(base, alternate=True, server=2)
        try:
            me = device_id(0, 2, 0, 0)
            state = lambda: (lambda s: s and (s["device_status"], s["active_intermediary"]))(snapshot(node, me))
            wait_for(lambda: state() == ("1", "1"), "the take over", timeout=30)
            device = base + 70
            # Given the trunk-controller role, it serves devices as the intermediary.
            answers = Peer(f"""
                listen port={device + 1} ip=127.0.51.1
                0 notify src={me} id={me} type=1 action=2 to=127.0.0.1:{base + 1}
                0 list op=4 src=9/1/0/0 from=127.0.50.9 to=127.0.0.1:{base + 1} every=50 count=5
                300 row id=0/5/1/0 type=10 base={device} from=127.0.51.1 to=127.0.0.1:{base + 1}
            """).until(lambda a: received_at(a, device + 1, "4"), "the device's answer", lasting=0.8)
            self.assertEqual(state(), ("1", "1"))
            self.assertEqual(len(received_at(answers, device + 1, "4")), 1)
            self.assertIsNotNone(snapshot(node, device_id(0, 5, 1, 0)))
            # The intermediary's id from an address of no intermediary it
            # follows changes nothing: the device's next row, sent after it,
            # is still answered.
            answers = Peer(f"""
                listen port={device + 1} ip=127.0.51.1
                0 list op=4 src=0/1/0/0 from=127.0.52.1 to=127.0.0.1:{base + 1}
                100 row id=0/5/1/0 type=10 base={device} seq=1 from=127.0.51.1 to=127.0.0.1:{base + 1}
            """).until(lambda a: received_at(a, device + 1, "4"), "the device's answer after the forged list")
            self.assertEqual(len(received_at(answers, device + 1, "4")), 1)
            self.assertEqual(state(), ("1", "1"))
            # The intermediary's own list, from its address, makes it step down.
            Peer(f"0 list op=4 src=0/1/0/0 from=127.0.0.1 to=127.0.0.1:{base + 1}\n").received()
            wait_for(lambda: state() == ("0", "0"), "the step down")
        finally:
            self.assertEqual(node.close(), 0)


def main():
    support.NODE[:] = [sys.argv[1]]
    support.PEER[:] = [sys.argv[2]]
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])


if __name__ == "__main__":
    main()
