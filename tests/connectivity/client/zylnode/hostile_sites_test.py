#!/usr/bin/env python3
"""orx_zylnode as intermediary under hostile peers that go for its sites and
its own row. Each case runs the attack beside a genuine site or device that
refreshes from an address the attack does not use, and checks that the
genuine one keeps its place. Linux, in a private network (every datagram
stays on 127.0.0.0/8).

  hostile_sites_test.py <orx_zylnode> [unittest arguments]"""
import os
import socket
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "tools", "zylnode"))
from zylnode_support import (PATIENCE, Listener, Node, ids_of, port_bases, site_of, wait_for,  # noqa: E402
                             warnings)
from zylflood import agent_list, agent_row, device_id, row, row_list  # noqa: E402

NODE = []
REFRESH = 5.0  # seconds: a genuine site sends its list once a period
SILENT_AFTER = 11.0  # two periods and a fifth: when a site counts as silent
ATTACKER = "127.0.9.9"
FLOOD = "127.0.15.{}"  # the sources of the sites that fill the table, 33 sites each
next_base = port_bases(20000, 40000)


class Sender:
    """A UDP socket bound to one loopback address."""

    def __init__(self, address):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind((address, 0))

    def send(self, port, data):
        self.socket.sendto(data, ("127.0.0.1", port))

    def close(self):
        self.socket.close()


class Refresher:
    """A genuine site's agent: its list every period from its own address,
    but for the periods it is told to lose. Its periods may run late, as a
    timer re-armed after each refresh does. Given a source, the same list
    comes from that address instead: a hostile copy of the agent's list."""

    def __init__(self, port, site, address, answer_base, lose=(), period=REFRESH, source=None):
        self.sender, self.port = Sender(source or address), port
        self.data = agent_list(site, address, answer_base)
        self.lose, self.period, self.sent = set(lose), period, []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        start, period = time.monotonic(), 0
        while True:
            if period not in self.lose:
                self.sender.send(self.port, self.data)
                self.sent.append(time.monotonic())
            period += 1
            if self.stop.wait(max(0.0, start + period * self.period - time.monotonic())):
                return

    def close(self):
        self.stop.set()
        self.thread.join()
        self.sender.close()


class HostileSitesTest(unittest.TestCase):
    def setUp(self):
        self.base = next_base()
        self.answers = self.base + 60  # the base port every agent gives
        self.closing = []
        self.node = Node(NODE, dict(base_port=self.base, ip="127.0.0.1", intermediary_ip="127.0.0.1",
                                    intermediary_port=self.base + 50, device_type=7, device_model=2,
                                    primary_intermediary=1, server_id=1))

    def tearDown(self):
        for thing in reversed(self.closing):
            thing.close()
        self.assertEqual(self.node.run("version", "zyl_version"), "zyl_version 1")
        self.assertEqual(self.node.close(), 0)

    def keep(self, thing):
        self.closing.append(thing)
        return thing

    def sites(self):
        return {site_of(i) for i in ids_of(self.node)}

    def fill(self, sites):
        """Files the sites, 33 from each flood address, each agent at its
        sender's address (answered, so that no Warning about them fills the
        node's memory of warned sources); returns a function that refreshes
        them all."""
        addresses = [FLOOD.format(1 + n) for n in range(len(sites) // 33 + 1)]
        senders = [self.keep(Sender(address)) for address in addresses]
        lists = [(senders[n // 33], agent_list(site, addresses[n // 33], self.answers)) for n, site in enumerate(sites)]

        def refresh():
            for sender, data in lists:
                sender.send(self.base + 1, data)
                time.sleep(0.004)  # within what the node's receive buffer holds
        # A loaded node's socket buffer may drop some of a burst.
        deadline = time.monotonic() + PATIENCE
        while True:
            refresh()
            try:
                wait_for(lambda: set(sites) <= self.sites(), "the table filled", timeout=3.0)
                return refresh
            except AssertionError:
                if time.monotonic() > deadline:
                    raise

    def test_a_site_its_agent_refreshes_keeps_its_place_whatever_another_address_sends(self):
        genuine_answer = self.keep(Listener(self.answers + 1, "127.0.13.7"))
        genuine = self.keep(Refresher(self.base + 1, 7, "127.0.13.7", self.answers))
        self.assertIsNotNone(genuine_answer.receive(PATIENCE))
        others = self.fill(range(100, 200))
        attacker = self.keep(Sender(ATTACKER))
        # A new site's list naming the agents of every filed site; then, every
        # 0.5 s for more than two periods, site 7's list with its agent row at
        # the attacker's address and site 7's empty list.
        named = [agent_row(s, ATTACKER, self.answers) for s in [200] + list(range(100, 200)) + [7]]
        attacker.send(self.base + 1, row_list(3, device_id(200, 1, 1), named))
        takeover = agent_list(7, ATTACKER, self.answers)
        empty = row_list(3, device_id(7, 1, 1), [])
        samples, deadline = [], time.monotonic() + 2.5 * REFRESH
        while time.monotonic() < deadline:
            attacker.send(self.base + 1, takeover)
            attacker.send(self.base + 1, empty)
            time.sleep(0.5)
            samples.append(7 in self.sites())
            if len(samples) % 10 == 0:
                others()
        self.assertTrue(all(samples), samples)
        wait_for(lambda: warnings(self.node, "list of site 7 from 127.0.9.9 is refused: it did not come from the "
                                             "address the site is heard from (127.0.13.7)"), "the refusal")
        self.assertFalse(warnings(self.node, "sites are heard from 127.0.9.9"))
        self.assertFalse(warnings(self.node, "gives its place"))
        genuine_answer.receive(0)
        self.assertIsNotNone(genuine_answer.receive(PATIENCE))

    def test_a_sites_real_agent_row_from_another_address_takes_no_place(self):
        # Site 7's list as its agent sends it, from another address every
        # 0.5 s, before and while the agent refreshes from its own address.
        self.keep(Refresher(self.base + 1, 7, "127.0.13.7", self.answers, period=0.5, source=ATTACKER))
        refusal = lambda: warnings(self.node, "list of site 7 from 127.0.9.9 is refused: it did not come from the "
                                              "agent its agent row names (127.0.13.7)")
        wait_for(lambda: refusal() or 7 in self.sites(), "the copy refused or taken")
        self.assertNotIn(7, self.sites())
        self.assertTrue(refusal())
        answer = self.keep(Listener(self.answers + 1, "127.0.13.7"))
        self.keep(Refresher(self.base + 1, 7, "127.0.13.7", self.answers))
        self.assertIsNotNone(answer.receive(PATIENCE))
        wait_for(lambda: 7 in self.sites(), "the genuine site")
        samples, answered, deadline = [], 0, time.monotonic() + 2.5 * REFRESH
        while time.monotonic() < deadline:
            answered += answer.receive(0.5) is not None
            samples.append(7 in self.sites())
        self.assertTrue(all(samples), samples)
        self.assertGreater(answered, 0)
        # The last sample is the marker: no refusal of the agent came before it.
        self.assertFalse(warnings(self.node, "list of site 7 from 127.0.13.7 is refused"))
        self.assertFalse(warnings(self.node, "gives its place"))

    def test_a_row_carrying_the_nodes_own_id_changes_nothing(self):
        own = device_id(0, 1, 0)  # server 1's intermediary
        application = row(device_id(0, 3, 1), device_type=1, base_port=self.answers)
        genuine = self.keep(Sender("127.0.14.3"))
        answers = self.keep(Listener(self.answers + 1, "127.0.14.3"))
        genuine.send(self.base + 1, application)
        before = answers.receive(PATIENCE)
        self.assertIsNotNone(before)
        attacker = self.keep(Sender(ATTACKER))
        attacker.send(self.base + 1, row(own, device_type=1, base_port=self.answers))
        attacker.send(self.base + 1, row_list(3, own, [agent_row(0, ATTACKER, self.answers)]))
        wait_for(lambda: warnings(self.node, f"from 127.0.9.9 is refused: it carries this node's own id {own}"),
                 "the refusal")
        genuine.send(self.base + 1, application)
        after = answers.receive(PATIENCE)
        self.assertIsNotNone(after)
        self.assertEqual(after[0], before[0])

    def test_one_lost_list_does_not_cost_a_genuine_site_its_place(self):
        # 299 sites fill the table beside site 7, which loses its second list
        # and whose periods run 250 ms late.
        refresh = self.fill(range(100, 399))
        genuine = self.keep(Refresher(self.base + 1, 7, "127.0.13.7", self.answers, lose={1}, period=REFRESH + 0.25))
        first = wait_for(lambda: genuine.sent and genuine.sent[0], "the genuine site's first list")
        wait_for(lambda: 7 in self.sites(), "the genuine site")
        # A new site comes between two periods after site 7's last list and
        # its next; the others are refreshed meanwhile.
        newcomer = self.keep(Sender("127.0.13.5"))
        refresh()
        time.sleep(max(0.0, first + REFRESH - time.monotonic()))
        refresh()
        time.sleep(max(0.0, first + 2 * REFRESH + 0.2 - time.monotonic()))
        newcomer.send(self.base + 1, agent_list(500, "127.0.13.5", self.answers))
        wait_for(lambda: warnings(self.node, "list of site 500 is refused: 300 sites are filed"), "the refusal")
        wait_for(lambda: len(genuine.sent) >= 2, "the genuine site's next list")
        self.assertLess(genuine.sent[1] - first, SILENT_AFTER)
        # The refusal above is the marker: nothing was forwarded for site 500.
        self.assertIn(7, self.sites())
        self.assertNotIn(500, self.sites())

    def test_a_site_giving_its_place_up_is_named_after_a_refusal(self):
        # Site 7 is heard first, then 299 sites fill the table.
        victim = self.keep(Sender("127.0.13.7"))
        victim.send(self.base + 1, agent_list(7, "127.0.13.7", self.answers))
        wait_for(lambda: 7 in self.sites(), "site 7")
        refresh = self.fill(range(100, 399))
        attacker = self.keep(Sender(ATTACKER))
        attacker.send(self.base + 1, agent_list(7, ATTACKER, self.answers))
        wait_for(lambda: warnings(self.node, "list of site 7 from 127.0.9.9 is refused"), "the refusal")
        # Site 7 falls silent; a new genuine site sends every period.
        answer = self.keep(Listener(self.answers + 1, "127.0.13.5"))
        newcomer = self.keep(Refresher(self.base + 1, 500, "127.0.13.5", self.answers))
        first = wait_for(lambda: newcomer.sent and newcomer.sent[0], "the new site's first list")
        while answer.receive(REFRESH) is None:
            refresh()
            self.assertLess(time.monotonic() - first, 4 * REFRESH)
        wait_for(lambda: warnings(self.node, "site 7, not heard for more than 11 s, gives its place to site 500"),
                 "the give-back")
        wait_for(lambda: 7 not in self.sites(), "site 7 gone from the routing service")


def main():
    global NODE
    NODE = [sys.argv[1]]
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[2:])


if __name__ == "__main__":
    main()
