#!/usr/bin/env python3
"""orx_zylnode as the system's intermediary, fed by zylpeer replaying sites and
devices, each from an address of its own (127.0.x.y), in a private network.

  intermediary_test.py <orx_zylnode> <zylpeer> [unittest arguments]

What the intermediary decides is read from the node's own routing service
(snapshot and iterate: the lists it forwards there) and from what zylpeer's
listen sockets receive, bound to the addresses the answers must go to."""
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zylnode_support import PATIENCE, Node, ber_members, device_id, fields, port_bases, wait_for

NODE = []
PEER = []
next_base = port_bases(20000, 40000)


def intermediary(base, alternate=False, server=1, **more):
    kind = {"alternate_intermediary": 1} if alternate else {"primary_intermediary": 1}
    return Node(NODE, dict(device_type=7, device_model=2, server_id=server, base_port=base, ip="127.0.0.1",
                           intermediary_ip="127.0.0.1", intermediary_port=base + 50, **kind, **more))


class Peer:
    """zylpeer running a script; its lines are read on a thread of their own.
    The run ends at the script's quit, or when the test ends it (until)."""

    def __init__(self, script):
        self.folder = tempfile.TemporaryDirectory()
        path = os.path.join(self.folder.name, "peer.script")
        with open(path, "w") as f:
            f.write(script)
        self.process = subprocess.Popen(PEER + ["run", path, "--until-closed"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.started = time.monotonic()
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    @staticmethod
    def _answer(line):
        words = line.split()
        return (int(words[0]), words[1][3:], words[2][4:], words[3], bytes.fromhex(words[4]))

    def until(self, check, what, lasting=0.0, timeout=PATIENCE):
        """The answers once check(answers) holds and the run has lasted that
        many seconds, then the run ends: every datagram that had reached the
        peer by then is among them. For a check that an answer is absent,
        check waits for one the node sends later."""
        out = []
        deadline = time.monotonic() + lasting + timeout
        while not (check(out) and time.monotonic() >= self.started + lasting):
            try:
                line = self.lines.get(timeout=min(0.1, max(0.0, deadline - time.monotonic())))
            except queue.Empty:
                if time.monotonic() < deadline:
                    continue
                self.process.stdin.close()
                self.received()
                raise AssertionError(f"not reached in {timeout} s: {what}; {len(out)} answers")
            if line is None:
                raise AssertionError(f"zylpeer ended before {what}; {len(out)} answers")
            if not line.startswith("ready"):
                out.append(self._answer(line))
        self.process.stdin.close()
        return out + self.received()

    def arrived(self, seconds):
        """The answers that arrive within that many seconds; the run goes on."""
        out = []
        deadline = time.monotonic() + seconds
        while (remaining := deadline - time.monotonic()) > 0:
            try:
                line = self.lines.get(timeout=remaining)
            except queue.Empty:
                break
            if line is None:
                raise AssertionError(f"zylpeer ended; {len(out)} answers")
            if not line.startswith("ready"):
                out.append(self._answer(line))
        return out

    def received(self):
        """Every line up to the end of the run: (local port, opcode, source, sender, bytes)."""
        out = []
        deadline = time.monotonic() + 60
        while True:
            line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            if line is None:
                break
            if not line.startswith("ready"):
                out.append(self._answer(line))
        self.process.wait(timeout=PATIENCE)
        self.process.stdin.close()
        err = self.process.stderr.read()
        self.process.stderr.close()
        self.process.stdout.close()
        self.folder.cleanup()
        if err:
            raise AssertionError(f"zylpeer: {err}")
        return out


def role_assignment(pdu):
    """(source, role type, action) of a role-assignment datagram."""
    (_, body), = ber_members(pdu)
    members = dict(ber_members(body))
    descriptor = dict(ber_members(members[0xA0]))
    payload = dict(ber_members(members[0xA1]))
    number = lambda b: int.from_bytes(b, "big")
    assert number(descriptor[0x81]) == 6
    return number(descriptor[0x82]), number(payload[0x81]), number(payload[0x80])


def snapshot(node, id):
    line = node.run(f"snapshot {id}")
    return None if line.endswith(" null") else fields(line)


class IntermediaryTest(unittest.TestCase):
    """Admission, addresses, placement and activation: no refresh period needed."""

    def setUp(self):
        self.base = next_base()
        self.node = intermediary(self.base)
        self.zyl = self.base + 1

    def tearDown(self):
        self.assertEqual(self.node.close(), 0)

    def test_the_300th_site_is_admitted_the_301st_refused_known_sites_still_taken(self):
        agent_base = self.base + 60
        peer = Peer(f"""
            listen port={agent_base + 1}
            def a{{i}} id={{i}}/2/1/0 type=0 dynamic=1 ip=127.1.{{hi}}.{{lo}} base={agent_base} for=1..301
            0 list op=3 src={{i}}/2/1/0 rows=a{{i}} from=127.1.{{hi}}.{{lo}} to=127.0.0.1:{self.zyl} for=1..301 step=10
            3500 list op=3 src=7/2/1/0 rows=a7 from=127.1.0.7 to=127.0.0.1:{self.zyl} seq=1
        """)
        answers = peer.until(lambda a: len(a) >= 301, "the answers", lasting=3.0)
        agent = lambda site: device_id(site, 2, 1, 0)
        # The routing service follows the manager's list on its own thread.
        sites = lambda: [i for i in self.node.run("iterate").split()[2:-1] if int(i) != device_id(0, 1, 0, 0)]
        wait_for(lambda: len(sites()) >= 300, "the sites' lists")
        self.assertEqual(len(sites()), 300)
        self.assertIsNotNone(snapshot(self.node, agent(300)))
        self.assertIsNone(snapshot(self.node, agent(301)))
        # Each admitted list is answered where its agent sent it from; site 7 twice.
        self.assertEqual(len(answers), 301)
        self.assertTrue(all(a[1] == "4" and a[2] == str(device_id(0, 1, 0, 0)) for a in answers))

    def test_device_rows_take_their_datagrams_source_and_wov_placement(self):
        port = self.base + 70
        peer = Peer(f"""
            listen port={port + 1} ip=127.0.7.7
            0 row id=0/3/2/0 type=3 ip=10.9.9.9 base={port} vaht=1 from=127.0.7.7 to=127.0.0.1:{self.zyl}
            100 row id=0/2/1/0 type=1 ip=10.9.9.9 base={port} from=127.0.8.2 to=127.0.0.1:{self.zyl}
            200 row id=0/3/1/0 type=1 ip=10.9.9.9 base={port} from=127.0.8.3 to=127.0.0.1:{self.zyl}
            300 row id=0/1/1/0 type=1 ip=10.9.9.9 base={port} from=127.0.8.1 to=127.0.0.1:{self.zyl}
        """)
        answers = peer.until(lambda a: a, "the gateway's answer", lasting=1.0)
        self.assertEqual([(a[0], a[1]) for a in answers], [(port + 1, "4")])
        gateway = wait_for(lambda: snapshot(self.node, device_id(0, 3, 2, 0)), "the gateway's row")
        self.assertEqual(gateway["ip"], "127.0.7.7")
        own, second, third = device_id(0, 1, 1, 0), device_id(0, 2, 1, 0), device_id(0, 3, 1, 0)
        wait_for(lambda: snapshot(self.node, own), "the own server's application")
        status = {id: snapshot(self.node, id)["device_status"] for id in (own, second, third)}
        self.assertEqual(status, {own: "1", second: "1", third: "0"})
        self.assertEqual(snapshot(self.node, own)["ip"], "127.0.8.1")

    def test_a_standby_before_and_after_its_main_is_asked_until_it_reports(self):
        port = self.base + 80
        row = lambda id, status, at, source: (f"{at} row id={id} type=3 vaht=1 base={port} status={status} "
                                              f"seq={at} from={source} to=127.0.0.1:{self.zyl}")
        standby = lambda status, at: row("0/2/3/1", status, at, "127.0.9.2")
        peer = Peer("\n".join([
            f"listen port={port + 1} ip=127.0.9.2",
            standby(0, 0), standby(0, 100), standby(0, 200),   # asked to activate from its second row
            standby(1, 300), standby(1, 400),                   # reported: nothing more
            row("0/2/3/0", 0, 500, "127.0.9.1"),                # its main shows up
            standby(1, 600), standby(1, 700),                   # asked to go inactive
            standby(0, 800), standby(0, 900),                   # reported: nothing more
            ]) + "\n")
        answers = peer.until(lambda a: len([r for r in a if r[1] == "6"]) >= 4, "the four assignments", lasting=1.5)
        assignments = [role_assignment(a[4]) for a in answers if a[1] == "6"]
        me = device_id(0, 1, 0, 0)
        self.assertEqual(assignments, [(me, 7, 0), (me, 7, 0), (me, 7, 1), (me, 7, 1)])
        self.assertTrue(all(a[0] == port + 1 for a in answers))

    def test_the_replicator_choice(self):
        port = self.base + 90
        rows = [  # on server 4 sits an alternate intermediary; the intermediary is on server 1
            "row id=0/4/0/0 type=7 model=2 static=1 ip=127.0.10.1",  # sent from its own address
            "row id=0/3/1/0 type=8 vaht=1",   # no alternate on server 3: neither flag
            "row id=0/4/1/0 type=9 vaht=1",   # none active yet: selectable and active
            "row id=0/1/1/0 type=8 vaht=1",   # the own server's: it takes over
        ]
        peer = Peer("\n".join(f"{100 * n} {r} base={port} from=127.0.10.{n + 1} to=127.0.0.1:{self.zyl}"
                              for n, r in enumerate(rows)) + "\n1000 quit\n")
        peer.received()
        flags = lambda id: (lambda s: s and (s["vaht_selectable_replicator"], s["vaht_active_replicator"]))(
            snapshot(self.node, id))
        wait_for(lambda: flags(device_id(0, 1, 1, 0)) == ("1", "1"), "the own server's replicator")
        self.assertEqual(flags(device_id(0, 4, 1, 0)), ("1", "0"))
        # Neither flag and status 1: forwarded like any active device.
        self.assertEqual(flags(device_id(0, 3, 1, 0)), ("0", "0"))


class SilenceTest(unittest.TestCase):
    """Refresh periods of 5 s: each test runs in its own process of ctest."""

    def setUp(self):
        self.base = next_base()
        self.zyl = self.base + 1

    def test_the_last_replicator_falling_silent(self):
        node = intermediary(self.base)
        try:
            port = self.base + 70
            gateway = device_id(0, 1, 1, 0)
            Peer(f"0 row id=0/1/1/0 type=8 vaht=1 base={port} from=127.0.11.1 to=127.0.0.1:{self.zyl}\n").received()
            wait_for(lambda: (snapshot(node, gateway) or {}).get("vaht_active_replicator") == "1", "the replicator")
            # Silent for three refresh periods: dropped, and nobody else to choose.
            wait_for(lambda: snapshot(node, gateway) is None, "the silent replicator dropped", timeout=25)
            self.assertEqual(node.run("version", "zyl_version"), "zyl_version 1")
            answers = Peer(f"""
                listen port={port + 1} ip=127.0.11.2
                0 row id=0/2/1/0 type=10 base={port} from=127.0.11.2 to=127.0.0.1:{self.zyl}
            """).until(lambda a: a, "the answer", lasting=1.0)
            self.assertEqual([(a[1], a[3].split(":")[0]) for a in answers], [("4", "127.0.0.1")])
        finally:
            self.assertEqual(node.close(), 0)

    def test_the_alternate_takes_over_at_the_third_silent_period_and_steps_down(self):
        node = intermediary(self.base, alternate=True, server=2)
        try:
            me = device_id(0, 2, 0, 0)
            start = time.monotonic()
            state = lambda: (lambda s: s and (s["device_status"], s["active_intermediary"]))(snapshot(node, me))
            wait_for(lambda: state() == ("0", "0"), "the alternate's own row, standing by")
            # A list carrying its own id (at 12 s) is no sign of another intermediary:
            # counted, it would put the take over at 25 s instead of 15 s.
            own_list = Peer(f"12000 list op=4 src={me} from=127.0.13.1 to=127.0.0.1:{self.zyl}\n")
            wait_for(lambda: state() == ("1", "1"), "the take over", timeout=30)
            took = time.monotonic() - start
            own_list.received()
            self.assertGreater(took, 9.5)
            self.assertLess(took, 20.0, "the own-id list was counted as another intermediary's")
            # The intermediary's list, from the address it was started with: it
            # steps down and releases the role.
            answers = Peer(f"""
                listen port={self.base + 3} ip=127.0.0.1
                0 list op=4 src={device_id(0, 1, 0, 0)} from=127.0.0.1 to=127.0.0.1:{self.zyl}
            """).until(lambda a: (me, 1, 1) in [role_assignment(r[4]) for r in a if r[1] == "6"], "the release",
                       lasting=2.0)
            wait_for(lambda: state() == ("0", "0"), "the step down")
            releases = [role_assignment(a[4]) for a in answers if a[1] == "6"]
            self.assertIn((me, 1, 1), releases)
        finally:
            self.assertEqual(node.close(), 0)

    def test_without_the_trunk_controller_role_it_asks_every_period_and_takes_nothing(self):
        node = intermediary(self.base)
        try:
            me = device_id(0, 1, 0, 0)
            port = self.base + 70
            answers = Peer(f"""
                listen port={self.base + 3} ip=127.0.0.1
                listen port={port + 1} ip=127.0.12.1
                0 notify src={me} id={me} type=1 action=3 to=127.0.0.1:{self.zyl}
                500 row id=0/5/1/0 type=10 base={port} from=127.0.12.1 to=127.0.0.1:{self.zyl}
            """).until(lambda a: len([r for r in a if r[0] == self.base + 3]) >= 2, "two asks", lasting=11.0)
            asks = [role_assignment(a[4]) for a in answers if a[0] == self.base + 3]
            self.assertGreaterEqual(len(asks), 2)
            self.assertEqual(set(asks), {(me, 1, 0)})
            self.assertEqual([a for a in answers if a[0] == port + 1], [])
            self.assertIsNone(snapshot(node, device_id(0, 5, 1, 0)))
        finally:
            self.assertEqual(node.close(), 0)


def main():
    global NODE, PEER
    NODE, PEER = [sys.argv[1]], [sys.argv[2]]
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])


if __name__ == "__main__":
    main()
