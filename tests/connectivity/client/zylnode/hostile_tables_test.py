#!/usr/bin/env python3
"""orx_zylnode under hostile peers: lists and rows past what a peer can
receive, and floods that would fill a shared table. Each case sends the attack
as a peer would, then a genuine peer from another site or source address, and
checks that the genuine one is taken or answered beside it. Linux, in a
private network (every datagram stays on 127.0.0.0/8).

  hostile_tables_test.py <orx_zylnode> [unittest arguments]

The datagrams are written by the flood tool's BER helpers: the shortest forms
a peer may write."""
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "tools", "zylnode"))
from hostile_answer_test import device_row, receive_all  # noqa: E402
from zylnode_support import (PATIENCE, Listener, Node, Refresher, device_id, ids_of, list_ids, list_opcode,  # noqa: E402
                             port_bases, send_from, site_of, wait_for, warnings)
from zylflood import (agent_list, agent_row, descriptor, dotted_int, integer, named_row, row, row_list, site_list,  # noqa: E402
                      tlv)

NODE = []
RECEIVE_BUFFER = 32768  # what every peer receives; a longer datagram is lost
next_base = port_bases(20000, 40000)


def long_row(dev, serial):
    """A repeater's row with a serial number of that many octets."""
    return tlv(0x30, descriptor(2, dev) + tlv(0xA1, integer(0x81, 0) + integer(0x85, 50000, 3) + tlv(0x89, b"S" * serial)))


def addressed_row(dev, address, base_port):
    """A version-0 row that names its device's address and base port."""
    return tlv(0x30, descriptor(2, dev) + tlv(0xA1, integer(0x81, 0) + integer(0x84, dotted_int(address)) +
                                              integer(0x85, base_port, 3)))


def plan(dev, site_address="127.0.0.1"):
    """Where the site's address plan puts a device of the site: its repeater
    address, from the site's address and its id."""
    a, b, c, d = (int(x) for x in site_address.split("."))
    n = ((a << 24) | (b << 16) | (c << 8) | d) + (dev & 1) + 3 * ((dev >> 4) & 0x1F) + 21
    return ".".join(str((n >> shift) & 255) for shift in (24, 16, 8, 0))


def taken_or_refused(node, first_row, source):
    """Whether the node reported the list's first row or refused the list."""
    return (any(line.startswith(f"onDeviceStatusChanged device_id={first_row} ") for line in node.lines)
            or warnings(node, f"list of {source} is refused"))


def send_until(address, port, data, check, what):
    """Sends the datagram again every 2 s until check() holds: a loaded node's
    socket buffer may drop one of a burst."""
    deadline = time.monotonic() + PATIENCE
    while True:
        send_from(address, port, data)
        try:
            return wait_for(check, what, timeout=min(2.0, max(0.1, deadline - time.monotonic())))
        except AssertionError:
            if time.monotonic() >= deadline:
                raise


class HostileTablesTest(unittest.TestCase):
    def setUp(self):
        self.base = next_base()
        self.nodes = []

    def tearDown(self):
        for node in self.nodes:
            self.assertEqual(node.run("version", "zyl_version"), "zyl_version 1")
            self.assertEqual(node.close(), 0)

    def start(self, **parameters):
        parameters.update(base_port=self.base, ip="127.0.0.1", intermediary_ip="127.0.0.1",
                          intermediary_port=self.base + 50)
        node = Node(NODE, parameters)
        self.nodes.append(node)
        return node

    def bridge(self):
        return self.start(site_id=1, server_id=2, peer_id=5, device_type=10)

    def intermediary(self):
        return self.start(device_type=7, device_model=2, primary_intermediary=1, server_id=1)

    def test_a_list_that_would_not_fit_a_peers_buffer_written_out_is_refused(self):
        node = self.bridge()
        primary = device_id(0, 1, 0, 0)
        # 600 short rows, 11 KB as sent: written out for the routing service,
        # more than a peer receives. And 1,000 empty rows in 2 KB.
        attack = row_list(4, primary, [row(device_id(0, 2 + n // 32, n % 32, 0)) for n in range(600)])
        self.assertLess(len(attack), RECEIVE_BUFFER)
        # From the intermediary the bridge follows: what it sends passes the
        # check of who may speak, and is refused for its size alone.
        send_from("127.0.0.1", self.base + 1, attack)
        send_from("127.0.3.2", self.base + 4, tlv(0x30, descriptor(3, device_id(5, 1, 1, 0)) + tlv(0xA1, b"\x30\x00" * 1000)))
        wait_for(lambda: warnings(node, "cannot be forwarded"), "the refusal at the manager")
        wait_for(lambda: warnings(node, "is refused"), "the refusal at the routing service")
        # The genuine intermediary's list and a genuine site's are taken.
        genuine = device_id(0, 7, 1, 0)
        send_from("127.0.0.1", self.base + 1, row_list(4, primary, [row(genuine, device_type=5)]))
        send_from("127.0.3.4", self.base + 4, row_list(3, device_id(6, 1, 1, 0), [named_row(device_id(6, 1, 2, 0), "127.0.3.4")]))
        node.until(f"onDeviceStatusChanged device_id={genuine} change=0")
        # Each genuine list came after the attack on its socket, and reaches
        # the routing service after the attack's would have: once both are
        # filed, whatever the attack could file or log has come.
        wait_for(lambda: {genuine, device_id(6, 1, 2, 0)} <= set(ids_of(node)), "the genuine lists filed")
        self.assertEqual(len(ids_of(node)), 2)
        self.assertFalse([line for line in node.lines if "rx failed" in line])

    def test_an_admitted_devices_row_cannot_grow_the_answer_past_a_peers_buffer(self):
        node = self.intermediary()
        port = self.base + 60
        attacker, genuine = Listener(port + 1, "127.0.4.1"), Listener(port + 1, "127.0.4.2")
        try:
            send_from("127.0.4.1", self.base + 1, row(device_id(0, 2, 1, 0), device_type=3, base_port=port))
            self.assertIsNotNone(attacker.receive(PATIENCE))
            # Its row again, with 700 gateway attribute records.
            send_from("127.0.4.1", self.base + 1,
                      row(device_id(0, 2, 1, 0), b"\x31\x00" * 700, device_type=3, base_port=port))
            wait_for(lambda: warnings(node, "more attribute records than a row can carry"), "the refusal")
            send_from("127.0.4.2", self.base + 1, row(device_id(0, 3, 1, 0), device_type=5, base_port=port))
            answer = genuine.receive(PATIENCE)
            self.assertIsNotNone(answer)
            self.assertLessEqual(len(answer[0]), RECEIVE_BUFFER)
            self.assertIsNone(attacker.receive(0.2))
        finally:
            attacker.close()
            genuine.close()

    def test_one_address_cannot_fill_the_intermediarys_answer(self):
        node = self.intermediary()
        port = self.base + 60
        genuine = Listener(port + 1, "127.0.5.2")
        try:
            for n in range(400):
                send_from("127.0.5.1", self.base + 1,
                          row(device_id(1 + n // 60, 1 + n // 32 % 60, n % 32, 0), device_type=5, base_port=port))
            wait_for(lambda: warnings(node, "devices heard from that address"), "the address's share")
            send_from("127.0.5.2", self.base + 1, row(device_id(0, 61, 1, 0), device_type=5, base_port=port))
            answer = genuine.receive(PATIENCE)
            self.assertIsNotNone(answer)
            self.assertLessEqual(len(answer[0]), RECEIVE_BUFFER)
        finally:
            genuine.close()

    def test_one_address_cannot_fill_the_intermediarys_sites(self):
        node = self.intermediary()
        port = self.base + 60
        # An agent's list is answered at the address it came from.
        genuine, new = Listener(port + 1, "127.0.11.2"), Listener(port + 1, "127.0.11.4")
        try:
            # 400 made-up sites, each with its agent row, from one address,
            # more than the 300 the intermediary files; a genuine site from
            # another address after 350 of them.
            for site in range(3, 403):
                send_from("127.0.11.1", self.base + 1, agent_list(site, "127.0.11.1", port))
                time.sleep(0.003)  # within what the node's receive buffer holds
                if site == 352:
                    send_from("127.0.11.2", self.base + 1, agent_list(500, "127.0.11.2", port))
            self.assertIsNotNone(genuine.receive(PATIENCE))
            wait_for(lambda: warnings(node, "sites are heard from 127.0.11.1, as many as one address may bring in"),
                     "the address's share")
            # A new genuine site after the flood: admitted within three refresh periods.
            stopped = time.monotonic()
            send_from("127.0.11.4", self.base + 1, agent_list(501, "127.0.11.4", port))
            answer = new.receive(15.0)
            self.assertIsNotNone(answer)
            self.assertLess(answer[2] - stopped, 15.0)
            flooded = lambda: len({site_of(i) for i in ids_of(node)} & set(range(3, 403)))
            wait_for(lambda: flooded() == 300 // 8, "the address's sites")
        finally:
            genuine.close()
            new.close()

    def test_one_list_cannot_bring_in_other_sites_nor_hold_a_place_without_its_agent(self):
        node = self.intermediary()
        port = self.base + 60
        genuine = Listener(port + 1, "127.0.12.2")
        try:
            # Site 600's list naming the agents of 200 other sites: its address's
            # share comes in, the rest is refused and goes no further.
            rows = [agent_row(site, "127.0.12.1", port) for site in range(600, 801)]
            send_from("127.0.12.1", self.base + 1, row_list(3, device_id(600, 1, 1, 0), rows))
            wait_for(lambda: warnings(node, "the list of site 600 names 164 other sites that are refused"),
                     "the refusal of the sites without a place")
            named = lambda: {site_of(i) for i in ids_of(node)} & set(range(600, 801))
            wait_for(lambda: len(named()) == 300 // 8, "the address's share filed")
            # Its list without the agent row gives site 600's place up (its
            # warning came a moment ago): its rows leave the routing service.
            send_from("127.0.12.1", self.base + 1, row_list(3, device_id(600, 1, 1, 0), []))
            wait_for(lambda: 600 not in named(), "the place given up")
            send_from("127.0.12.2", self.base + 1, agent_list(900, "127.0.12.2", port))
            self.assertIsNotNone(genuine.receive(PATIENCE))
            # The same empty list for site 900 from another address is only
            # refused: the site keeps its place. Site 901's list, filed after
            # the refusal, shows that the routing service has had all it changed.
            send_from("127.0.12.9", self.base + 1, row_list(3, device_id(900, 1, 1, 0), []))
            wait_for(lambda: warnings(node, "did not come from the address the site is heard from"), "the refusal")
            send_from("127.0.12.4", self.base + 1, agent_list(901, "127.0.12.4", port))
            sites = lambda: {site_of(i) for i in ids_of(node)}
            wait_for(lambda: 901 in sites(), "the site filed after the refusal")
            self.assertIn(900, sites())
        finally:
            genuine.close()

    def test_a_repeaters_site_list_stays_within_a_peers_buffer(self):
        node = self.start(device_type=0, site_id=5, server_id=1, peer_id=1)
        mine = lambda: [i for i in ids_of(node) if site_of(i) == 5]

        def flood(rows):
            for dev, address in rows:
                send_from(address, self.base + 1, long_row(dev, 400))
                time.sleep(0.01)
        # One address (the site's, which the plan gives every device of the
        # site): its devices take a share of the site list.
        flood((device_id(5, 2, n, 0), "127.0.0.1") for n in range(32))
        wait_for(lambda: warnings(node, "devices heard from that address"), "the address's share")
        genuine = device_id(5, 40, 2, 0)
        send_from(plan(genuine), self.base + 1, row(genuine, base_port=50000))
        wait_for(lambda: genuine in mine(), "the genuine device in the site list")
        # Each device from its own repeater address: filed while the list fits a peer's buffer.
        flood((device, plan(device)) for device in (device_id(5, 8 + n // 32, n % 32, 0) for n in range(120)))
        wait_for(lambda: warnings(node, "would grow past"), "the list's bound")
        filed = wait_for(lambda: len(mine()) > 50 and len(mine()), "the filed rows")
        self.assertLess(filed, 150)
        # One more row after the flood, taken or refused, then a site's list at
        # the routing service: once both have shown, whatever the flood could
        # log has come.
        last = device_id(5, 60, 3, 0)
        send_from(plan(last), self.base + 1, row(last, base_port=50000))
        wait_for(lambda: last in mine() or [w for w in warnings(node, "") if str(last) in w.split()],
                 "the row after the flood")
        send_from("127.0.6.10", self.base + 4, row_list(3, device_id(6, 1, 1, 0), [named_row(device_id(6, 1, 2, 0), "127.0.6.10")]))
        wait_for(lambda: device_id(6, 1, 2, 0) in ids_of(node), "the site's list after the flood")
        self.assertLess(len(mine()), 150)
        self.assertFalse([line for line in node.lines if "rx failed" in line or "err: 90" in line])

    def test_made_up_sites_leave_room_for_the_system_list_the_own_site_and_a_known_site(self):
        node = self.bridge()
        routing = self.base + 4
        known = site_list(2, 8, address="127.0.8.2")
        send_from("127.0.8.2", routing, known)
        # 30 made-up sites of 300 rows: more than the rows the sites share.
        # The attacker keeps them fresh, as a flood would, and the known site
        # refreshes its list: on a slow machine filing them takes longer than
        # the silence that gives rows back.
        made_up = [site_list(site, 300, address="127.0.8.1") for site in range(10, 40)]
        taken = [0]
        refreshers = [Refresher("127.0.8.2", routing, lambda: [known], 3.0),
                      Refresher("127.0.8.1", routing, lambda: made_up[:taken[0]], 3.0)]
        try:
            for site in range(10, 40):
                first, source = device_id(site, 1, 0, 0), device_id(site, 1, 1, 0)
                send_until("127.0.8.1", routing, made_up[site - 10], lambda: taken_or_refused(node, first, source),
                           f"the list of {source} taken or refused")
                taken[0] = site - 9
            wait_for(lambda: warnings(node, "rows the sites share, 8"), "the shared rows full")
            # A new genuine site waits until the made-up ones fall silent, and
            # so does the known site's growth: it keeps its rows meanwhile.
            send_until("127.0.8.5", routing, site_list(50, 100, address="127.0.8.5"),
                       lambda: warnings(node, f"list of {device_id(50, 1, 1, 0)} is refused"), "the new site refused")
            send_until("127.0.8.2", routing, site_list(2, 100, address="127.0.8.2"),
                       lambda: warnings(node, f"list of {device_id(2, 1, 1, 0)} is refused: its 100 rows (8 held now)"),
                       "the known site's growth refused")
        finally:
            for refresher in refreshers:
                refresher.stop()
        # The system list, the own site's and, once the made-up sites are
        # silent, the known site's growth come in.
        # Each sent until it is taken: the node may still be taking the
        # flood's last lists, and a full receive buffer drops a datagram.
        sites = lambda: [site_of(i) for i in ids_of(node)]
        # The system list from the intermediary the bridge follows.
        send_until("127.0.0.1", routing, row_list(4, device_id(0, 1, 0, 0), [row(device_id(0, 3, n, 0)) for n in range(16)]),
                   lambda: sites().count(0) == 16, "the system list")
        send_until("127.0.8.4", routing, site_list(1, 16, 100, address="127.0.8.4"), lambda: sites().count(1) == 16, "the own site's list")
        send_until("127.0.8.2", routing, site_list(2, 100, address="127.0.8.2"), lambda: sites().count(2) == 100, "the known site's growth")
        held = sites()
        self.assertEqual((held.count(0), held.count(1), held.count(2), held.count(50)), (16, 16, 100, 0))
        self.assertLessEqual(len(held) - held.count(0) - held.count(1), 8192)
        wait_for(lambda: warnings(node, "are given back to the opcode-3 list of"), "the rows given back")

    def test_the_nodes_own_id_from_another_address_changes_nothing(self):
        # A bridge and a repeater; the list naming the node's own id as its
        # source, from an address of the attacker's, then a genuine site's.
        # Its own row as its own manager files it: none on a bridge, type 0 on a repeater.
        for kind, parameters, before in (("bridge", dict(site_id=1, server_id=2, peer_id=5, device_type=10), "nodevice"),
                                         ("repeater", dict(site_id=5, server_id=1, peer_id=1, device_type=0), "0")):
            with self.subTest(kind):
                self.base = next_base()
                node = self.start(**parameters)
                own = device_id(parameters["site_id"], parameters["server_id"], parameters["peer_id"], 0)
                own_type = lambda: node.run(f"get uint {own} device_type").split()[-1]
                wait_for(lambda: own_type() == before, "the own row as filed")
                send_from("127.0.16.9", self.base + 4, row_list(3, own, [row(own, device_type=1, base_port=40000)]))
                wait_for(lambda: warnings(node, f"from 127.0.16.9 at the routing port is refused: it carries this "
                                                f"node's own id {own}"),
                         "the refusal")
                # Another node's list of the node's site may carry its row,
                # but does not set it: from the address its row names (a
                # bridge), or where the site's plan puts it (a repeater).
                other = device_id(parameters["site_id"], parameters["server_id"], 9, 0)
                sender = "127.0.16.7" if kind == "bridge" else "127.0.0.49"  # 127.0.0.1 + 3 * 9 + 21
                send_from(sender, self.base + 4,
                          row_list(3, other, [named_row(other, sender), row(own, device_type=1, base_port=40000)]))
                wait_for(lambda: warnings(node, f"carries this node's own id {own}: that row is not taken"),
                         "the row not taken")
                # Nor does such a list sent to the bridge's manager, which
                # forwards what it takes to the routing service from the
                # node's own address. (A repeater takes no such list before
                # its election.) The genuine site's list comes the same way,
                # after the attack's.
                port = self.base + (1 if kind == "bridge" else 4)
                if kind == "bridge":
                    # The site is heard from the other node's address now.
                    third = device_id(parameters["site_id"], parameters["server_id"], 10, 0)
                    send_from(sender, port,
                              row_list(3, third, [named_row(third, sender), row(own, device_type=1, base_port=40000)]))
                    wait_for(lambda: warnings(node, f"from {sender} carries this node's own id {own}: that row is "
                                                    "not taken"), "the row not taken at the manager's port")
                genuine = device_id(6, 1, 2, 0)
                send_from("127.0.16.8", port, row_list(3, device_id(6, 1, 1, 0), [named_row(genuine, "127.0.16.8")]))
                wait_for(lambda: genuine in ids_of(node), "the genuine site's list filed")
                self.assertEqual(own_type(), before)
                if kind == "bridge":
                    # Only the intermediary's system list says what the row
                    # holds, and only from the intermediary's address: under
                    # its id from another address the list is refused whole,
                    # whether it carries the row or not.
                    system = lambda rows: row_list(4, device_id(0, 1, 0, 0), rows)
                    send_from("127.0.16.4", port, system([row(own, device_type=1, base_port=40000)]))
                    wait_for(lambda: warnings(node, "list of intermediary 512 from 127.0.16.4 is refused: that "
                                                    "address is neither"), "the list from another address refused")
                    send_from("127.0.0.1", port, system([row(own, device_type=10, base_port=40000)]))
                    wait_for(lambda: own_type() == "10", "the own row from the intermediary")
                    refused, marker = device_id(0, 3, 7, 0), device_id(0, 3, 8, 0)
                    send_from("127.0.16.3", port, system([row(refused)]))
                    send_from("127.0.0.1", port, system([row(own, device_type=10, base_port=40000), row(marker)]))
                    wait_for(lambda: marker in ids_of(node), "the intermediary's list after the refused one")
                    self.assertNotIn(refused, ids_of(node))
                    self.assertEqual(own_type(), "10")

    def test_a_silent_device_of_two_lists_leaves_the_agents_site_list(self):
        # The agent of site 5 files a gateway of its site, which the
        # intermediary's system list names too; 88 devices of the site, each
        # from where the site's plan puts it, fill the site list near what a
        # peer receives. The gateway
        # falls silent, then new devices ask for room: the site list keeps
        # within a peer's receive buffer and reaches the intermediary every
        # period, without the gateway.
        node = self.start(device_type=0, site_id=5, server_id=1, peer_id=1)
        intermediary = Listener(self.base + 51)
        self.addCleanup(intermediary.close)
        self.assertIsNotNone(intermediary.receive(PATIENCE + 15), "the agent's first list")
        gateway = device_id(5, 1, 20, 0)
        system = row_list(4, device_id(0, 1, 0, 0), [row(gateway, device_type=3, base_port=50000)])
        refreshers = [Refresher("127.0.0.1", self.base + 1, lambda: [system], 2.0)]
        send_from(plan(gateway), self.base + 1, device_row(gateway, 3, 50000, 1500))
        fill = [(plan(device), device_row(device, 0, 50000, 300))
                for device in (device_id(5, 2 + n // 32, n % 32, 0) for n in range(88))]
        for address, data in fill:
            refreshers.append(Refresher(address, self.base + 1, lambda data=data: [data], 3.0))
        try:
            wait_for(lambda: gateway in ids_of(node), "the gateway filed")
            time.sleep(2 * 5.0 + 2.0)  # the gateway silent past its two periods and the silence
            for n in range(10):
                send_from(plan(device_id(5, 8, n, 0)), self.base + 1, device_row(device_id(5, 8, n, 0), 0, 50000, 300))
            sent = [d for d, _, _ in receive_all(intermediary, 4 * 5.0 + 1.0)]
        finally:
            for refresher in refreshers:
                refresher.stop()
        site_lists = [d for d in sent if list_opcode(d) == 3]
        self.assertGreaterEqual(len(site_lists), 3, "the site list no longer reaches the intermediary")
        self.assertTrue(all(len(d) <= RECEIVE_BUFFER for d in site_lists))
        self.assertNotIn(gateway, list_ids(site_lists[-1]))
        self.assertEqual(node.run("version", "zyl_version"), "zyl_version 1")
        self.assertFalse(warnings(node, "is not sent"))

    def test_a_sites_list_carrying_the_intermediarys_own_id_is_taken_without_that_row(self):
        node = self.intermediary()
        own = device_id(0, 1, 0, 0)
        wait_for(lambda: own in ids_of(node), "the own row")
        port = self.base + 60
        send_until("127.0.16.5", self.base + 1,
                   row_list(3, device_id(5, 1, 1, 0), [agent_row(5, "127.0.16.5", port), row(own, device_type=1, base_port=40000)]),
                   lambda: warnings(node, f"from 127.0.16.5 carries this node's own id {own}: that row is not taken"),
                   "the row not taken")
        # A genuine site beside it, after it on the same path.
        send_until("127.0.16.6", self.base + 1, agent_list(6, "127.0.16.6", port),
                   lambda: {5, 6} <= {site_of(i) for i in ids_of(node)}, "both sites filed")
        self.assertEqual(ids_of(node).count(own), 1)
        self.assertEqual(node.run(f"get uint {own} device_type").split()[-1], "7")

    def test_a_version_zero_row_from_another_address_keeps_no_device_out(self):
        node = self.start(device_type=0, site_id=5, server_id=1, peer_id=1)
        # The agent releases a version-0 device's roles at its repeater
        # address (the row's address + 21 + 3 x peer), on base + 2 among
        # others: a device of the site names the site's address (127.0.0.1)
        # and sends from its repeater address, where the plan puts it.
        roles = self.base + 70

        def releases_at(address):
            listener = Listener(roles + 2, address)
            self.addCleanup(listener.close)
            return listener
        # A genuine device refreshing from its own address: its first release
        # shows that the repeater has become the site's agent.
        genuine = device_id(5, 1, 11, 0)
        elected = releases_at(plan(genuine))
        refresher = Refresher(plan(genuine), self.base + 1, lambda: [addressed_row(genuine, "127.0.0.1", roles)], 1.0)
        self.addCleanup(refresher.stop)
        self.assertIsNotNone(elected.receive(PATIENCE + 15), "no release: the repeater never became the agent")
        # Another address sends the row of a device of the site, and the
        # device's own address one naming another address: both refused
        # whole. Filed, they would make the device heard from the attacker,
        # or release its roles where the row only names.
        device = device_id(5, 1, 10, 0)
        victim = releases_at(plan(device))
        send_from("127.0.18.9", self.base + 1, addressed_row(device, "127.0.0.1", roles))
        wait_for(lambda: warnings(node, f"the row of device {device} from 127.0.18.9 is refused: the site's address "
                                        f"plan puts device {device} at {plan(device)}"), "the refusal")
        send_from(plan(device), self.base + 1, addressed_row(device, "127.0.18.2", roles))
        wait_for(lambda: warnings(node, f"the row of device {device} from {plan(device)} is refused: it names "
                                        "127.0.18.2"), "the refusal of the row naming another address")
        # The device itself is taken at once, and its roles released.
        send_from(plan(device), self.base + 1, addressed_row(device, "127.0.0.1", roles))
        self.assertIsNotNone(victim.receive(PATIENCE), "the device's own row released nothing")
        wait_for(lambda: device in ids_of(node), "the device filed")

    def test_a_flood_of_refusals_leaves_a_site_giving_its_place_up_named(self):
        node = self.intermediary()
        port = self.base + 60
        sites = lambda: {site_of(i) for i in ids_of(node)}
        send_until("127.0.17.5", self.base + 1, agent_list(5, "127.0.17.5", port), lambda: 5 in sites(),
                   "the genuine site filed")
        # 400 made-up sites from one address, each list with its source's row
        # naming that address but no agent row: a Warning each, keyed by its
        # site, past the 256 of a kind a minute.
        for n in range(400):
            made_up = device_id(100 + n, 1, 1, 0)
            source_row = tlv(0x30, descriptor(2, made_up) + tlv(0xA1, integer(0x81, 0) +
                                                                integer(0x84, dotted_int("127.0.17.1"))))
            send_from("127.0.17.1", self.base + 1, row_list(3, made_up, [source_row]))
            time.sleep(0.003)
        wait_for(lambda: len(warnings(node, "the list of site ")) >= 256, "the flood's Warnings")
        # The genuine site's list without its agent row gives its place up: named.
        send_until("127.0.17.5", self.base + 1, row_list(3, device_id(5, 1, 1, 0), [row(device_id(5, 0, 1, 0))]),
                   lambda: warnings(node, "the list of site 5 is refused and the site gives its place up"),
                   "the give-back named")
        wait_for(lambda: 5 not in sites(), "the place given up")


def main():
    global NODE
    NODE = [sys.argv[1]]
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[2:])


if __name__ == "__main__":
    main()
